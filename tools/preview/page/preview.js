// SPDX-License-Identifier: MIT
// The preview page: controls for every parameter, the sample points dragged on the picture,
// a render on every change (small while a control moves, full size when it stops), the
// palette, the map, the equivalent commands and Save. Every request carries the page's token.
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
// This page's name for the server, which drops a render only for a newer change of the same page.
const page = Array.from(crypto.getRandomValues(new Uint8Array(8)), (b) => b.toString(16).padStart(2, '0')).join('');
const $ = (id) => document.getElementById(id);
const values = {};  // parameter name -> its value as the command line writes it
let state = null;
let frame = 0;
let seq = 0;          // numbers the changes
let shown = 0;        // the change whose picture is on the page
let inflight = null;  // the render request on its way: {seq, size, changedAt, ctl}
let wanted = null;    // the newest change not yet sent
// Time from a change to its picture on the page, for the benchmark: {size, ms, server, encode}
// (the server's render and PNG encoding).
window.vadozadiTimings = [];

function query(extra) {
  const q = new URLSearchParams({token});
  for (const [name, value] of Object.entries(values)) q.append(name, value);
  q.append('frame', String(frame));
  for (const [k, v] of Object.entries(extra || {})) q.set(k, v);
  return q.toString();
}

function say(text) { $('status').textContent = text; }

function setIdle(idle) { document.body.dataset.idle = idle ? 'true' : 'false'; }

// A change: render it small while a control moves, at full size when it has stopped.
function change(size) {
  wanted = {seq: ++seq, size, changedAt: performance.now()};
  setIdle(false);
  pump();
}

// One request at a time. A newer change drops the render on its way when either is a full-size
// one (the server also drops a render that has not started); a preview waits for the preview
// in flight, so that a drag shows pictures as fast as they come.
function pump() {
  if (!wanted) return;
  if (inflight) {
    if (inflight.size !== 'full' && wanted.size !== 'full') return;
    inflight.ctl.abort();
    inflight = null;
  }
  const job = wanted;
  wanted = null;
  send(job);
}

async function send(job) {
  job.ctl = new AbortController();
  inflight = job;
  const q = query({size: job.size, seq: String(job.seq), page});
  try {
    const res = await fetch('/api/render?' + q, {signal: job.ctl.signal, cache: 'no-store'});
    if (res.status === 409) return;  // dropped for a newer change
    if (!res.ok) {
      say(await res.text());
      return;
    }
    const blob = await res.blob();
    const url = URL.createObjectURL(blob);
    const picture = new Image();
    picture.src = url;
    await picture.decode();
    if (job.seq < shown) {
      URL.revokeObjectURL(url);
      return;
    }
    const img = $('render');
    const old = img.src;
    img.src = url;
    await img.decode();
    if (old.startsWith('blob:')) URL.revokeObjectURL(old);
    shown = job.seq;
    window.vadozadiPicture = blob;  // the PNG on the page, as it came
    img.dataset.query = q;
    img.dataset.size = job.size;
    const ms = performance.now() - job.changedAt;
    window.vadozadiTimings.push({size: job.size, ms, server: Number(res.headers.get('X-Render-Ms')),
                                 encode: Number(res.headers.get('X-Encode-Ms'))});
    say(`${job.size === 'full' ? 'full size' : 'preview'}: ${ms.toFixed(0)} ms`);
    if (job.size === 'full' && job.seq === seq) await settled();
  } catch (e) {
    if (e.name !== 'AbortError') say(String(e));
  } finally {
    if (inflight === job) inflight = null;
    pump();
  }
}

// After the full-size picture of the newest change: the commands, the palette and the map.
async function settled() {
  const mine = seq;
  const q = query();
  const [commands, palette] = await Promise.all([
    fetch('/api/commands?' + q).then((r) => r.json()),
    fetch('/api/palette?' + q).then((r) => r.json()),
  ]);
  if (mine !== seq) return;
  showCommands(commands, q);
  drawPalette(palette);
  if ($('show-map').checked) await showMap();
  if (mine === seq) setIdle(true);
}

function showCommands(c, q) {
  $('cmd-render').textContent = c.render;
  $('cmd-frei0r').textContent = c.frei0r_filter;
  $('cmd-ffmpeg').textContent = c.ffmpeg;
  $('cmd-melt').textContent = c.melt_command + '\n\n' + c.melt.map(([k, v]) => `${k} = ${v}`).join('\n');
  $('commands').dataset.query = q;
  const notes = $('notes');
  notes.replaceChildren(...c.notes.map((n) => {
    const li = document.createElement('li');
    li.textContent = n;
    return li;
  }));
}

function drawPalette(p) {
  const entries = p.entries || [];
  const canvas = $('palette');
  canvas.width = Math.max(1, entries.length);
  const scale = p.depth === '8' ? 255 : p.depth === '16' ? 32768 : 1;
  const ctx = canvas.getContext('2d');
  const data = ctx.createImageData(canvas.width, 1);
  entries.forEach(([a, r, g, b], i) => {
    const px = [r, g, b, a].map((v) => Math.max(0, Math.min(255, Math.round(v / scale * 255))));
    data.data.set(px, i * 4);
  });
  ctx.putImageData(data, 0, 0);
}

async function showMap() {
  const res = await fetch('/api/map?' + query());
  if (!res.ok) {
    say(await res.text());
    return;
  }
  const map = $('map');
  const old = map.src;
  map.src = URL.createObjectURL(await res.blob());
  await map.decode();
  if (old.startsWith('blob:')) URL.revokeObjectURL(old);
  map.hidden = false;
}

async function showInput() {
  const res = await fetch('/api/input?' + query({size: 'full'}));
  if (!res.ok) return;
  const url = URL.createObjectURL(await res.blob());
  for (const id of ['input', 'wipe-image']) $(id).src = url;
}

// --- the sample points ---------------------------------------------------------------------

function pointOf(name) {
  const [x, y] = (values[name] || '0,0').split(',').map(Number);
  return {x, y};
}

function drawOverlay() {
  const a = pointOf('Sample A');
  const b = pointOf('Sample B');
  const line = $('sample-line');
  line.setAttribute('x1', a.x);
  line.setAttribute('y1', a.y);
  line.setAttribute('x2', b.x);
  line.setAttribute('y2', b.y);
  for (const [id, p] of [['handle-a', a], ['handle-b', b]]) {
    $(id).setAttribute('transform', `translate(${p.x} ${p.y})`);
  }
  // Handles keep their size on the screen whatever the picture's scale.
  const rect = $('overlay').getBoundingClientRect();
  const unit = rect.width > 0 ? state.width / rect.width : 1;
  $('overlay').style.setProperty('--unit', unit);
  for (const c of document.querySelectorAll('.handle circle')) c.setAttribute('r', 9 * unit);
  for (const t of document.querySelectorAll('.handle text')) t.setAttribute('font-size', 12 * unit);
  line.setAttribute('stroke-width', 2 * unit);
}

function setPoint(name, x, y) {
  values[name] = `${x},${y}`;
  const [ix, iy] = document.querySelectorAll(`[data-point="${name}"]`);
  if (ix) ix.value = x;
  if (iy) iy.value = y;
  drawOverlay();
}

function dragHandles() {
  for (const handle of document.querySelectorAll('.handle')) {
    const name = handle.dataset.param;
    let dragging = false;
    const move = (e) => {
      const rect = $('overlay').getBoundingClientRect();
      const x = Math.round(Math.min(1, Math.max(0, (e.clientX - rect.left) / rect.width)) * state.width);
      const y = Math.round(Math.min(1, Math.max(0, (e.clientY - rect.top) / rect.height)) * state.height);
      setPoint(name, x, y);
    };
    handle.addEventListener('pointerdown', (e) => {
      dragging = true;
      handle.setPointerCapture(e.pointerId);
      e.preventDefault();
    });
    handle.addEventListener('pointermove', (e) => {
      if (!dragging) return;
      move(e);
      change('preview');
    });
    const stop = (e) => {
      if (!dragging) return;
      dragging = false;
      move(e);
      change('full');
    };
    handle.addEventListener('pointerup', stop);
    handle.addEventListener('pointercancel', stop);
  }
}

// --- the controls ----------------------------------------------------------------------------

function element(tag, attributes, text) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attributes || {})) e.setAttribute(k, v);
  if (text !== undefined) e.textContent = text;
  return e;
}

// A slider and a number box that follow each other: the slider over its own range, the box
// over the whole valid range.
function numberControl(field, p, min, max, step, boxMin, boxMax) {
  const slider = element('input', {type: 'range', min, max, step, 'data-param': p.name, 'aria-label': p.name});
  const box = element('input', {type: 'number', step, 'data-param-box': p.name, 'aria-label': p.name + ' value'});
  if (boxMin !== undefined) box.min = boxMin;
  if (boxMax !== undefined) box.max = boxMax;
  slider.value = box.value = values[p.name];
  slider.addEventListener('input', () => {
    box.value = values[p.name] = slider.value;
    change('preview');
  });
  slider.addEventListener('change', () => change('full'));
  box.addEventListener('change', () => {
    if (!box.checkValidity() || box.value === '') {
      say(`${p.name}: ${box.validationMessage || 'a number, please'}`);
      return;
    }
    slider.value = values[p.name] = box.value;
    change('full');
  });
  field.append(slider, box);
}

function popupControl(field, name, choices) {
  const select = element('select', {'data-param': name, 'aria-label': name});
  for (const c of choices) select.append(element('option', {value: c}, c));
  select.value = values[name];
  select.addEventListener('change', () => {
    values[name] = select.value;
    change('full');
  });
  field.append(select);
}

function buildControls() {
  const form = $('params');
  for (const p of state.params) {
    values[p.name] = p.value;
    const field = element('fieldset', {class: 'param'});
    field.append(element('legend', {}, p.name));
    if (p.type === 'popup') {
      popupControl(field, p.name, p.choices);
    } else if (p.type === 'slider') {
      const step = String(Math.pow(10, -p.precision));
      numberControl(field, p, p.slider_min, p.slider_max, step, p.valid_min, p.valid_max);
      field.append(element('small', {}, `${p.valid_min} to ${p.valid_max} px, default ${p.default_x}`));
    } else if (p.type === 'angle') {
      numberControl(field, p, -360, 360, '1', -360, 360);
      field.append(element('small', {}, `degrees, default ${p.default_x}`));
    } else if (p.type === 'point') {
      for (const [axis, i] of [['x', 0], ['y', 1]]) {
        const box = element('input', {type: 'number', step: 'any', 'data-point': p.name, 'aria-label': `${p.name} ${axis}`});
        box.value = p.value.split(',')[i];
        box.addEventListener('change', () => {
          const [ix, iy] = document.querySelectorAll(`[data-point="${p.name}"]`);
          setPoint(p.name, Number(ix.value), Number(iy.value));
          change('full');
        });
        field.append(element('label', {}, axis), box);
      }
      field.append(element('small', {}, `pixels; drag ${p.name.slice(-1)} on the picture; default ${p.default_x}%, ${p.default_y}%`));
    }
    form.append(field);
  }
  values.quality = state.quality;
  const field = element('fieldset', {class: 'param'});
  field.append(element('legend', {}, 'Quality'));
  popupControl(field, 'quality', ['high', 'low']);
  form.append(field);
}

function buildFrameSlider() {
  if (state.frames <= 1) return;
  $('frame-row').hidden = false;
  const slider = $('frame');
  slider.max = String(state.frames - 1);
  slider.addEventListener('input', () => {
    frame = Number(slider.value);
    $('frame-value').textContent = slider.value;
    change('preview');
  });
  slider.addEventListener('change', () => {
    change('full');
    showInput();
  });
}

function buildView() {
  const modes = document.querySelectorAll('input[name="mode"]');
  const apply = () => {
    const mode = document.querySelector('input[name="mode"]:checked').value;
    $('side').hidden = mode !== 'side';
    $('wipe-input').hidden = mode !== 'wipe';
    $('wipe-label').hidden = mode !== 'wipe';
    $('wipe-input').style.clipPath = `inset(0 ${100 - Number($('wipe').value)}% 0 0)`;
    drawOverlay();
  };
  for (const m of modes) m.addEventListener('change', apply);
  $('wipe').addEventListener('input', apply);
  apply();
  window.addEventListener('resize', drawOverlay);
  $('show-map').addEventListener('change', () => {
    if ($('show-map').checked) showMap();
    else $('map').hidden = true;
  });
}

function buildCommands() {
  for (const b of document.querySelectorAll('[data-copy]')) {
    b.addEventListener('click', async () => {
      const text = $(b.dataset.copy).textContent;
      try {
        await navigator.clipboard.writeText(text);
        say('copied');
      } catch (e) {
        const range = document.createRange();
        range.selectNodeContents($(b.dataset.copy));
        getSelection().removeAllRanges();
        getSelection().addRange(range);
        say('selected: press Ctrl+C to copy');
      }
    });
  }
  const save = $('save');
  if (!state.save.enabled) {
    save.disabled = true;
    $('save-status').textContent = state.save.reason;
    return;
  }
  save.title = `writes ${state.output}`;
  save.addEventListener('click', async () => {
    $('save-status').textContent = 'saving...';
    const res = await fetch('/api/save?' + query(), {method: 'POST'});
    const text = await res.text();
    $('save-status').textContent = res.ok ? `saved ${JSON.parse(text).path}` : `not saved: ${text}`;
    $('save-status').dataset.done = res.ok ? 'ok' : 'failed';
  });
}

async function start() {
  setIdle(false);
  const res = await fetch('/api/state?' + query());
  if (!res.ok) {
    say(await res.text());
    return;
  }
  state = await res.json();
  $('source').textContent = `${state.input}: ${state.width} x ${state.height}, ${state.depth}-bit` +
      (state.frames > 1 ? `, ${state.frames} frames` : '');
  $('overlay').setAttribute('viewBox', `0 0 ${state.width} ${state.height}`);
  $('stage').style.aspectRatio = `${state.width} / ${state.height}`;
  buildControls();
  buildFrameSlider();
  buildView();
  buildCommands();
  dragHandles();
  drawOverlay();
  showInput();
  change('full');
}

start();

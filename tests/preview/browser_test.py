#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""vadozadi-render --preview in a real browser (headless Chromium over the DevTools protocol).

Drags Sample A and B, moves Smoothness and Phase, picks a Property entry, steps the frame
slider of a small sequence with a moving flow layer, and checks after each step that the
picture the page shows is, pixel for pixel, what vadozadi-render writes when run with the
command the page shows (and, for the still, what ffmpeg writes with the frei0r filter string
it shows); that Save writes the bytes that command writes; that requests without the token,
with another Host or from another origin are refused; and that Ctrl-C ends the server leaving
no file behind. Screenshots of each step go into the output directory.

browser_test.py --render VADOZADI_RENDER --frei0r-dir DIR --photo PHOTO --out DIR
Exit 77 (skipped) when chromium or python3-websockets is missing.
"""
import argparse
import asyncio
import http.client
import os
import re
import shutil
import signal
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

SKIP = 77
try:
    import cdp  # needs websockets
except ImportError as e:
    print("skipped: %s (Debian: python3-websockets)" % e)
    sys.exit(SKIP)

IDLE = "document.body.dataset.idle === 'true'"
passed = 0
failed = 0


def check(ok, what):
    global passed, failed
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if ok:
        passed += 1
    else:
        failed += 1
    return ok


def rgba(path):
    """The image's pixels as packed 8-bit RGBA bytes."""
    return subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "rawvideo",
                           "-pix_fmt", "rgba", "-"], capture_output=True, check=True).stdout


def run(command, cwd, env):
    done = subprocess.run(["bash", "-c", command], cwd=cwd, env=env, capture_output=True,
                          text=True)
    if done.returncode != 0:
        raise RuntimeError("'%s' failed: %s" % (command, done.stderr.strip()))


class Server:
    """vadozadi-render --preview, its address read from its first lines."""

    def __init__(self, render, args, cwd):
        self.process = subprocess.Popen([render, *args, "--preview"], cwd=cwd,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        for line in self.process.stdout:
            if line.startswith("http://"):
                self.url = line.strip()
                break
        else:
            raise RuntimeError("the preview printed no address: " + self.process.stderr.read())
        match = re.fullmatch(r"http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})", self.url)
        if not match:
            raise RuntimeError("unexpected address " + self.url)
        self.port = int(match.group(1))
        self.token = match.group(2)

    def status(self, method, path, host=None, origin=None, address="127.0.0.1"):
        conn = http.client.HTTPConnection(address, self.port, timeout=30)
        headers = {"Content-Length": "0"} if method == "POST" else {}
        if origin:
            headers["Origin"] = origin
        conn.putrequest(method, path, skip_host=True)
        conn.putheader("Host", host or "127.0.0.1:%d" % self.port)
        for k, v in headers.items():
            conn.putheader(k, v)
        conn.endheaders()
        answer = conn.getresponse()
        answer.read()
        conn.close()
        return answer.status

    def interrupt(self):
        """Ctrl-C: SIGINT, as a terminal sends it."""
        self.process.send_signal(signal.SIGINT)
        return self.process.wait(30)


def check_guard(server, work):
    t = server.token
    p = server.port
    wrong = "0" * 64
    cases = [
        # label, method, path, Host, Origin, status wanted
        ("the token", "GET", "/api/state?token=" + t, None, None, 200),
        ("no token", "GET", "/api/state", None, None, 403),
        ("a wrong token", "GET", "/api/state?token=" + wrong, None, None, 403),
        ("the page without its token", "GET", "/", None, None, 403),
        ("a token cut short", "GET", "/api/state?token=" + t[:-1], None, None, 403),
        ("a foreign Host (DNS rebinding)", "GET", "/api/state?token=" + t,
         "rebind.example:%d" % p, None, 403),
        ("the loopback Host without the port", "GET", "/api/state?token=" + t, "127.0.0.1", None,
         403),
        ("localhost with the port", "GET", "/api/state?token=" + t, "localhost:%d" % p, None, 200),
        ("a cross-site Origin", "GET", "/api/render?token=" + t, None, "http://evil.example", 403),
        ("Save without the token", "POST", "/api/save", None, None, 403),
        ("Save from another site", "POST", "/api/save?token=" + t, None, "http://evil.example",
         403),
    ]
    for label, method, path, host, origin, wanted in cases:
        got = server.status(method, path, host, origin)
        check(got == wanted, "request with %s: %d (wanted %d)" % (label, got, wanted))
    check(not os.path.exists(os.path.join(work, "saved.png")),
          "a refused Save writes no file")
    try:
        socket.create_connection(("::1", p), timeout=5).close()
        got = server.status("GET", "/api/state?token=" + t, "[::1]:%d" % p, address="::1")
        check(got == 200, "::1 answers with the token: %d" % got)
    except OSError:
        print("note: no IPv6 loopback here; ::1 not checked")


def check_change_order(server):
    """The server drops a render only for a newer change of the same page, by the page's own
    numbers: a request the page abandoned can arrive after the one that replaced it."""
    base = "/api/render?token=%s&size=preview" % server.token
    cases = [
        # label, query, status wanted
        ("a page's change 5", "&page=a&seq=5", 200),
        ("its abandoned change 4, arriving after 5", "&page=a&seq=4", 409),
        ("its change 6", "&page=a&seq=6", 200),
        ("another page's change 1", "&page=b&seq=1", 200),
        ("no change number", "&page=a", 400),
        ("no page", "&seq=7", 400),
    ]
    for label, query, wanted in cases:
        got = server.status("GET", base + query)
        check(got == wanted, "render request for %s: %d (wanted %d)" % (label, got, wanted))


BURST = """(async (n) => {
  const phase = document.querySelector('input[type=range][data-param="Phase"]');
  for (let i = 0; i < n; ++i) {
    const before = window.vadozadiTimings.length;
    phase.value = String(-300 + 29 * i);
    phase.dispatchEvent(new Event('input'));  // a preview render, aborted at once by
    phase.dispatchEvent(new Event('change'));  // the full-size one of the released slider
    const end = performance.now() + 10000;
    while (window.vadozadiTimings.length === before ||
           window.vadozadiTimings[window.vadozadiTimings.length - 1].size !== 'full') {
      if (performance.now() > end) return i;
      await new Promise((r) => setTimeout(r, 0));
    }
  }
  return n;
})"""


async def check_burst(browser, n=24):
    """A slider moved and released in one go, again and again: each release gets its picture."""
    got = await browser.evaluate("%s(%d)" % (BURST, n))
    check(got == n, "%d of %d released changes got their full-size picture" % (got, n))


async def shown_state(browser):
    return await browser.evaluate(
        "({picture: document.getElementById('render').dataset.query,"
        " size: document.getElementById('render').dataset.size,"
        " commands: document.getElementById('commands').dataset.query,"
        " render: document.getElementById('cmd-render').textContent,"
        " frei0r: document.getElementById('cmd-frei0r').textContent})")


async def step(browser, label, out, work, env, output, frei0r_input=None, previous=None):
    """Waits for the page to settle, then checks its picture against the command it shows."""
    await browser.wait_for(IDLE)
    await browser.screenshot(os.path.join(out, label + ".png"))
    state = await shown_state(browser)
    check(state["size"] == "full", "%s: the picture shown is the full-size one" % label)
    # The commands describe the settings of the picture on the page.
    check(state["commands"] == state["picture"].replace("&size=full", "").split("&seq=")[0],
          "%s: the commands are those of the picture shown" % label)
    page_png = os.path.join(out, label + ".page.png")
    with open(page_png, "wb") as f:
        f.write(await browser.blob_bytes("window.vadozadiPicture"))
    command = state["render"]
    print("     command: " + command)
    run(command, work, env)
    written = os.path.join(work, output)
    shown = rgba(page_png)
    check(shown == rgba(written), "%s: the page's picture is the command's, pixel for pixel"
          % label)
    kept = os.path.join(out, label + ".command.png")
    shutil.copyfile(written, kept)
    if frei0r_input:
        ffmpeg_png = os.path.join(out, label + ".ffmpeg.png")
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", frei0r_input, "-vf",
                        state["frei0r"], "-frames:v", "1", "-y", ffmpeg_png], env=env,
                       check=True)
        check(rgba(ffmpeg_png) == shown,
              "%s: ffmpeg with the filter string shown gives the same picture" % label)
    if previous is not None:
        check(shown != previous, "%s: the picture changed" % label)
    return shown, command, kept


async def slider_drag(browser, selector, to_fraction):
    x, y, w, _ = await browser.centre(selector)
    left = x - w / 2
    value = await browser.evaluate(
        "(() => { const s = document.querySelector(%r);"
        " return (s.value - s.min) / (s.max - s.min); })()" % selector)
    await browser.drag((left + w * value, y), (left + w * to_fraction, y))


async def still_tests(args, out, env):
    work = os.path.join(out, "still")
    os.makedirs(work)
    # 592 x 400: a width ffmpeg 5.1 hands frei0r filters without padded rows.
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", args.photo, "-vf",
                    "crop=592:400:0:0,format=rgba", "-frames:v", "1", "-y",
                    os.path.join(work, "in.png")], check=True)
    server = Server(args.render, ["in.png", "-o", "saved.png"], work)
    try:
        check_guard(server, work)
        check_change_order(server)
        async with cdp.Browser(server.url) as browser:
            frei0r_input = os.path.join(work, "in.png")
            shown, _, _ = await step(browser, "01-start", out, work, env, "saved.png",
                                     frei0r_input)
            # Sample A to near the top left, Sample B to near the bottom right, by mouse.
            stage = await browser.centre("#stage")
            sx, sy, sw, sh = stage
            left, top = sx - sw / 2, sy - sh / 2
            for label, handle, fx, fy in (("02-drag-sample-a", "#handle-a", 0.1, 0.15),
                                          ("03-drag-sample-b", "#handle-b", 0.85, 0.8)):
                hx, hy, _, _ = await browser.centre(handle)
                await browser.drag((hx, hy), (left + sw * fx, top + sh * fy))
                shown, command, _ = await step(browser, label, out, work, env, "saved.png",
                                               frei0r_input, shown)
                name = "Sample A" if handle == "#handle-a" else "Sample B"
                match = re.search(r"'%s=([-0-9.]+),([-0-9.]+)'" % name, command)
                want = (592 * fx, 400 * fy)
                check(match is not None and abs(float(match.group(1)) - want[0]) <= 3 and
                      abs(float(match.group(2)) - want[1]) <= 3,
                      "%s: the point follows the mouse to %s" % (label, want))
            await slider_drag(browser, 'input[type=range][data-param="Smoothness"]', 0.3)
            shown, command, _ = await step(browser, "04-smoothness", out, work, env, "saved.png",
                                           frei0r_input, shown)
            check("Smoothness=4 " not in command + " ", "Smoothness moved off its default")
            await check_burst(browser)
            await slider_drag(browser, 'input[type=range][data-param="Phase"]', 0.75)
            shown, command, _ = await step(browser, "05-phase", out, work, env, "saved.png",
                                           frei0r_input, shown)
            check("Phase=0 " not in command + " ", "Phase moved off its default")
            await browser.evaluate("document.querySelector('select[data-param=\"Property\"]')"
                                   ".focus()")
            await browser.key("ArrowDown", "ArrowDown", 40)
            shown, command, kept = await step(browser, "06-property", out, work, env,
                                              "saved.png", frei0r_input, shown)
            check("Property=Lightness" in command,
                  "the popup's next entry after Luminance is chosen")
            # The map, on request.
            await browser.click("#show-map")
            await browser.wait_for("document.getElementById('map').naturalWidth === 592")
            await browser.screenshot(os.path.join(out, "07-map.png"))
            check(True, "the smoothed map is shown at the input's size")
            # Save writes the file the command wrote, byte for byte.
            os.remove(os.path.join(work, "saved.png"))
            await browser.click("#save")
            await browser.wait_for("document.getElementById('save-status').dataset.done")
            await browser.screenshot(os.path.join(out, "08-saved.png"))
            saved = os.path.join(work, "saved.png")
            check(os.path.exists(saved) and open(saved, "rb").read() == open(kept, "rb").read(),
                  "Save writes the bytes the command writes")
    finally:
        before = sorted(os.listdir(work))
        code = server.interrupt()
        check(code == -signal.SIGINT, "Ctrl-C stops the server (exit %s)" % code)
        check(sorted(os.listdir(work)) == before, "and leaves no file behind")


async def clip_tests(args, out, env):
    work = os.path.join(out, "clip")
    os.makedirs(work)
    # Three frames numbered from 1, and a moving flow layer: crops at other places.
    for i in range(3):
        for name, x in (("clip", 40 * i), ("flow", 200 - 50 * i)):
            subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", args.photo, "-vf",
                            "crop=160:112:%d:%d,format=rgba" % (x, 60 + 30 * i), "-frames:v",
                            "1", "-y", os.path.join(work, "%s.%04d.png" % (name, i + 1))],
                           check=True)
    server = Server(args.render, ["clip.%04d.png", "--flow", "flow.%04d.png", "-o",
                                  "out.%04d.png", "-p", "Smoothness=2"], work)
    try:
        async with cdp.Browser(server.url) as browser:
            shown, _, _ = await step(browser, "09-clip-frame-0", out, work, env, "out.0001.png")
            await browser.evaluate("document.getElementById('frame').focus()")
            for frame in (1, 2):
                await browser.key("ArrowRight", "ArrowRight", 39)
                shown, _, _ = await step(browser, "%02d-clip-frame-%d" % (9 + frame, frame), out, work,
                                         env, "out.%04d.png" % (frame + 1), previous=shown)
                got = await browser.evaluate("document.getElementById('frame').value")
                check(got == str(frame), "the frame slider is at %d" % frame)
    finally:
        server.interrupt()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--render", required=True)
    parser.add_argument("--frei0r-dir", required=True)
    parser.add_argument("--photo", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    for name in ("render", "frei0r_dir", "photo", "out"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    if cdp.find_chromium() is None:
        print("skipped: no chromium (Debian: chromium; scripts/test.sh browser installs it)")
        return SKIP
    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(args.out)
    env = dict(os.environ)
    # The shown command names vadozadi-render: the one under test comes first on PATH.
    env["PATH"] = os.path.dirname(os.path.abspath(args.render)) + os.pathsep + env["PATH"]
    env["FREI0R_PATH"] = args.frei0r_dir
    asyncio.run(still_tests(args, args.out, env))
    asyncio.run(clip_tests(args, args.out, env))
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())

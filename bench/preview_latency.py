#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Time from a control's change to the new picture on the preview page, in headless Chromium.

For each input size (1080p, 4K) and Smoothness (4, 50): CHANGES changes of Phase, each waited
for, as a moving slider ('input': the preview size) and as a released one ('change': full
size); the page's own Performance API clock (performance.now) measures from the change to the
decoded picture in place. Prints the median and 90th percentile of each, and the medians of the
server's own render and PNG encoding. A change that gets no picture within 30 s stops the run
with the page's state (a stall is a fault, not a figure). With several --render programs the
runs alternate between them, ROUNDS times, on the same inputs.

preview_latency.py --render VADOZADI_RENDER [--render ANOTHER ...] --photo PHOTO [--changes N]
                   [--rounds R] [--inputs 1080p,4K] [--smoothness 4,50] [--work DIR]
Needs chromium and python3-websockets (scripts/install-deps.sh --browser).
"""
import argparse
import asyncio
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "preview"))
import browser_test  # noqa: E402  (the server wrapper)
import cdp  # noqa: E402

MEASURE = """(async (n, event) => {
  const phase = document.querySelector('input[type=range][data-param="Phase"]');
  const out = [];
  for (let i = 0; i < n; ++i) {
    const before = window.vadozadiTimings.length;
    phase.value = String(-350 + (i * 37) % 700);
    phase.dispatchEvent(new Event('input'));
    if (event === 'change') phase.dispatchEvent(new Event('change'));
    const end = performance.now() + 30000;
    while (window.vadozadiTimings.length === before ||
           window.vadozadiTimings[window.vadozadiTimings.length - 1].size !==
               (event === 'change' ? 'full' : 'preview')) {
      if (performance.now() > end) {
        throw new Error(`change ${i} (${event}) got no picture in 30 s; the page says: ` +
                        document.getElementById('status').textContent);
      }
      await new Promise((r) => setTimeout(r, 0));
    }
    out.push(window.vadozadiTimings[window.vadozadiTimings.length - 1]);
    // Let a full-size render of the same change (not measured here) finish first.
    await new Promise((r) => setTimeout(r, 0));
  }
  return out;
})"""


def figures(rows, key):
    values = sorted(r.get(key) or 0 for r in rows)
    return statistics.median(values), values[int(len(values) * 0.9) - 1]


async def measure(render, image, smoothness, changes):
    server = browser_test.Server(render, [image, "-p", "Smoothness=%d" % smoothness],
                                 os.path.dirname(image))
    try:
        async with cdp.Browser(server.url, 1600, 1000) as browser:
            await browser.wait_for(browser_test.IDLE, 120)
            results = {}
            for event in ("input", "change"):
                await browser.evaluate("%s(3, %r)" % (MEASURE, event))  # warm up
                results[event] = await browser.evaluate("%s(%d, %r)" % (MEASURE, changes, event))
            return results
    finally:
        server.interrupt()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--render", required=True, action="append")
    parser.add_argument("--photo", required=True)
    parser.add_argument("--changes", type=int, default=40)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--inputs", default="1080p,4K")
    parser.add_argument("--smoothness", default="4,50")
    parser.add_argument("--work", default=None)
    args = parser.parse_args()
    sizes = {"1080p": "1920:1080", "4K": "3840:2160"}
    work = args.work or tempfile.mkdtemp(prefix="vadozadi-preview-bench-")
    os.makedirs(work, exist_ok=True)
    several = len(args.render) > 1
    print("| %sinput | Smoothness | while moving (preview size) median / p90 ms | render | encode "
          "| after release (full size) median / p90 ms | render | encode |"
          % ("build | round | " if several else ""))
    print("|---|---|---|---|---|---|---|---|" + ("---|---|" if several else ""))
    for name in args.inputs.split(","):
        image = os.path.join(work, name + ".png")
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", os.path.abspath(args.photo),
                        "-vf", "scale=%s" % sizes[name], "-frames:v", "1", "-y", image],
                       check=True)
        for smoothness in (int(v) for v in args.smoothness.split(",")):
            for round_ in range(args.rounds):
                for build, render in enumerate(args.render):
                    r = asyncio.run(measure(os.path.abspath(render), image, smoothness,
                                            args.changes))
                    pm, p90 = figures(r["input"], "ms")
                    ps, _ = figures(r["input"], "server")
                    pe, _ = figures(r["input"], "encode")
                    fm, f90 = figures(r["change"], "ms")
                    fs, _ = figures(r["change"], "server")
                    fe, _ = figures(r["change"], "encode")
                    lead = "%d | %d | " % (build + 1, round_ + 1) if several else ""
                    print("| %s%s | %d | %.0f / %.0f | %.0f | %.0f | %.0f / %.0f | %.0f | %.0f |"
                          % (lead, name, smoothness, pm, p90, ps, pe, fm, f90, fs, fe),
                          flush=True)


if __name__ == "__main__":
    main()

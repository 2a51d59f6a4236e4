#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Time from a control's change to the new picture on the preview page, in headless Chromium.

For each input size (1080p, 4K) and Smoothness (4, 50): CHANGES changes of Phase, each waited
for, as a moving slider ('input': the preview size) and as a released one ('change': full
size); the page's own Performance API clock (performance.now) measures from the change to the
decoded picture in place. Prints the median and 90th percentile of each, and the server's own
render time.

preview_latency.py --render VADOZADI_RENDER --photo PHOTO [--changes N] [--work DIR]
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
    while (window.vadozadiTimings.length === before ||
           window.vadozadiTimings[window.vadozadiTimings.length - 1].size !==
               (event === 'change' ? 'full' : 'preview')) {
      await new Promise((r) => setTimeout(r, 0));
    }
    out.push(window.vadozadiTimings[window.vadozadiTimings.length - 1]);
    // Let a full-size render of the same change (not measured here) finish first.
    await new Promise((r) => setTimeout(r, 0));
  }
  return out;
})"""


def figures(rows, key):
    values = sorted(r[key] for r in rows)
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
    parser.add_argument("--render", required=True)
    parser.add_argument("--photo", required=True)
    parser.add_argument("--changes", type=int, default=40)
    parser.add_argument("--work", default=None)
    args = parser.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="vadozadi-preview-bench-")
    os.makedirs(work, exist_ok=True)
    print("| input | Smoothness | while moving (preview size) median / p90 ms | server render ms "
          "| after release (full size) median / p90 ms | server render ms |")
    print("|---|---|---|---|---|---|")
    for name, size in (("1080p", "1920:1080"), ("4K", "3840:2160")):
        image = os.path.join(work, name + ".png")
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", os.path.abspath(args.photo),
                        "-vf", "scale=%s" % size, "-frames:v", "1", "-y", image], check=True)
        for smoothness in (4, 50):
            r = asyncio.run(measure(os.path.abspath(args.render), image, smoothness,
                                    args.changes))
            pm, p90 = figures(r["input"], "ms")
            ps, _ = figures(r["input"], "server")
            fm, f90 = figures(r["change"], "ms")
            fs, _ = figures(r["change"], "server")
            print("| %s | %d | %.0f / %.0f | %.0f | %.0f / %.0f | %.0f |"
                  % (name, smoothness, pm, p90, ps, fm, f90, fs), flush=True)


if __name__ == "__main__":
    main()

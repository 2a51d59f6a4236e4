#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Renders every picture of README.md and docs/guide.md from docs/examples/ into docs/images/.
"""Regenerates the gallery of the README and the user guide.

Every picture is rendered by vadozadi-render from the photographs in docs/examples/ and from
inputs this script draws itself (gradients, a text mask), then laid out with ImageMagick.

  scripts/gallery.py                      full size, into docs/images/
  scripts/gallery.py --small --out DIR    quarter size into DIR (the CTest run)

--check also verifies that every picture README.md and docs/guide.md show was produced and that
every picture produced is in docs/images/, so a picture that the documents name but the script no
longer makes, or a new one not yet rendered at full size, fails the test.
"""

import argparse
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
EXAMPLES = ROOT / "docs" / "examples"
FONT = "DejaVu-Sans"
BAR_HEIGHT = 14  # pixels of the palette bar under a picture

# Pictures made by other commands (docs/frei0r.md says how); the check leaves them alone.
MADE_ELSEWHERE = {"frei0r-example.jpg", "kdenlive-effect-list.png", "shotcut-panel.png",
                  # screenshots of tests/preview/browser_test.py (steps 03 and 08)
                  "preview-page.jpg", "preview-map-and-commands.jpg"}


class GalleryError(Exception):
    pass


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        shown = " ".join(str(part) for part in command)
        raise GalleryError(f"command failed ({result.returncode}): {shown}\n"
                           f"{result.stderr.strip()}")
    return result.stdout


class Gallery:
    def __init__(self, render, out, work, small, jobs):
        self.render_tool = render
        self.out = out
        self.work = work
        self.small = small
        self.jobs = jobs
        self.produced = []
        # Width of one tile of a strip in the committed pictures, and of the palette bar.
        self.tile_width = 150 if small else 300
        self.renders = 0

    # ---- inputs -------------------------------------------------------------------------------

    def prepare_inputs(self):
        """Copies (or, for --small, shrinks) the photographs and draws the synthetic inputs."""
        self.inputs = {}
        for name in ("coffee", "chelsea"):
            source = EXAMPLES / f"{name}.png"
            if not source.exists():
                raise GalleryError(f"missing input {source}")
            target = self.work / f"{name}.png"
            if self.small:
                run(["convert", source, "-resize", "25%", "-strip", f"PNG24:{target}"])
            else:
                shutil.copyfile(source, target)
            self.inputs[name] = target
        self.sizes = {name: image_size(path) for name, path in self.inputs.items()}

        width, height = self.sizes["coffee"]
        self.inputs["radial"] = self.work / "radial.png"
        write_radial_gradient(self.inputs["radial"], width, height)
        self.inputs["ramp"] = self.work / "ramp.png"
        write_hue_ramp(self.inputs["ramp"], width, height)
        self.inputs["chart"] = self.work / "chart.png"
        write_test_chart(self.inputs["chart"], width, height)
        self.inputs["text"] = self.work / "text.png"
        run([
            "convert", "-size", f"{width}x{height}", "xc:black", "-fill", "white", "-font",
            "DejaVu-Sans-Bold", "-pointsize", str(max(8, round(height * 0.36))), "-gravity",
            "center", "-annotate", "+0+0", "QK", "-strip", f"PNG24:{self.inputs['text']}"
        ])

    # ---- rendering ----------------------------------------------------------------------------

    def render(self, key, source, params, flow=None, quality="high"):
        """Renders one picture; returns the output path and the parsed palette."""
        output = self.work / f"{key}.png"
        palette = self.work / f"{key}.palette.json"
        command = [self.render_tool, self.inputs[source], "-o", output, "-q",
                   "--quality", quality, "--print-palette", palette]
        for name, value in params.items():
            command += ["-p", f"{name}={value}"]
        if flow:
            command += ["--flow", self.inputs[flow]]
        run(command)
        self.renders += 1
        return output, read_palette(palette)

    def render_all(self, jobs):
        """Runs {key: (source, params, options)} in parallel; returns {key: (path, palette)}."""
        results = {}
        with concurrent.futures.ThreadPoolExecutor(max_workers=self.jobs) as pool:
            futures = {pool.submit(self.render, key, *job[:2], **job[2]): key
                       for key, job in jobs.items()}
            for future in concurrent.futures.as_completed(futures):
                results[futures[future]] = future.result()
        return results

    # ---- layout -------------------------------------------------------------------------------

    def palette_bar(self, key, palette, width, height=None):
        """The 258 palette entries as a horizontal bar, entry 0 on the left."""
        height = height or BAR_HEIGHT
        raw = self.work / f"{key}.bar.ppm"
        write_ppm(raw, [palette], 258, 1)
        bar = self.work / f"{key}.bar.png"
        run(["convert", raw, "-filter", "point", "-resize", f"{width}x{height}!", bar])
        return bar

    def tile(self, key, image, palette=None, width=None):
        """One picture scaled to the tile width, with its palette bar under it."""
        width = width or self.tile_width
        tile = self.work / f"{key}.tile.png"
        command = ["convert", image, "-resize", f"{width}x"]
        if palette is not None:
            bar = self.palette_bar(key, palette, width)
            command += ["-background", "white", bar, "-append"]
        else:  # the same height as a tile with a bar, so that montage keeps every label whole
            command += ["-background", "white", "-gravity", "south", "-splice",
                        f"0x{BAR_HEIGHT}", "+gravity"]
        run(command + [tile])
        return tile

    def strip(self, name, tiles, columns=None, quality=85):
        """Lays labelled tiles out in a row (or a grid) and writes docs/images/<name>."""
        target = self.out / name
        command = ["montage", "-font", FONT, "-pointsize", "13" if not self.small else "9",
                   "-background", "white", "-fill", "#222222"]
        for label, path in tiles:
            command += ["-label", label, path]
        command += ["-tile", f"{columns or len(tiles)}x", "-geometry", "+6+6"]
        if name.endswith(".jpg"):
            command += ["-quality", str(quality), "-sampling-factor", "4:2:0", "-strip"]
        else:
            command += ["-strip"]
        run(command + [target])
        self.produced.append(name)

    def vary(self, name, source, base, param, values, label, columns=None):
        """A strip of renders that differ in one parameter only, each with its palette."""
        keys = {value: f"{Path(name).stem}-{str(value).lower()}" for value in values}
        results = self.render_all({keys[v]: (source, dict(base, **{param: v}), {})
                                   for v in values})
        self.strip(name, [(label.format(v), self.tile(keys[v], *results[keys[v]]))
                          for v in values], columns)

    # ---- the figures --------------------------------------------------------------------------

    def make_all(self):
        steps = [
            self.before_after, self.properties, self.loop_modes, self.smoothness, self.phase,
            self.sample_points, self.flow_layer, self.quality, self.phase_sweep
        ]
        for step in steps:
            step()

    def before_after(self):
        image, palette = self.render("demo", "coffee", DEMO_PARAMS)
        width = 300 if self.small else 800
        self.strip("before-after.jpg", [
            ("before", self.tile("demo-before", self.inputs["coffee"], width=width // 2)),
            ("after", self.tile("demo-after", image, palette, width=width // 2)),
        ])

    def properties(self):
        """The eight properties of the photograph itself, then of a test chart as Flow Layer."""
        self.vary("property.jpg", "coffee", PROPERTY_BASE, "Property", PROPERTIES,
                  'Property "{}"', columns=4)
        results = self.render_all({f"chart-{n.lower()}": ("coffee", dict(CHART_BASE, Property=n),
                                                          {"flow": "chart"})
                                   for n in PROPERTIES})
        chart = self.work / "chart.shown.png"  # on a chequerboard, to show its transparency
        run(["convert", "-size", "%dx%d" % self.sizes["coffee"], "pattern:checkerboard",
             self.inputs["chart"], "-composite", chart])
        tiles = [("Flow Layer: test chart", self.tile("chart", chart))]
        tiles += [(f'"{n}"', self.tile(f"chart-{n.lower()}", results[f"chart-{n.lower()}"][0]))
                  for n in PROPERTIES]
        self.strip("property-chart.jpg", tiles, columns=3)

    def loop_modes(self):
        self.vary("color-loop.jpg", "coffee", LOOP_BASE, "Color Loop", ["AB", "BA", "ABA", "BAB"],
                  'Color Loop "{}"')

    def smoothness(self):
        self.vary("smoothness.jpg", "chelsea", SMOOTH_BASE, "Smoothness", [0, 4, 20, 50],
                  "Smoothness {}")

    def phase(self):
        self.vary("phase.jpg", "coffee", PHASE_BASE, "Phase", [0, 90, 180, 270],
                  "Phase {}\u00b0")

    def sample_points(self):
        """Each placement of Sample A and B drawn on the input, beside the render it gives."""
        width, height = self.sizes["coffee"]
        jobs = {f"points-{i}": ("coffee", dict(SAMPLE_BASE, **{
            "Sample A": f"{a[0]}%,{a[1]}%", "Sample B": f"{b[0]}%,{b[1]}%"}), {})
            for i, (a, b) in enumerate(SAMPLE_PLACEMENTS)}
        results = self.render_all(jobs)
        tiles = []
        for i, (a, b) in enumerate(SAMPLE_PLACEMENTS):
            marked = self.work / f"points-{i}.marked.png"
            ax, ay = a[0] * width / 100, a[1] * height / 100
            bx, by = b[0] * width / 100, b[1] * height / 100
            dot = max(2.0, height / 80)
            pointsize = max(8, round(height / 16))
            run(["convert", self.inputs["coffee"], "-stroke", "white", "-strokewidth",
                 str(max(1.0, height / 200)), "-fill", "none", "-draw",
                 f"line {ax:.1f},{ay:.1f} {bx:.1f},{by:.1f}", "-stroke", "black", "-fill",
                 "white", "-draw", f"circle {ax:.1f},{ay:.1f} {ax + dot:.1f},{ay:.1f}", "-draw",
                 f"circle {bx:.1f},{by:.1f} {bx + dot:.1f},{by:.1f}", "-stroke", "none", "-font",
                 "DejaVu-Sans-Bold", "-pointsize", str(pointsize), "-fill", "white",
                 "-undercolor", "#00000080", "-annotate",
                 f"+{ax + 2 * dot:.0f}+{ay - dot:.0f}", " A ", "-annotate",
                 f"+{bx + 2 * dot:.0f}+{by - dot:.0f}", " B ", marked])
            label = f"A {a[0]}%,{a[1]}%  B {b[0]}%,{b[1]}%"
            if (a, b) == ((25, 25), (75, 75)):
                label += " (default)"
            tiles.append((label, self.tile(f"points-{i}-in", marked, results[f"points-{i}"][1])))
            tiles.append(("result", self.tile(f"points-{i}-out", results[f"points-{i}"][0])))
        self.strip("sample-points.jpg", tiles, columns=4)

    def flow_layer(self):
        """A flow layer other than the input: a radial gradient and a text mask."""
        jobs = {
            "flow-none": ("coffee", FLOW_BASE_SELF, {}),
            "flow-radial": ("coffee", FLOW_BASE_RADIAL, {"flow": "radial"}),
            "flow-text": ("coffee", FLOW_BASE_TEXT, {"flow": "text"}),
        }
        results = self.render_all(jobs)
        self.strip("flow-layer.jpg", [
            ("input (palette source)", self.tile("flow-in", self.inputs["coffee"],
                                                 results["flow-none"][1])),
            ("Flow Layer: radial gradient", self.tile("flow-radial-in", self.inputs["radial"])),
            ("result", self.tile("flow-radial", results["flow-radial"][0])),
            ("Flow Layer: none (itself)", self.tile("flow-none", results["flow-none"][0])),
            ("Flow Layer: text mask", self.tile("flow-text-in", self.inputs["text"])),
            ("result", self.tile("flow-text", results["flow-text"][0])),
        ], columns=3)

    def quality(self):
        """High against low render quality: a magnified close-up, and a ramp of few entries."""
        jobs = {f"quality-{q}": ("coffee", QUALITY_BASE, {"quality": q}) for q in ("high", "low")}
        jobs.update({f"quality-ramp-{q}": ("coffee", QUALITY_RAMP, {"quality": q, "flow": "ramp"})
                     for q in ("high", "low")})
        results = self.render_all(jobs)
        width, height = self.sizes["coffee"]
        crop_w, crop_h = round(width / 6), round(height / 6)
        crop_x, crop_y = round(width * 0.38), round(height * 0.25)
        tiles = []
        for q in ("high", "low"):
            close = self.work / f"quality-{q}.close.png"
            run(["convert", results[f"quality-{q}"][0], "-crop",
                 f"{crop_w}x{crop_h}+{crop_x}+{crop_y}", "+repage", "-filter", "point",
                 "-resize", f"{self.tile_width}x", close])
            tiles.append((f"--quality {q}, close-up", self.tile(f"quality-{q}-close", close)))
        overview = self.work / "quality-overview.png"
        run(["convert", results["quality-high"][0], "-fill", "none", "-stroke", "white",
             "-strokewidth", "2" if not self.small else "1", "-draw",
             f"rectangle {crop_x},{crop_y} {crop_x + crop_w},{crop_y + crop_h}", overview])
        tiles.insert(0, ("whole frame", self.tile("quality-overview", overview,
                                                  results["quality-high"][1])))
        self.strip("quality.jpg", tiles, quality=92)
        self.strip("quality-ramp.jpg", [
            ("Flow Layer: hue ramp", self.tile("quality-ramp-in", self.inputs["ramp"])),
            ("--quality high", self.tile("quality-ramp-high", results["quality-ramp-high"][0])),
            ("--quality low", self.tile("quality-ramp-low", results["quality-ramp-low"][0])),
        ], quality=92)

    def phase_sweep(self):
        """An animated GIF and a contact sheet of one turn of Phase, rendered with --frames."""
        frames = 6 if self.small else 12
        pattern = self.work / "sweep.%03d.png"
        source = "coffee"
        command = [self.render_tool, self.inputs[source], "-o", pattern, "-q", "--frames",
                   str(frames)]
        for name, value in dict(SWEEP_BASE, Phase=f"0..{360 * (frames - 1) / frames:g}").items():
            command += ["-p", f"{name}={value}"]
        run(command)
        self.renders += 1
        paths = sorted(self.work.glob("sweep.*.png"))
        if len(paths) != frames:
            raise GalleryError(f"--frames {frames} wrote {len(paths)} frames")
        gif = self.out / "phase-sweep.gif"
        gif_width = 120 if self.small else 240
        run(["convert", "-delay", "12", "-loop", "0"] + paths +
            ["-resize", f"{gif_width}x", "+dither", "-colors", "40", "-layers", "Optimize", gif])
        self.produced.append(gif.name)
        sheet = [(f"frame {i}, Phase {360 * i / frames:g}\u00b0",
                  self.tile(f"sweep-{i}", path, width=self.tile_width // 2))
                 for i, path in enumerate(paths) if i % max(1, frames // 6) == 0][:6]
        self.strip("phase-sweep-sheet.jpg", sheet, columns=6)


# ---- parameters of each figure, chosen by looking at the pictures --------------------------------

PROPERTIES = ["Red", "Green", "Blue", "Alpha", "Luminance", "Lightness", "Hue", "Saturation"]
# The coffee line runs from the dark corner over the wood, the saucer and the cup's rim into the
# crema; the cat line from the left eye over the nose to the white chin.
COFFEE_LINE = {"Sample A": "3%,8%", "Sample B": "48%,38%"}
CAT_LINE = {"Sample A": "28%,33%", "Sample B": "62%,85%"}
# The same as scripts/demo.sh, so the README's picture is what the demo prints.
DEMO_PARAMS = {"Sample A": "10%,90%", "Sample B": "90%,10%", "Color Loop": "ABA",
               "Property": "Lightness", "Smoothness": 10}
PROPERTY_BASE = dict(COFFEE_LINE, Smoothness=4, **{"Color Loop": "AB"})
LOOP_BASE = dict(COFFEE_LINE, Property="Lightness", Smoothness=8)
CHART_BASE = dict(COFFEE_LINE, Smoothness=0, **{"Color Loop": "AB"})
SMOOTH_BASE = dict(CAT_LINE, Property="Luminance", **{"Color Loop": "AB"})
PHASE_BASE = dict(COFFEE_LINE, Property="Lightness", Smoothness=8, **{"Color Loop": "AB"})
SAMPLE_BASE = {"Property": "Lightness", "Smoothness": 8, "Color Loop": "AB"}
SAMPLE_PLACEMENTS = [((3, 8), (48, 38)), ((50, 5), (50, 95)), ((25, 25), (75, 75)),
                     ((60, 55), (85, 75))]
FLOW_BASE_SELF = dict(COFFEE_LINE, Property="Lightness", Smoothness=8, **{"Color Loop": "ABA"})
FLOW_BASE_RADIAL = dict(FLOW_BASE_SELF, Property="Red", Smoothness=0)
FLOW_BASE_TEXT = dict(FLOW_BASE_SELF, Property="Lightness", Smoothness=12)
QUALITY_BASE = dict(COFFEE_LINE, Property="Lightness", Smoothness=20, **{"Color Loop": "AB"})
# Its first sixteen entries run from the wood's orange to the rim's white, the range the hue ramp
# selects.
QUALITY_RAMP = {"Property": "Hue", "Smoothness": 0, "Sample A": "30%,10%", "Sample B": "70%,90%",
                "Color Loop": "AB"}
SWEEP_BASE = dict(COFFEE_LINE, Property="Lightness", Smoothness=10, **{"Color Loop": "ABA"})


# ---- small helpers ------------------------------------------------------------------------------

def image_size(path):
    width, height = run(["identify", "-format", "%w %h", path]).split()
    return int(width), int(height)


def write_ppm(path, rows, width, height):
    """rows: height lists of width (r, g, b) tuples, 0..255."""
    data = bytearray(f"P6\n{width} {height}\n255\n".encode())
    for row in rows:
        for r, g, b in row:
            data += bytes((r, g, b))
    Path(path).write_bytes(bytes(data))


def write_radial_gradient(path, width, height):
    """Rings of a grey ramp around a point right of centre: a smooth flow layer."""
    cx, cy = width * 0.55, height * 0.48
    reach = (max(cx, width - cx) ** 2 + max(cy, height - cy) ** 2) ** 0.5
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            d = ((x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2) ** 0.5 / reach
            v = min(255, int(d * 255.999))
            row.append((v, v, v))
        rows.append(row)
    write_ppm(path.with_suffix(".ppm"), rows, width, height)
    run(["convert", path.with_suffix(".ppm"), "-strip", f"PNG24:{path}"])


def write_test_chart(path, width, height):
    """A colour wheel (hue round it, saturation outwards) on a grey ramp that grows from black at
    the left to white at the right and fades from opaque at the top to transparent at the bottom."""
    import colorsys
    import math
    cx, cy, radius = width / 2, height / 2, height * 0.42
    data = bytearray(f"P7\nWIDTH {width}\nHEIGHT {height}\nDEPTH 4\nMAXVAL 255\n"
                     "TUPLTYPE RGB_ALPHA\nENDHDR\n".encode())
    for y in range(height):
        for x in range(width):
            dx, dy = x + 0.5 - cx, y + 0.5 - cy
            distance = math.hypot(dx, dy)
            if distance <= radius:
                hue = (math.atan2(-dy, dx) / (2 * math.pi)) % 1.0
                r, g, b = colorsys.hsv_to_rgb(hue, distance / radius, 1.0)
                data += bytes((round(r * 255), round(g * 255), round(b * 255), 255))
            else:
                v = round(255 * x / max(1, width - 1))
                a = round(255 * (1 - y / max(1, height - 1)))
                data += bytes((v, v, v, a))
    pam = path.with_suffix(".pam")
    pam.write_bytes(bytes(data))
    run(["convert", pam, "-strip", f"PNG32:{path}"])


def write_hue_ramp(path, width, height):
    """Red to orange, left to right: hues 0 to 22.6 degrees, palette entries 0 to 16 of the ramp,
    in steps of a sixth of an entry."""
    rows = []
    for _ in range(height):
        rows.append([(255, round(x * 96 / max(1, width - 1)), 0) for x in range(width)])
    write_ppm(path.with_suffix(".ppm"), rows, width, height)
    run(["convert", path.with_suffix(".ppm"), "-strip", f"PNG24:{path}"])


def read_palette(path):
    """The 258 entries of a --print-palette file as (r, g, b) tuples scaled to 0..255."""
    document = json.loads(Path(path).read_text())
    entries = document.get("entries")
    if not isinstance(entries, list) or len(entries) != 258:
        raise GalleryError(f"{path}: no list of 258 palette entries")
    full_scale = {"8": 255.0, "16": 32768.0, "float": 1.0}.get(str(document.get("depth")))
    if full_scale is None:
        raise GalleryError(f"{path}: unknown depth {document.get('depth')!r}")
    colours = []
    for entry in entries:
        _, r, g, b = entry  # alpha, red, green, blue: the pixel's own order
        colours.append(tuple(max(0, min(255, round(v * 255.0 / full_scale))) for v in (r, g, b)))
    return colours


def referenced_pictures():
    """Names under images/ that README.md and docs/guide.md show."""
    names = set()
    for document in (ROOT / "README.md", ROOT / "docs" / "guide.md"):
        if document.exists():
            names.update(re.findall(r"images/([A-Za-z0-9_.-]+\.(?:png|jpg|gif))",
                                    document.read_text()))
    return names - MADE_ELSEWHERE


def default_render_tool():
    for candidate in (os.environ.get("VADOZADI_RENDER"),
                      ROOT / "build" / "native" / "tools" / "vadozadi-render"):
        if candidate and Path(candidate).is_file():
            return Path(candidate)
    raise GalleryError("vadozadi-render not found: build it (cmake --build --preset native "
                       "--target vadozadi-render Vadozadi) or pass --render PATH")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--small", action="store_true", help="quarter-size inputs, fewer frames")
    parser.add_argument("--out", type=Path, default=ROOT / "docs" / "images",
                        help="where the pictures go (default: docs/images)")
    parser.add_argument("--render", type=Path, help="the vadozadi-render program")
    parser.add_argument("--check", action="store_true",
                        help="fail unless every picture the documents show was produced")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 4)
    args = parser.parse_args()

    try:
        for tool in ("convert", "montage", "identify"):
            if shutil.which(tool) is None:
                raise GalleryError(f"ImageMagick's '{tool}' is missing: "
                                   "run scripts/install-deps.sh")
        render = args.render or default_render_tool()
        args.out.mkdir(parents=True, exist_ok=True)
        started = time.monotonic()
        with tempfile.TemporaryDirectory(prefix="vadozadi-gallery-") as work:
            gallery = Gallery(render.resolve(), args.out.resolve(), Path(work), args.small,
                              args.jobs)
            gallery.prepare_inputs()
            gallery.make_all()
        total = sum((args.out / name).stat().st_size for name in gallery.produced)
        print(f"{len(gallery.produced)} pictures from {gallery.renders} renders in "
              f"{time.monotonic() - started:.1f} s, {total / 1024:.0f} KiB, in {args.out}")
        for name in gallery.produced:
            print(f"  {name}  {(args.out / name).stat().st_size / 1024:.0f} KiB")
        if args.check:
            missing = sorted(referenced_pictures() - set(gallery.produced))
            if missing:
                raise GalleryError("the documents show pictures that the gallery did not make: " +
                                   ", ".join(missing))
            uncommitted = sorted(name for name in gallery.produced
                                 if not (ROOT / "docs" / "images" / name).is_file())
            if uncommitted:
                raise GalleryError("pictures missing from docs/images (run scripts/gallery.py): " +
                                   ", ".join(uncommitted))
    except GalleryError as error:
        print(f"gallery: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

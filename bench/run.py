#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Runs the benchmark programs and prints one table of medians and ratios against the peers.
#
# Usage: bench/run.py [--build DIR] [--repetitions N] [--only smoothing|stages|render]...
#                     [--filter REGEX] [--json FILE]
# Build first: cmake --preset bench && cmake --build build/bench
import argparse
import json
import os
import re
import subprocess
import sys
from collections import defaultdict

PROGRAMS = {
    "smoothing": "smoothing_bench",
    "stages": "stages_bench",
    "render": "render_bench",
}


def run_program(path, repetitions, bench_filter):
    command = [
        path,
        "--benchmark_format=json",
        f"--benchmark_repetitions={repetitions}",
        "--benchmark_report_aggregates_only=true",
        # Repetitions of all cases interleaved, so a busy spell of the machine spreads over
        # the peers instead of landing on one of them.
        "--benchmark_enable_random_interleaving=true",
    ]
    if bench_filter:
        command.append(f"--benchmark_filter={bench_filter}")
    print("running " + " ".join(command), file=sys.stderr, flush=True)
    result = subprocess.run(command, stdout=subprocess.PIPE, text=True, check=False)
    if result.returncode != 0:
        sys.exit(f"run.py: {os.path.basename(path)} failed with exit code {result.returncode}")
    return json.loads(result.stdout)


def medians(report):
    """Median real time in milliseconds by benchmark name (without the /real_time suffix)."""
    out = {}
    for b in report.get("benchmarks", []):
        if b.get("error_occurred"):
            print(f"run.py: {b['name']}: {b.get('error_message', 'error')}", file=sys.stderr)
            continue
        repeated = b.get("run_type") == "aggregate"
        if repeated and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"]).removesuffix("/real_time")
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
        out[name] = b["real_time"] * scale
    return out


def peak_rates(report):
    """Median multiply-add pairs of single floats per second, by vector path."""
    out = {}
    for b in report.get("benchmarks", []):
        m = re.fullmatch(r"peak/mul_add/(\w+)(/real_time)?", b.get("run_name", b["name"]))
        if m and b.get("aggregate_name", "median") == "median" and "lane_pairs_per_second" in b:
            out[m[1]] = b["lane_pairs_per_second"]
            print(f"peak {m[1]}: {b['lane_pairs_per_second'] / 1e9:.1f} G multiply-add pairs/s",
                  file=sys.stderr)
    return out


def ratio(numerator, denominator):
    if numerator is None or denominator is None or denominator == 0:
        return "-"
    return f"{numerator / denominator:.2f}x"


def ms(value):
    return "-" if value is None else f"{value:.2f}"


def print_table(title, header, rows):
    print(f"\n## {title}\n")
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join("---" for _ in header) + "|")
    for row in rows:
        print("| " + " | ".join(row) + " |")


def line_products(count, n):
    """Products (each but the centre's followed by a sum) that filtering one line takes: the
    centre, then each side's taps up to the end of the line, and one tail product where a side
    ends before its n taps."""
    total = 0
    for p in range(count):
        for run in (min(n, max(p - 1, 0)), min(n, max(count - 2 - p, 0))):
            total += run + (1 if run < n else 0)
        total += 1
    return total


def smoothing_table(times, peaks):
    cases = defaultdict(dict)
    for name, t in times.items():
        m = re.fullmatch(r"smooth/(\w+)/(\w+)/(\d+x\d+)/r(\d+)", name)
        if m:
            cases[(m[1], m[3], int(m[4]))][m[2]] = t
    order = {"rows": 0, "columns": 1, "both": 2}
    rows = []
    for (pass_, size, radius), impl in sorted(
        cases.items(), key=lambda c: (order.get(c[0][0], 9), int(c[0][1].split("x")[0]), c[0][2])
    ):
        best = impl.get("avx512", impl.get("avx2", impl.get("sse2")))
        rows.append([
            pass_, size, str(radius), ms(impl.get("avx512")), ms(impl.get("avx2")),
            ms(impl.get("sse2")), ms(impl.get("scalar")), ms(impl.get("opencv")),
            ratio(impl.get("scalar"), best), ratio(impl.get("opencv"), best),
            ratio(impl.get("avx2"), impl.get("avx512")), ratio(impl.get("sse2"), impl.get("avx2")),
        ])
    print_table(
        "Smoothing filter, one thread (median ms; ratios: peer time / fastest vector path)",
        ["pass", "size", "radius", "AVX-512", "AVX2", "SSE2", "scalar", "OpenCV", "scalar/vector",
         "OpenCV/vector", "AVX2/AVX-512", "SSE2/AVX2"],
        rows)
    floor_rows = []
    for (pass_, size, radius), impl in sorted(cases.items(), key=lambda c: (c[0][1], c[0][2])):
        width, height = (int(v) for v in size.split("x"))
        n = min(radius, 1000) // 1 + 1
        rows_pairs = height * line_products(width, n)
        columns_pairs = width * line_products(height, n)
        pairs = {"rows": rows_pairs, "columns": columns_pairs}.get(pass_, rows_pairs + columns_pairs)
        for path in ("avx512", "avx2"):
            rate = peaks.get(path)
            if rate and path in impl:
                floor_ms = pairs / rate * 1e3
                floor_rows.append([pass_, size, str(radius), path, ms(impl[path]), ms(floor_ms),
                                   f"{floor_ms / impl[path] * 100:.0f} %"])
    if floor_rows:
        print_table("Against the compute floor (multiply-add pairs / the peak rate of the same run)",
                    ["pass", "size", "radius", "path", "time", "floor", "floor/time"], floor_rows)
    extra = []
    for size in sorted({k[1] for k in cases}, key=lambda s: int(s.split("x")[0])):
        for radius in sorted({k[2] for k in cases}):
            r = cases.get(("rows", size, radius), {})
            c = cases.get(("columns", size, radius), {})
            for impl in ("avx512", "avx2", "sse2"):
                if impl in r and impl in c:
                    extra.append([size, str(radius), impl, ms(r[impl]), ms(c[impl]),
                                  ratio(c[impl], r[impl])])
    if extra:
        print_table("Column pass against row pass", ["size", "radius", "path", "rows", "columns",
                                                     "columns/rows"], extra)


def stages_table(times):
    cases = defaultdict(dict)
    for name, t in times.items():
        m = re.fullmatch(r"stage/(\w+)/(\w+)/(\d+x\d+)", name)
        if m:
            cases[(m[2], m[3])][m[1]] = t
    rows = []
    depth_order = {"8": 0, "16": 1, "float": 2}
    for (depth, size), stage in sorted(
        cases.items(), key=lambda c: (int(c[0][1].split("x")[0]), depth_order.get(c[0][0], 9))
    ):
        copy = stage.get("memcpy")
        for key in ("property_luminance", "property_hue", "lookup_interpolating",
                    "lookup_truncating"):
            if key in stage:
                rows.append([key, depth, size, ms(stage[key]), ms(copy), ratio(stage[key], copy)])
    print_table("Property map and lookup, one thread (median ms; peer: memcpy of the image's bytes)",
                ["stage", "depth", "size", "time", "memcpy", "time/memcpy"], rows)


def render_table(times):
    cases = defaultdict(dict)
    for name, t in times.items():
        m = re.fullmatch(r"render/(\w+)/(\d+x\d+)/s(\d+)", name)
        if m:
            cases[(m[1], m[2])][int(m[3])] = t
    rows = []
    depth_order = {"8": 0, "16": 1, "float": 2}
    for (depth, size), by_s in sorted(
        cases.items(), key=lambda c: (int(c[0][1].split("x")[0]), depth_order.get(c[0][0], 9))
    ):
        base = by_s.get(0)
        for s, t in sorted(by_s.items()):
            rows.append([depth, size, str(s), ms(t), ms(base),
                         "-" if s == 0 or base is None else ms(t - base)])
    print_table(
        "Whole render through the module on the reference host, iteration on one thread "
        "(median ms)",
        ["depth", "size", "smoothness", "render", "render without smoothing",
         "smoothing's share"], rows)


def checks_table(times):
    cases = defaultdict(dict)
    for name, t in times.items():
        m = re.fullmatch(r"checks/(\w+)/(\d+x\d+)/s(\d+)", name)
        if m:
            cases[(m[2], int(m[3]))][m[1]] = t
    rows = []
    for (size, s), mode in sorted(cases.items(), key=lambda c: int(c[0][0].split("x")[0])):
        rows.append([size, str(s), ms(mode.get("audit")), ms(mode.get("poison")),
                     ms(mode.get("production")),
                     ratio(mode.get("audit"), mode.get("production")),
                     ratio(mode.get("poison"), mode.get("production"))])
    print_table(
        "The host's audit-only work, 8 bits, iteration on every core (median ms)",
        ["size", "smoothness", "all (tests, --audit)", "poison only", "none (Production)",
         "all/none", "poison/none"], rows)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build",
                                                         "bench"))
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--only", action="append", choices=sorted(PROGRAMS))
    parser.add_argument("--filter", default="", help="Google Benchmark filter for every program")
    parser.add_argument("--json", help="also write the medians to this file")
    args = parser.parse_args()

    times = {}
    peaks = {}
    for key in args.only or ["smoothing", "stages", "render"]:
        path = os.path.join(args.build, "bench", PROGRAMS[key])
        if not os.path.exists(path):
            print(f"run.py: {path} not built, skipped", file=sys.stderr)
            continue
        report = run_program(path, args.repetitions, args.filter)
        context = report.get("context", {})
        if key == "smoothing":
            print(f"OpenCV peer: {context.get('opencv', 'unknown')}", file=sys.stderr)
        times.update(medians(report))
        peaks.update(peak_rates(report))
    if not times:
        sys.exit("run.py: nothing measured")
    print(f"# Benchmark medians ({args.repetitions} repetitions)")
    if any(k.startswith("smooth/") for k in times):
        smoothing_table(times, peaks)
    if any(k.startswith("stage/") for k in times):
        stages_table(times)
    if any(k.startswith("render/") for k in times):
        render_table(times)
    if any(k.startswith("checks/") for k in times):
        checks_table(times)
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump(times, f, indent=1, sort_keys=True)


if __name__ == "__main__":
    main()

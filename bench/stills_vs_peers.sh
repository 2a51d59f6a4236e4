#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# vadozadi-render's whole runs outside the effect: a 1080p still PNG in and out and a 30-frame
# 1080p PNG sequence against an earlier build of the tool, a 4K still against ffmpeg's stock
# chain of a similar look on one frame, and `--version` against `ffmpeg -version`; hyperfine,
# several rounds of all commands in turn, so a busy spell of the shared machine lands on every
# command; prints each round's medians, the median ratios over the rounds, the load average
# and the output sizes of both builds.
# Usage: bench/stills_vs_peers.sh VADOZADI_RENDER EARLIER_RENDER PHOTO WORK_DIR [ROUNDS] [RUNS]
set -euo pipefail
# shellcheck source=SCRIPTDIR/peer_fixtures.sh
source "$(dirname "${BASH_SOURCE[0]}")/peer_fixtures.sh"
render=$(realpath "$1") earlier=$(realpath "$2") photo=$(realpath "$3") work=$4
rounds=${5:-3} runs=${6:-5}
mkdir -p "$work"
cd "$work"

make_peer_fixtures "$photo"
[[ -f still1080.png ]] || ffmpeg -v error -nostdin -i "$photo" -vf scale=1920:1080 still1080.png
[[ -f still4k.png ]] || ffmpeg -v error -nostdin -i "$photo" -vf scale=3840:2160 still4k.png
[[ -f in.0029.png ]] || ffmpeg -v error -nostdin -i clip.mkv -frames:v 30 in.%04d.png
mkdir -p now before

chain='ffmpeg -v error -nostdin -y -i still4k.png -vf format=gray,gblur=sigma=2:steps=3,format=rgb24,lut1d=file=palette.cube -frames:v 1 chain4k.png'
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((round = 1; round <= rounds; round++)); do
  hyperfine -N -w 1 -r "$runs" --export-json "round_$round.json" \
    -n still_now "$render still1080.png -o now/still1080.png -q -p Smoothness=4" \
    -n still_before "$earlier still1080.png -o before/still1080.png -q -p Smoothness=4" \
    -n 4k_now "$render still4k.png -o now/still4k.png -q" \
    -n 4k_chain "$chain" \
    -n version_now "$render --version" \
    -n version_ffmpeg "ffmpeg -version" \
    -n sequence_now "$render in.%04d.png -o now/o.%04d.png -q" \
    -n sequence_before "$earlier in.%04d.png -o before/o.%04d.png -q" >/dev/null 2>&1
  echo "load average after round $round: $(cut -d' ' -f1-3 /proc/loadavg)"
done
python3 - "$rounds" <<'PYTHON'
import glob, json, os, statistics, sys
rounds = int(sys.argv[1])
pairs = [("still_before", "still_now", "1080p still, earlier / now"),
         ("4k_chain", "4k_now", "4K still, ffmpeg chain / vadozadi-render"),
         ("version_ffmpeg", "version_now", "ffmpeg -version / vadozadi-render --version"),
         ("sequence_before", "sequence_now", "30-frame sequence, earlier / now")]
ratios = {p: [] for p in pairs}
for r in range(1, rounds + 1):
    t = {x["command"]: x["median"] for x in json.load(open(f"round_{r}.json"))["results"]}
    print(f"round {r}: " + ", ".join(f"{k} {v * 1000:.0f} ms" for k, v in t.items()))
    for p in pairs:
        ratios[p].append(t[p[0]] / t[p[1]])
for p in pairs:
    print(f"{p[2]}: median {statistics.median(ratios[p]):.2f}x "
          f"(rounds: {', '.join(f'{x:.2f}' for x in ratios[p])})")
def size(pattern):
    return sum(os.path.getsize(f) for f in glob.glob(pattern))
for name, pattern in [("1080p still", "still1080.png"), ("sequence", "o.*.png")]:
    a, b = size("before/" + pattern), size("now/" + pattern)
    print(f"{name} bytes: earlier {a}, now {b} ({(b / a - 1) * 100:+.2f} %)")
PYTHON

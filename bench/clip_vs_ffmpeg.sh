#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# vadozadi-render on a 30-frame 1080p clip (lossless FFV1 in Matroska, made from a photograph)
# against the stock ffmpeg chain of a similar look (grey, Gaussian blur, a 1-D colour lookup),
# both writing FFV1, and vadozadi-render with one frame in flight against several, at the
# default Smoothness (4 pixels) and at 498, where the render outweighs decoding and encoding.
# hyperfine, several rounds of
# all commands in turn, so a busy spell of the shared machine lands on every command; prints
# each round's medians and the median ratios over the rounds.
# Usage: bench/clip_vs_ffmpeg.sh VADOZADI_RENDER PHOTO WORK_DIR [ROUNDS] [RUNS]
set -euo pipefail
# shellcheck source=SCRIPTDIR/peer_fixtures.sh
source "$(dirname "${BASH_SOURCE[0]}")/peer_fixtures.sh"
render=$(realpath "$1") photo=$(realpath "$2") work=$3 rounds=${4:-5} runs=${5:-3}
mkdir -p "$work"
cd "$work"

make_peer_fixtures "$photo"

vadozadi="$render clip.mkv -o out_vadozadi.mkv --codec ffv1 -q"
single="$render clip.mkv -o out_single.mkv --codec ffv1 -q --frames-in-flight 1"
heavy="$vadozadi -p Smoothness=498"
heavy_single="$single -p Smoothness=498"
chain='ffmpeg -v error -nostdin -y -i clip.mkv -vf format=gray,gblur=sigma=2:steps=3,format=rgb24,lut1d=file=palette.cube -c:v ffv1 out_chain.mkv'
for ((round = 1; round <= rounds; round++)); do
  hyperfine -N -w 1 -r "$runs" --export-json "round_$round.json" \
    -n vadozadi "$vadozadi" -n chain "$chain" -n single "$single" \
    -n heavy "$heavy" -n heavy_single "$heavy_single" >/dev/null 2>&1
done
python3 - "$rounds" <<'PYTHON'
import json, statistics, sys
rounds = int(sys.argv[1])
chain, single, heavy = [], [], []
for r in range(1, rounds + 1):
    t = {x["command"]: x["median"] for x in json.load(open(f"round_{r}.json"))["results"]}
    chain.append(t["vadozadi"] / t["chain"])
    single.append(t["single"] / t["vadozadi"])
    heavy.append(t["heavy_single"] / t["heavy"])
    print(f"round {r}: vadozadi-render {t['vadozadi']:.3f} s, chain {t['chain']:.3f} s, "
          f"one frame in flight {t['single']:.3f} s; Smoothness 498: {t['heavy']:.3f} s, "
          f"one frame in flight {t['heavy_single']:.3f} s")
print(f"vadozadi-render / chain: median {statistics.median(chain):.2f}x "
      f"(rounds: {', '.join(f'{x:.2f}' for x in chain)})")
print(f"one frame in flight / frames in flight: median {statistics.median(single):.2f}x")
print(f"the same at Smoothness 498: median {statistics.median(heavy):.2f}x")
PYTHON

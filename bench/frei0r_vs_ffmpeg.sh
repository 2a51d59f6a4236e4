#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# ffmpeg with vadozadi.so at its defaults against the stock ffmpeg chain of a similar look
# (grey, Gaussian blur, a 1-D colour lookup), 30 frames of 1080p from a photograph, and ffmpeg
# decoding alone as the floor both stand on. hyperfine, several rounds of all three commands in
# turn, so a busy spell of the shared machine lands on every command; prints each round's
# medians and the median ratio over the rounds.
# Usage: bench/frei0r_vs_ffmpeg.sh FREI0R_DIR PHOTO WORK_DIR [ROUNDS] [RUNS] [EARLIER_FREI0R_DIR]
# (EARLIER_FREI0R_DIR: another build of vadozadi.so, e.g. of an earlier commit, run alongside)
set -euo pipefail
# shellcheck source=SCRIPTDIR/peer_fixtures.sh
source "$(dirname "${BASH_SOURCE[0]}")/peer_fixtures.sh"
frei0r_dir=$(realpath "$1") photo=$(realpath "$2") work=$3 rounds=${4:-5} runs=${5:-3}
earlier_dir=${6:+$(realpath "$6")}
mkdir -p "$work"
cd "$work"
export FREI0R_PATH=$frei0r_dir

make_peer_fixtures "$photo"

frei0r='ffmpeg -v error -nostdin -i clip.mkv -vf frei0r=filter_name=vadozadi -f null -'
chain='ffmpeg -v error -nostdin -i clip.mkv -vf format=gray,gblur=sigma=2:steps=3,format=rgb24,lut1d=file=palette.cube -f null -'
decode='ffmpeg -v error -nostdin -i clip.mkv -vf format=rgba -f null -'
commands=(-n frei0r "$frei0r" -n chain "$chain" -n decode "$decode")
# The earlier build through a frei0r path of its own.
[[ -n $earlier_dir ]] && commands+=(-n earlier "env FREI0R_PATH=$earlier_dir $frei0r")
for ((round = 1; round <= rounds; round++)); do
  hyperfine -N -w 1 -r "$runs" --export-json "round_$round.json" "${commands[@]}" >/dev/null 2>&1
done
python3 - "$rounds" <<'PYTHON'
import json, statistics, sys
rounds = int(sys.argv[1])
ratios, extra, earlier = [], [], []
for r in range(1, rounds + 1):
    times = {x["command"]: x["median"] for x in json.load(open(f"round_{r}.json"))["results"]}
    ratios.append(times["frei0r"] / times["chain"])
    # Time above decoding: what each filter itself costs.
    extra.append((times["frei0r"] - times["decode"]) / (times["chain"] - times["decode"]))
    if "earlier" in times:
        earlier.append(times["earlier"] / times["chain"])
    print(f"round {r}: frei0r {times['frei0r']:.3f} s, chain {times['chain']:.3f} s, "
          f"decode alone {times['decode']:.3f} s"
          + (f", earlier build {times['earlier']:.3f} s" if "earlier" in times else ""))
print(f"frei0r / chain, whole run: median {statistics.median(ratios):.2f}x "
      f"(rounds: {', '.join(f'{x:.2f}' for x in ratios)})")
print(f"frei0r / chain, above decoding: median {statistics.median(extra):.2f}x")
if earlier:
    print(f"earlier build / chain, whole run: median {statistics.median(earlier):.2f}x")
PYTHON

#!/usr/bin/env bash
# Prints a sha256 of every output sample the harness renders, for each factory preset and for
# Bloom and Grid at 60, at 48 and 96 kHz, mono and stereo, so that a change meant only for speed
# can be checked to leave the sound alone: keep the table from before, diff it with the one after.
# Usage: bench/render/hashes.sh [build-dir] [seconds]   (defaults: build, 60)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
seconds="${2:-60}"
harness="$build/bench/render/gainsteer_render"
[ -x "$harness" ] || { echo "build the harness first: cmake --build $build --target gainsteer_render" >&2; exit 1; }
. "$here/common.sh"
need_tools espeak-ng sox

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

settings=()
for p in "${factory_presets[@]}"; do settings+=("$p|--preset|$p"); done
settings+=("Bloom 60 + Grid 60|--set|bloom=60|--set|grid=60")

for rate in 48000 96000; do
    for channels in 1 2; do
        in="$work/in-$rate-$channels.wav"
        make_speech "$work" "$rate" "$channels" "$seconds" "$in"
        for s in "${settings[@]}"; do
            IFS='|' read -r -a fields <<<"$s"
            "$harness" "${fields[@]:1}" "$in" "$work/out.wav"
            # The samples only: sox strips the header, so the hash is of the audio itself.
            sum="$(sox "$work/out.wav" -t raw - | sha256sum | cut -c1-64)"
            printf '%s\t%s\t%s\t%s\n' "$rate" "$channels" "${fields[0]}" "$sum"
        done
    done
done

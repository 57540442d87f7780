#!/usr/bin/env bash
# Times a whole-file render by the harness against two common command-line levellers on one
# minute of stereo 48 kHz 24-bit speech, and prints real-time factors and ratios.
# Usage: bench/render/bench.sh [build-dir]   (default: build)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
harness="$build/bench/render/gainsteer_render"
[ -x "$harness" ] || { echo "build the harness first: cmake --build $build --target gainsteer_render" >&2; exit 1; }

# Bench-only tools, installed here rather than for every build.
missing=()
for p in espeak-ng sox ffmpeg hyperfine jq; do
    command -v "$p" >/dev/null || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=""
    [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo_cmd apt-get update -q
    $sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A test vocal: spoken phrases at levels 18 dB apart with pauses, joined to exactly 60 s.
phrases=(
    "The quick brown fox jumps over the lazy dog near the riverbank."
    "She sells sea shells by the sea shore, and the shells she sells are surely sea shells."
    "A gain rider keeps the voice steady from the first word to the last."
    "Please call Stella and ask her to bring these things with her from the store."
    "Every phrase arrives at a different level, quiet, loud, then somewhere in between."
    "Six spoons of fresh snow peas, five thick slabs of blue cheese, and maybe a snack."
)
gains=(-13 -1 -19 -7 -4 -16)
parts=()
for i in "${!phrases[@]}"; do
    espeak-ng -s 150 -w "$work/raw$i.wav" "${phrases[$i]}"
    sox "$work/raw$i.wav" -r 48000 -c 2 -b 24 "$work/part$i.wav" gain -n "${gains[$i]}" pad 0 0.6
    parts+=("$work/part$i.wav")
done
sox "${parts[@]}" "$work/once.wav"
sox "$work/once.wav" "$work/speech.wav" repeat 20 trim 0 60
seconds="$(soxi -D "$work/speech.wav")"

in="$work/speech.wav"
hyperfine -N --warmup 3 --runs 30 --export-json "$work/times.json" \
    --prepare "rm -f $work/out-harness.wav $work/out-ffmpeg.wav $work/out-sox.wav" \
    -n harness "$harness $in $work/out-harness.wav" \
    -n ffmpeg "ffmpeg -nostdin -hide_banner -loglevel error -y -i $in -af dynaudnorm=f=200:g=5 -c:a pcm_s24le $work/out-ffmpeg.wav" \
    -n sox "sox $in $work/out-sox.wav compand 0.3,1 6:-70,-60,-20 -5 -90 0.2" >/dev/null

echo "input: ${seconds} s stereo 48 kHz 24-bit speech"
jq -r --argjson len "$seconds" '
    (.results[] | select(.command == "harness") | .mean) as $h
    | .results[]
    | "\(.command): mean \(.mean * 1000 | floor) ms (min \(.min * 1000 | floor) ms), "
      + "\($len / .mean | floor)x real time, \(.mean / $h * 100 | round / 100)x the harness time"' "$work/times.json"

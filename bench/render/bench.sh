#!/usr/bin/env bash
# Times whole-file renders by the harness against three common command-line levellers (ffmpeg's
# dynaudnorm and speechnorm, sox's compand), side by side on stereo 24-bit speech. Every round runs
# each command once, one after the other, so that a busy machine weighs on all of them alike.
# Prints one row per setting: the harness's median wall time, the fastest peer's, and how many
# times faster the harness is than that peer; then both medians of CPU time (user and system),
# which tell on a busy machine whether the harness's threads could run side by side.
# Usage: bench/render/bench.sh [build-dir]   (default: build)
# Environment: LENGTHS (seconds, default "60 600"), RATES (default "48000 96000"),
# RUNS_SHORT / RUNS_LONG (rounds for files up to / over a minute, default 10 / 3),
# SETTINGS_FILTER (a grep -E pattern on the setting names), BENCH_DIR (where inputs and outputs
# go, default a fresh folder in /tmp).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
harness="$build/bench/render/gainsteer_render"
[ -x "$harness" ] || { echo "build the harness first: cmake --build $build --target gainsteer_render" >&2; exit 1; }
. "$here/common.sh"
need_tools espeak-ng sox ffmpeg hyperfine jq

work="$(mktemp -d "${BENCH_DIR:-/tmp}/gainsteer-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

settings=()
for p in "${factory_presets[@]}"; do settings+=("$p|--preset|$p"); done
settings+=("Bloom 60 + Grid 60|--set|bloom=60|--set|grid=60")

printf '%-22s %6s %6s %10s %-17s %10s %6s %10s %10s\n' setting length rate harness "fastest peer" "" ratio "cpu" "peer cpu"
for seconds in ${LENGTHS:-60 600}; do
    for rate in ${RATES:-48000 96000}; do
        in="$work/in.wav"
        make_speech "$work" "$rate" 2 "$seconds" "$in"
        runs="${RUNS_SHORT:-10}"
        [ "$seconds" -le 60 ] || runs="${RUNS_LONG:-3}"

        commands=()
        for s in "${settings[@]}"; do
            IFS='|' read -r -a fields <<<"$s"
            [[ -z "${SETTINGS_FILTER:-}" || "${fields[0]}" =~ ${SETTINGS_FILTER} ]] || continue
            quoted=""
            for f in "${fields[@]:1}"; do quoted+=" '$f'"; done
            commands+=(-n "${fields[0]}" "$harness$quoted $in $work/out-harness.wav")
        done
        commands+=(-n "ffmpeg dynaudnorm" "ffmpeg -nostdin -hide_banner -loglevel error -y -i $in -af dynaudnorm=f=200:g=5 -c:a pcm_s24le $work/out-dynaudnorm.wav")
        commands+=(-n "ffmpeg speechnorm" "ffmpeg -nostdin -hide_banner -loglevel error -y -i $in -af speechnorm -c:a pcm_s24le $work/out-speechnorm.wav")
        commands+=(-n "sox compand" "sox $in $work/out-sox.wav compand 0.3,1 6:-70,-60,-20 -5 -90 0.2")

        # A first round to warm the caches, not counted.
        rm -f "$work"/round*.json
        for round in $(seq 0 "$runs"); do
            hyperfine -N --runs 1 --export-json "$work/round$round.json" "${commands[@]}" >/dev/null 2>&1
        done
        rm "$work/round0.json"

        jq -r -s --arg len "$seconds" --arg rate "$rate" '
            def median: sort | if length % 2 == 1 then .[length / 2 | floor] else (.[length / 2 - 1] + .[length / 2]) / 2 end;
            ([.[].results[]] | group_by(.command) | map({ key: .[0].command, value: ([.[].times[]] | median) }) | from_entries) as $m
            | ([.[].results[]] | group_by(.command) | map({ key: .[0].command, value: ([.[] | .user + .system] | median) }) | from_entries) as $cpu
            | (.[0].results | map(.command)) as $order
            | ($order | map(select(test("^(ffmpeg|sox) "))) | min_by($m[.])) as $peer
            | $order[] | select(test("^(ffmpeg|sox) ") | not)
            | [., $len, $rate, "\($m[.] * 1000 | floor) ms", $peer, "\($m[$peer] * 1000 | floor) ms",
               "\($m[$peer] / $m[.] * 100 | round / 100)", "\($cpu[.] * 1000 | floor) ms", "\($cpu[$peer] * 1000 | floor) ms"] | @tsv' "$work"/round*.json |
            while IFS=$'\t' read -r name len r mine peer theirs ratio cpu peercpu; do
                printf '%-22s %5ss %6s %10s %-17s %10s %5sx %10s %10s\n' "$name" "$len" "$r" "$mine" "$peer" "$theirs" "$ratio" "$cpu" "$peercpu"
            done
    done
done

#!/usr/bin/env bash
# Measures how fast Idle Return brings the gain back to 0 dB, through the render harness: a 300 Hz
# tone at -26 dBFS for 5 s (ridden up), a 1 kHz tone at -73 dBFS for 10 s (below every idle
# threshold), then the first tone again. Prints the gain (output over input level, 50 ms windows)
# every half second of the pause, and when it first comes within 0.5 dB of 0 dB.
# Usage: bench/render/idle-drift.sh [build-dir] [rate] [preset]...
#        (defaults: build, 48000, "Live Vocal" and "Podcast & Voice-over")
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
rate="${2:-48000}"
shift $(( $# > 2 ? 2 : $# ))
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=("Live Vocal" "Podcast & Voice-over")
harness="$build/bench/render/gainsteer_render"
[ -x "$harness" ] || { echo "build the harness first: cmake --build $build --target gainsteer_render" >&2; exit 1; }
. "$here/common.sh"
need_tools sox python3

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

sox -n -r "$rate" -c 1 -b 24 "$work/a.wav" synth 5 sine 300 vol -26dB
sox -n -r "$rate" -c 1 -b 24 "$work/b.wav" synth 10 sine 1000 vol -73dB
sox "$work/a.wav" "$work/b.wav" "$work/a.wav" "$work/in.wav"
sox "$work/in.wav" -t f32 -e floating-point "$work/in.f32"

for preset in "${presets[@]}"; do
    "$harness" --preset "$preset" "$work/in.wav" "$work/out.wav"
    sox "$work/out.wav" -t f32 -e floating-point "$work/out.f32"
    python3 - "$work/in.f32" "$work/out.f32" "$rate" "$preset" <<'EOF'
import array, math, sys
def load(path):
    a = array.array('f')
    with open(path, 'rb') as f:
        a.frombytes(f.read())
    return a
x, y, rate, name = load(sys.argv[1]), load(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
window = rate // 20
def gain(t):
    i = int(t * rate)
    px = sum(v * v for v in x[i:i + window])
    py = sum(v * v for v in y[i:i + window])
    return 10.0 * math.log10(py / px)
pause = 5.0
print(f"{name} at {rate} Hz: gain before the pause {gain(pause - 0.5):+.2f} dB")
print("  s into the pause: " + "  ".join(f"{k * 0.5:.1f}:{gain(pause + k * 0.5):+.2f}" for k in range(0, 20)))
# The last half second is left out: the lookahead lets the gain move for the tone coming back.
t = pause
while t < pause + 9.5 and abs(gain(t)) > 0.5:
    t += 0.01
if t < pause + 9.5:
    print(f"  within 0.5 dB of 0 dB after {t - pause:.2f} s")
else:
    print(f"  not within 0.5 dB of 0 dB during the pause ({gain(pause + 9.5):+.2f} dB after 9.5 s)")
EOF
done

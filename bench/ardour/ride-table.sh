#!/usr/bin/env bash
# Repeats the Ride automation table in headless Ardour 7 (ardour7-lua, Dummy backend, 48 kHz,
# blocks of 512): a mono track whose signal alternates 3 s at -12 dBFS and 3 s at -30 dBFS goes
# through Gainsteer in Ride mode, with Ride's automation Off, Write, Touch and Latch; each session
# is saved and reopened in a new process. Then Read mode with a drawn curve, and presets and
# Lookahead changes while Lookahead's automation is in Write. No editor is ever opened.
# Not run by CI (Ardour is large). Usage: bench/ardour/ride-table.sh [build folder]
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
bundle="$(find "$build" -path '*/VST3/Gainsteer.vst3' -type d | head -1)"
[ -n "$bundle" ] || { echo "no Gainsteer.vst3 under $build"; exit 1; }
command -v ardour7-lua >/dev/null || { echo "ardour7-lua is not installed"; exit 1; }

# A private home: our own copy of the bundle, Ardour's caches and scripts, nobody else's.
work="$(mktemp -d /tmp/gainsteer-ardour.XXXXXX)"
export HOME="$work/home"
mkdir -p "$HOME/.vst3" "$HOME/.config/ardour7/scripts"
cp -r "$bundle" "$HOME/.vst3/"
cp "$here"/gs_test_signal.lua "$here"/gs_test_meter.lua "$HOME/.config/ardour7/scripts/"
# Ardour trusts a cache only when it is newer than the module.
find "$HOME/.vst3" -exec touch -h -d '-1 minute' {} +
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -f -q "$HOME/.vst3/Gainsteer.vst3"

run () # step session state
{
    local log="$work/$1-$3.log"
    (cd "$work" && timeout 600 ardour7-lua "$here/ride-table.lua" "$1" "$work/$2" "$3") >"$log" 2>&1
    local rc=$?
    local rows
    rows="$(grep -E '^(ROW|STEP)\|' "$log" | cut -d'|' -f2- | tr '|' ' ')"
    if [ $rc -ne 0 ]; then
        echo "$1 $3: Ardour exited with $rc$( [ $rc -eq 139 ] && echo ' (segfault)') ${rows}"
        grep -E '^(Error|\[ERROR\])' "$log" | head -3
    else
        echo "$rows"
    fi
}

echo "Ardour $(ardour7-lua -V 2>/dev/null | head -1 | sed 's/.*version //'), bundle $bundle"
for state in Off Write Touch Latch; do
    run record "s-$state" "$state"
    run reopen "s-$state" "$state"
done
run read s-read Play
run lookahead s-look Write
echo "sessions and logs: $work"

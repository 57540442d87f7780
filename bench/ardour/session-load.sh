#!/bin/sh
# How long Ardour's GUI takes to open an 8-track session with Gainsteer on every track, against
# the same session without it: from the start of the program to its main window with the session
# loaded, on a virtual display, RUNS times each (median printed). Not part of CI: it needs Debian's
# ardour, xvfb, xdotool, xwininfo.
#
#   bench/ardour/session-load.sh [path/to/Gainsteer.vst3]      RUNS=5 bench/ardour/session-load.sh
set -eu

bundle=$(realpath "${1:-build/Gainsteer_artefacts/Release/VST3/Gainsteer.vst3}")
runs=${RUNS:-3}
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d /tmp/gainsteer-ardour.XXXXXX)
trap 'rm -rf "$work"' EXIT

# A home of its own: the plug-in cache, Ardour's settings and the sessions start afresh each time.
export HOME="$work/home"
mkdir -p "$HOME/.vst3" "$HOME/.config/ardour7"
cp -r "$bundle" "$HOME/.vst3/"
# Ardour takes a bundle no older than its cache entry for a changed one, which it will not load.
find "$HOME/.vst3" -exec touch -d '1 hour ago' {} +
touch "$HOME/.config/ardour7/.a7" # no first-run wizard
# The dummy audio back end, started without asking.
cat > "$HOME/.config/ardour7/config" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="try-autostart-engine" value="1"/>
    <Option name="hide-dummy-backend" value="0"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="" device="Silence" input-device="" output-device=""
               sample-rate="48000" buffer-size="1024" n-periods="2" input-latency="0" output-latency="0"
               input-channels="0" output-channels="0" active="1" use-buffered-io="0" midi-option="" lru="1"/>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
XML

LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner "$HOME/.vst3/Gainsteer.vst3" >/dev/null

for kind in with without; do
    SESSION_DIR="$work/$kind" SESSION_NAME="$kind" WITH_PLUGIN=$([ $kind = with ] && echo 1 || echo 0) \
        ardour7-lua "$here/make-session.lua" >/dev/null 2>&1
    # The session remembers the lua run's device names; the GUI would stop to ask about them.
    sed -i '/<EngineHints/d' "$work/$kind/$kind.ardour"
done

# One run: seconds from the start to the main window titled with the session's name.
cat > "$work/once.sh" <<'SH'
#!/bin/sh
session=$1
start=$(date +%s.%N)
/usr/bin/ardour -n -a "$session" >"$session.log" 2>&1 &
pid=$!
name=$(basename "$session")
while ! xdotool search --onlyvisible --name "^$name - Ardour" >/dev/null 2>&1; do
    kill -0 $pid 2>/dev/null || { echo "ardour ended early" >&2; exit 1; }
    sleep 0.05
done
end=$(date +%s.%N)
echo "$end - $start" | bc
helpers=$(pgrep -c -P $pid GainsteerWebHe || true)
kill $pid; wait $pid 2>/dev/null || true
echo "helpers-while-loaded $helpers" >&2
SH
chmod +x "$work/once.sh"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for kind in without with; do
    : > "$work/$kind.times"
    i=0
    while [ $i -lt "$runs" ]; do
        xvfb-run -a -s "-screen 0 1600x1000x24" "$work/once.sh" "$work/$kind" >> "$work/$kind.times"
        i=$((i + 1))
    done
    echo "$kind Gainsteer: $(tr '\n' ' ' < "$work/$kind.times")s, median $(median < "$work/$kind.times") s"
done

#!/usr/bin/env bash
# How much of one core the standalone program, its web helper and the helper's web processes use
# together while the editor is open and nothing plays or changes: the CPU time of the whole process
# tree over a window, from /proc, on a virtual display.
# Usage: bench/page/idle.sh [build-dir] [seconds]   (defaults: build, 30)
# Environment: SCREEN=desktop measures on a virtual screen with a refresh rate (60 Hz) and a window
# manager's work area, as on a desktop; the framework paces its window's repaint timer by that rate
# and falls back to 100 Hz on the default screen (Xvfb), which has none. Needs Xvnc.
# AUDIO=pulse runs the program with a running audio device while nothing sounds: ALSA's
# default device goes to a private sound server with only a null sink, which keeps real time, so the
# processor runs and meter events flow (the server's own CPU is printed apart, not in the total).
# The program's audio device threads (the framework's ALSA thread, which also runs the processor,
# and the sound server client's threads) are printed apart too, and a second total leaves them
# out: what the editor, its helper and the web process use.
# APP=program measures that program instead of the standalone one (bench/page's moving-meters
# harness: the shown editor while meters move).
# RUNS=n repeats the whole measurement, each time with a fresh program, and ends with the median
# and the highest of each total: single runs of one build spread by a few tenths of a percent.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
seconds="${2:-30}"
app="${APP:-$build/Gainsteer_artefacts/Release/Standalone/Gainsteer}"
[ -x "$app" ] || { echo "build the standalone program first" >&2; exit 1; }

if [ "${RUNS:-1}" -gt 1 ]; then
    totals=""
    for _ in $(seq 1 "$RUNS"); do
        out="$(RUNS=1 "$0" "$build" "$seconds")"
        printf '%s\n\n' "$out"
        totals+="$(awk '/^total  / { t = $2 } /^total without them/ { w = $4 } END { print t, w }' <<< "$out")"$'\n'
    done
    for column in 1 2; do
        label="total"
        [ "$column" = 1 ] || label="total without them"
        cut -d' ' -f"$column" <<< "${totals%$'\n'}" | sort -n | awk -v label="$label" '
            { v[NR] = $1 }
            END {
                median = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
                printf "%-24s median %.2f %%, highest %.2f %% of one core over %d runs\n", label, median, v[NR], NR
            }'
    done
    exit 0
fi

if [ -z "${GAINSTEER_ON_SCREEN:-}" ]; then
    home="$(mktemp -d)"
    screen=""
    trap '[ -z "$screen" ] || kill "$screen" 2>/dev/null; rm -rf "$home"' EXIT
    # A private home keeps the program's settings out of the user's.
    if [ "${SCREEN:-xvfb}" = desktop ]; then
        command -v Xvnc > /dev/null || { echo "SCREEN=desktop needs Xvnc (tigervnc-standalone-server)" >&2; exit 1; }
        n=90
        while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
        Xvnc ":$n" -geometry 1280x800 -depth 24 -SecurityTypes None -rfbport -1 > "$home/screen.log" 2>&1 &
        screen=$!
        for _ in $(seq 1 100); do
            [ -S "/tmp/.X11-unix/X$n" ] && break
            sleep 0.1
        done
        # What a window manager publishes; without it the framework does not read the refresh rate.
        DISPLAY=":$n" xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA "0, 0, 1280, 800"
        HOME="$home" DISPLAY=":$n" GAINSTEER_ON_SCREEN=1 "$0" "$build" "$seconds"
    else
        HOME="$home" GAINSTEER_ON_SCREEN=1 xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$build" "$seconds"
    fi
    exit $?
fi

server=""
pid=""
cleanup() {
    [ -z "$pid" ] || { kill -INT "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; }
    [ -z "$server" ] || kill "$server" 2>/dev/null || true
}
trap cleanup EXIT

if [ "${AUDIO:-none}" = pulse ]; then
    export XDG_RUNTIME_DIR="$HOME/runtime"
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
        -L module-native-protocol-unix -L "module-null-sink sink_name=silent" > "$HOME/pulse.log" 2>&1 &
    server=$!
    for _ in $(seq 1 100); do
        [ -S "$XDG_RUNTIME_DIR/pulse/native" ] && break
        sleep 0.1
    done
    printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' > "$HOME/.asoundrc"
fi

"$app" > "$HOME/out.log" 2>&1 &
pid=$!

for _ in $(seq 1 600); do
    kill -0 "$pid" 2>/dev/null || { echo "the program ended early:" >&2; cat "$HOME/out.log" >&2; exit 1; }
    xwininfo -root -tree 2>/dev/null | grep -q '"Gainsteer"' && break
    sleep 0.1
done

# Time for the page to come to rest after the window shows: the web process's script compiler
# and collector keep working for about half a minute (their threads end by then).
sleep "${SETTLE:-40}"

tree() {
    local todo=("$pid") out=()
    while [ ${#todo[@]} -gt 0 ]; do
        local p="${todo[0]}"
        todo=("${todo[@]:1}")
        out+=("$p")
        for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do todo+=("$c"); done
    done
    echo "${out[@]}"
}

# The program's threads that belong to the audio device: the framework's ALSA thread and the
# sound server client's threads.
deviceTicks() {
    local sum=0
    for t in /proc/"$pid"/task/*; do
        local stat
        stat="$(cat "$t"/stat 2>/dev/null)" || continue
        case "$(cat "$t"/comm 2>/dev/null)" in
            "JUCE ALSA"|threaded-ml) ;;
            *) continue ;;
        esac
        set -- ${stat##*) }
        sum=$(( sum + ${12} + ${13} ))
    done
    echo "$sum"
}

# utime + stime, and those of reaped children, in clock ticks, per process of the tree.
ticks() {
    for p in $(tree); do
        [ -r /proc/"$p"/stat ] || continue
        local stat name
        stat="$(cat /proc/"$p"/stat 2>/dev/null)" || continue
        name="$(cat /proc/"$p"/comm 2>/dev/null)" || continue
        set -- ${stat##*) }
        echo "$p $name $(( ${12} + ${13} + ${14} + ${15} ))"
    done
}

serverTicks() {
    [ -n "$server" ] || { echo 0; return; }
    set -- $(cut -d')' -f2- /proc/"$server"/stat)
    echo $(( ${12} + ${13} ))
}

before="$(ticks)"
serverBefore="$(serverTicks)"
deviceBefore="$(deviceTicks)"
start=$(date +%s.%N)
sleep "$seconds"
after="$(ticks)"
serverAfter="$(serverTicks)"
deviceAfter="$(deviceTicks)"
end=$(date +%s.%N)
hz=$(getconf CLK_TCK)

awk -v hz="$hz" -v wall="$(echo "$end - $start" | bc)" -v audio="${AUDIO:-none}" -v server="$((serverAfter - serverBefore))" \
    -v device="$((deviceAfter - deviceBefore))" '
    NR == FNR { before[$1] = $3; next }
    { used = ($3 - ($1 in before ? before[$1] : 0)) / hz; name[$2] += used; total += used }
    END {
        for (n in name) printf "%-24s %6.2f %% of one core\n", n, 100 * name[n] / wall
        printf "%-24s %6.2f %% of one core over %.0f s (audio device: %s)\n", "total", 100 * total / wall, wall, audio
        printf "%-24s %6.2f %% of one core (in the program, in the total)\n", "audio device threads", 100 * device / hz / wall
        printf "%-24s %6.2f %% of one core\n", "total without them", 100 * (total - device / hz) / wall
        if (audio == "pulse") printf "%-24s %6.2f %% of one core (not in the total)\n", "sound server", 100 * server / hz / wall
    }' <(echo "$before") <(echo "$after")
# Other work on the machine changes these figures: say how busy it was.
printf '%-24s %s\n' "screen" "${SCREEN:-xvfb}"
printf '%-24s %s\n' "load average" "$(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min)"

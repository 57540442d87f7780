#!/usr/bin/env bash
# Starts the standalone program on a virtual display, waits for its window, asks it to quit the
# way a terminal does (SIGINT, which JUCE turns into a quit request on Linux) and checks that it
# exits with 0 on its own. Usage: standalone-quits.sh <path to the standalone program>
set -u

app="$1"

if [ -z "${GAINSTEER_ON_XVFB:-}" ]; then
    home="$(mktemp -d)"
    trap 'rm -rf "$home"' EXIT
    # A private home keeps the program's settings file out of the user's.
    HOME="$home" GAINSTEER_ON_XVFB=1 xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
    exit $?
fi

"$app" > "$HOME/out.log" 2>&1 &
pid=$!

started=0
for _ in $(seq 1 600); do
    if ! kill -0 "$pid" 2>/dev/null; then
        wait "$pid"; rc=$?
        echo "the program ended before showing its window (exit code $rc)"
        cat "$HOME/out.log"
        exit 1
    fi
    if xwininfo -root -tree 2>/dev/null | grep -q '"Gainsteer"'; then
        started=1
        break
    fi
    sleep 0.1
done

if [ "$started" -ne 1 ]; then
    echo "no window named Gainsteer within 60 s"
    kill -KILL "$pid" 2>/dev/null
    exit 1
fi

kill -INT "$pid"

for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done

if kill -0 "$pid" 2>/dev/null; then
    echo "the program did not quit within 30 s of the quit request"
    kill -KILL "$pid" 2>/dev/null
    cat "$HOME/out.log"
    exit 1
fi

wait "$pid"
rc=$?
cat "$HOME/out.log"

if [ "$rc" -ne 0 ]; then
    echo "the program exited with code $rc"
    exit 1
fi

echo "started, showed its window and quit with exit code 0"

#!/usr/bin/env bash
# The plug-in binary exports the VST3 entry points and nothing else: a host or another plug-in
# with symbols of the same names must not be able to bind our calls to its code, or its calls
# to ours. The linker adds no symbols of its own to the list under our version script.
set -euo pipefail
library="$1"

exported="$(nm -D --defined-only --format=posix "$library" | awk '{ print $1 }' | sort)"
expected="$(printf '%s\n' GetPluginFactory ModuleEntry ModuleExit | sort)"

if [ "$exported" != "$expected" ]; then
    echo "unexpected exports of $library:" >&2
    diff <(echo "$expected") <(echo "$exported") >&2 || true
    exit 1
fi

#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer in their own folder and
# runs every C++ test once (the page's own tests run no C++ and stay in the main run). Only the
# system libraries' leaks at exit and the framework's undefined behaviour named in the two
# suppression files are let through.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=Release -DGAINSTEER_TESTS=ON -DGAINSTEER_ASAN=ON
cmake --build "$root/build-asan" -j "$(nproc)"
cd "$root/build-asan"
# Full stacks for every allocation, so that a leak is matched by every library on its way.
export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$root/scripts/asan-leaks.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$root/scripts/ubsan-framework.supp"
# The programs with a window start slowly under the sanitizers; they run on their own afterwards,
# so that their start-up time limits are not spent waiting for the other tests.
windowed='^(editor\.StandaloneShowsThePage|editor\.OnScreen|host\.StandaloneStartsAndQuits|host\.HostEditor|webview\.RealHelper)$'
ctest --output-on-failure -j "$(nproc)" --timeout 900 -E "^page\.|$windowed"
ctest --output-on-failure --timeout 900 -R "$windowed"

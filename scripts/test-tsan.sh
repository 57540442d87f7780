#!/usr/bin/env bash
# Builds the file player's tests with ThreadSanitizer in their own folder and runs them once.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=Release -DGAINSTEER_TESTS=ON -DGAINSTEER_TSAN=ON
cmake --build "$root/build-tsan" -j "$(nproc)" --target gainsteer_player_tests
cd "$root/build-tsan"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest -L player --output-on-failure --timeout 900

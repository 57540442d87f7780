#!/usr/bin/env bash
# Builds the file player's and the export's tests with ThreadSanitizer in their own folder and
# runs them once: the player's reading thread, and the export's reading, stage and writing threads.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=Release -DGAINSTEER_TESTS=ON -DGAINSTEER_TSAN=ON
cmake --build "$root/build-tsan" -j "$(nproc)" --target gainsteer_player_tests gainsteer_export_tests
cd "$root/build-tsan"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
ctest -L player --output-on-failure --timeout 900
# The renders with their threads; the 4 GiB file would take minutes here and has no thread of its own to test.
ctest -R "^(RenderPipeline|FileRenderer|StagedRender)\." -E "Past4GiB" --output-on-failure --timeout 900

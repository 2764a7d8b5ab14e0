#!/usr/bin/env bash
# run-regression.sh - replays the saved inputs of every fuzz target once.
#
#   tests/fuzz/run-regression.sh [BUILD-DIR]
#
# BUILD-DIR (default: build-fuzz at the top of the repository) must be
# configured with clang and -DZORVA_FUZZ=ON -DZORVA_SANITIZE=ON
# -DZORVA_TESTS=OFF; the script configures and builds it when needed. Each
# target runs every file of tests/fuzz/corpus/<target>/ and fails on the
# first crash, leak or sanitizer report. Exits non-zero when any target
# fails.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build-fuzz}"

if [ ! -f "$build/build.ninja" ]; then
    CXX="${FUZZ_CXX:-clang++}" cmake -S "$root" -B "$build" -G Ninja \
        -DZORVA_FUZZ=ON -DZORVA_SANITIZE=ON -DZORVA_TESTS=OFF >/dev/null
fi
ninja -C "$build" -j "${ZORVA_JOBS:-2}" >/dev/null

status=0
for source in "$here"/*.cpp; do
    name="$(basename "$source" .cpp)"
    corpus="$here/corpus/$name"
    count=$(find "$corpus" -type f | wc -l)
    if [ "$count" -eq 0 ]; then
        echo "fuzz regression: $name has no saved inputs" >&2
        status=1
        continue
    fi
    if "$build/tests/fuzz/$name" -runs=0 "$corpus" >"$build/$name-regression.log" 2>&1; then
        echo "fuzz regression: $name passed ($count inputs)"
    else
        echo "fuzz regression: $name FAILED, see $build/$name-regression.log" >&2
        tail -n 30 "$build/$name-regression.log" >&2
        status=1
    fi
done
exit $status

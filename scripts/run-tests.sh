#!/bin/sh
# Installs what is missing, builds and runs every test with ctest.
#   (no argument)  the normal build, in build/
#   --sanitize     every test under AddressSanitizer and UndefinedBehaviorSanitizer, in
#                  build-asan/, then the device link's tests under ThreadSanitizer, in
#                  build-tsan/. Any sanitizer report fails the run.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests

jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1

build_and_test() {
    dir=$1
    shift
    cmake -S . -B "$dir" "$@"
    cmake --build "$dir" -j "$jobs"
    (cd "$dir" && ctest -j "$jobs")
}

case "${1:-}" in
    "")
        build_and_test build
        ;;
    --sanitize)
        export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_init_order=1"
        export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
        export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
        build_and_test build-asan -DTARVEX_SANITIZER=address
        build_and_test build-tsan -DTARVEX_SANITIZER=thread -DTARVEX_LINK_ONLY=ON
        ;;
    *)
        echo "usage: $0 [--sanitize]" >&2
        exit 2
        ;;
esac

#!/usr/bin/env bash
# Builds with clang under AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer into ./build-sanitize (or $QUAYSTONE_SANITIZE_BUILD_DIR)
# and runs every test in the test environment. Slow; not part of CI.
# Extra arguments go to ctest (e.g. -R Name).
set -euo pipefail
cd "$(dirname "$0")/.."

# clang, its sanitizer runtimes, and llvm-symbolizer for readable reports.
./scripts/install-deps.sh clang libclang-rt-14-dev llvm

build_dir="${QUAYSTONE_SANITIZE_BUILD_DIR:-build-sanitize}"
sanitize_flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

# Qt is built without frame pointers: unwind with DWARF so leak stacks are
# whole and the suppressions match on Qt's own frames. Set before the build,
# which runs the sanitized icon renderer.
export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer)}"

# The compiler and flags go into the cache here; build.sh's own configure
# keeps them. ccache comes in through the project's CMake set-up.
cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$sanitize_flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitize_flags" \
  -DCMAKE_SHARED_LINKER_FLAGS="$sanitize_flags" \
  -DCMAKE_MODULE_LINKER_FLAGS="$sanitize_flags" >/dev/null
QUAYSTONE_BUILD_DIR="$build_dir" QUAYSTONE_BUILD_TYPE=Debug ./scripts/build.sh

# As many tests at once as build jobs.
exec ./scripts/test-env.sh ctest --test-dir "$build_dir" --output-on-failure -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "$@"

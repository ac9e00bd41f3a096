#!/usr/bin/env bash
# Checks that no source folder includes one above it, installs what the tests
# need, then runs every test: the C++ unit tests, the same tests built with
# AddressSanitizer and UBSan, and the Python tests against the installed module
# (twice: as shipped, and with the column and batch routes switched off).
set -euo pipefail
cd "$(dirname "$0")/.."

# No folder may include a header of a folder above it; cheap, so it runs first.
python3 scripts/check_layers.py

missing=()
dpkg -s libgtest-dev >/dev/null 2>&1 || missing+=(libgtest-dev)
command -v ccache >/dev/null 2>&1 || missing+=(ccache)
command -v ninja >/dev/null 2>&1 || missing+=(ninja-build)
if ((${#missing[@]})); then
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
# numpy writes the matrices of the vec_build tests.
python3 -m pip install --quiet pytest numpy scikit-build-core

jobs=$(nproc)
export CMAKE_CXX_COMPILER_LAUNCHER=ccache

build_and_test() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DKELVRA_TESTS=ON "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

# The release build that pip installs also builds the C++ tests, so the core
# library is compiled once for both.
python3 -m pip install --quiet --no-build-isolation -C cmake.define.KELVRA_TESTS=ON .
ctest --test-dir build/wheel --output-on-failure -j "$jobs"

ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build_and_test build/sanitize -DCMAKE_BUILD_TYPE=Debug -DKELVRA_SANITIZE=ON

(cd tests/python && python3 -m pytest -q .)

# Once more with the column, batch and set-at-a-time routes switched off: the
# row-at-a-time routes they stand in for must give the same answers.
(cd tests/python && KELVRA_DISABLE_COLUMN_SCAN=1 KELVRA_DISABLE_BATCH_SET=1 KELVRA_DISABLE_LEFT_JOIN=1 \
  KELVRA_DISABLE_SEMI_JOIN=1 KELVRA_DISABLE_PAIR_JOIN=1 KELVRA_DISABLE_WALK_COUNTS=1 KELVRA_DISABLE_NODE_SETS=1 \
  KELVRA_DISABLE_INDEX_FOLD=1 KELVRA_DISABLE_EXISTS_PIN=1 KELVRA_DISABLE_BUNDLE_SWEEP=1 KELVRA_DISABLE_TYPED_TOPK=1 \
  python3 -m pytest -q .)

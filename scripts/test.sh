#!/usr/bin/env bash
# Builds everything and runs every test three ways:
#   build       Release with g++, all tests through ctest (the benchmarks are built too)
#   build-asan  AddressSanitizer and UndefinedBehaviorSanitizer with clang, all tests
#   build-tsan  ThreadSanitizer with g++, the worker-pool tests of the engine
# so that every target is built by both compilers.
# (KORVO_BUILD_DIR=name uses name, name-asan and name-tsan instead;
# KORVO_JOBS=n builds and runs ctest n jobs at a time instead of one per
# processor.)
# Exits non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")/.."

# korvo_jobs
source scripts/jobs.sh
jobs=$(korvo_jobs) || exit 1
bash scripts/install-deps.sh || exit 1
plain=${KORVO_BUILD_DIR:-build}
# Sanitizer builds: light optimisation and line tables keep them quick to
# build while reports still name files and lines.
sanitizer_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
                 "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" -DKORVO_TESTS=ON -DKORVO_BENCH=OFF)
gcc=(-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++)
clang=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
asan=$plain-asan
tsan=$plain-tsan
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
passed=0
skipped=0
failed=0
status=0
# summarize_ctest and count_ctest
source scripts/ctest_summary.sh

configure() {  # configure <dir> <cmake options...>
  local dir=$1
  shift
  local log=$logs/cmake-$(basename "$dir").log
  # When a folder's compiler changes, CMake starts it afresh and forgets the
  # options it was given along with the new compiler: a folder configured
  # with another compiler is cleared first.
  local want had
  want=$(printf '%s\n' "$@" | sed -n 's/^-DCMAKE_CXX_COMPILER=//p')
  had=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt" 2>/dev/null)
  if [[ -n $want && -n $had && $(command -v "$had") != "$(command -v "$want")" ]]; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
  cmake -S . -B "$dir" -G Ninja "$@" >"$log" 2>&1 || { cat "$log"; return 1; }
}

build() {  # build <dir> [targets...]: ninja's lines are shown only when it fails
  local dir=$1
  shift
  local log=$logs/ninja-$(basename "$dir").log
  ninja -C "$dir" -j"$jobs" "$@" >"$log" 2>&1 || { cat "$log"; return 1; }
}

run_ctest() {  # run_ctest <dir> <name>
  echo "== $2: ctest"
  local log=$logs/ctest-$(basename "$1").log
  ctest --test-dir "$1" -j"$jobs" --output-on-failure --timeout 300 >"$log" 2>&1
  local rc=$?
  summarize_ctest "$log"
  count_ctest "$log"
  return $rc
}

echo "== Release build"
if configure "$plain" "${gcc[@]}" -DCMAKE_BUILD_TYPE=Release -DKORVO_TESTS=ON -DKORVO_BENCH=ON -DKORVO_SANITIZE= &&
    build "$plain"; then
  run_ctest "$plain" "Release" || status=1
else
  echo "Release build failed"; status=1; failed=$((failed + 1))
fi

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
if configure "$asan" "${clang[@]}" "${sanitizer_flags[@]}" -DKORVO_SANITIZE=address,undefined &&
    build "$asan"; then
  run_ctest "$asan" "ASan+UBSan" || status=1
else
  echo "Sanitizer build failed"; status=1; failed=$((failed + 1))
fi

echo "== ThreadSanitizer build: worker-pool tests"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
filter='*WorkerPool*:*Pool*'
if ! configure "$tsan" "${gcc[@]}" "${sanitizer_flags[@]}" -DKORVO_SANITIZE=thread; then
  echo "ThreadSanitizer configure failed"; status=1; failed=$((failed + 1))
elif ! grep -q "^korvo_tests_engine:" <<<"$(ninja -C "$tsan" -t targets all 2>/dev/null)"; then
  echo "no engine tests yet: skipped"
elif ! build "$tsan" korvo_tests_engine; then
  echo "ThreadSanitizer build failed"; status=1; failed=$((failed + 1))
else
  tests=$tsan/tests/korvo_tests_engine
  if ! grep -q "^  " <<<"$("$tests" --gtest_list_tests --gtest_filter="$filter" 2>&1)"; then
    echo "no worker-pool tests yet: skipped"
  elif "$tests" --gtest_filter="$filter" >"$logs/tsan.log" 2>&1; then
    grep -E "^\[(==========|  PASSED  |  SKIPPED )\]" "$logs/tsan.log"
    n=$(sed -nE 's/^\[  PASSED  \] ([0-9]+) tests?\..*/\1/p' "$logs/tsan.log")
    passed=$((passed + ${n:-0}))
    n=$(sed -nE 's/^\[  SKIPPED \] ([0-9]+) tests?, listed below:.*/\1/p' "$logs/tsan.log")
    skipped=$((skipped + ${n:-0}))
  else
    cat "$logs/tsan.log"
    status=1
    n=$(sed -nE 's/^\[  FAILED  \] ([0-9]+) tests?, listed below:.*/\1/p' "$logs/tsan.log")
    failed=$((failed + ${n:-1}))
  fi
fi

echo "== Summary"
echo "tests: $passed passed, $skipped skipped, $failed failed"
exit $status

#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang and runs them.
#
#   scripts/fuzz.sh                  every target, 60 seconds each
#   scripts/fuzz.sh TARGET [SECONDS] one target (bitmap_file, render_wave, ...)
#   scripts/fuzz.sh all SECONDS      every target, SECONDS each
#   scripts/fuzz.sh list             the target names
#
# KORVO_FUZZ_BUILD names the build folder (default build-fuzz); the corpora
# grow in <build>/corpus/<target>, seeded from <build>/seeds/<target>, and a
# crashing input lands in <build>/findings/<target>/. Copy such an input into
# fuzz/regressions/<target>/ once the fault is fixed: the ordinary test run
# (korvo_tests_fuzz_replay) replays it from then on. Extra libFuzzer options
# can be given in KORVO_FUZZ_OPTIONS (for example "-runs=1000000").
set -euo pipefail
cd "$(dirname "$0")/.."

build=${KORVO_FUZZ_BUILD:-build-fuzz}
jobs=${KORVO_FUZZ_JOBS:-4}
target=${1:-all}
seconds=${2:-60}

readers=(resource_container pipl string_table version_resource bitmap_resource elf_section png_file bitmap_file media_file_ref
         document_keyframe document_slot document_keyframe_list document_module document_shape document_filter
         document_filter_list document_track document_track_list document_face document_face_set document_file_ref)
renders=(render_sphere render_cylinder render_page_turn render_ripple render_bulge render_wave
         render_brightness_contrast render_chroma render_dve render_cube)
if [[ $target == list ]]; then
  printf '%s\n' "${readers[@]}" "${renders[@]}"
  exit 0
fi

# clang and its fuzzer runtime are Debian packages.
if ! command -v clang++ >/dev/null || ! clang++ -fsanitize=fuzzer -x c++ - -o /dev/null >/dev/null 2>&1 \
     <<<'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }'; then
  echo "installing clang and its runtime" >&2
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo=sudo
  $sudo apt-get install -y clang || exit 1
  version=$(clang++ --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -1)
  $sudo apt-get install -y "libclang-rt-${version}-dev" 2>/dev/null || true
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g -DNDEBUG" \
  -DKORVO_FUZZ=ON -DKORVO_TESTS=OFF -DKORVO_BENCH=OFF "${launcher[@]}" >/dev/null
ninja -C "$build" -j "$jobs" korvo_fuzz

# Seeds: what the seed program writes, and a small library with a resource
# section for the ELF reader.
seeds=$build/seeds
rm -rf "$seeds"
"$build/fuzz/korvo-fuzz-seeds" "$seeds"
mkdir -p "$seeds/elf_section"
printf '%s\n' '__attribute__((section("korvo_rsrc"), used)) const char seed_resources[] = "KRSC\1\0\0\0";' \
  'int korvo_seed(void) { return 1; }' | clang -x c -shared -fPIC -O1 -o "$seeds/elf_section/small.so" -

run_one() {
  local name=$1 corpus=$build/corpus/$1 findings=$build/findings/$1/ dict=fuzz/dictionaries/$1.dict
  local extra=()
  [[ -f $dict ]] && extra+=(-dict="$dict")
  mkdir -p "$corpus" "$findings"
  echo "== $name: $seconds s" >&2
  # shellcheck disable=SC2086
  "$build/fuzz/fuzz_$name" "$corpus" "$seeds/$name" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$findings" -timeout=10 -rss_limit_mb=2048 "${extra[@]}" ${KORVO_FUZZ_OPTIONS:-} \
    2>&1 | tee "$build/findings/$name.log" | grep -E '^#[0-9]+[[:space:]]+(DONE|INITED)|^stat::|==[0-9]+==ERROR|^SUMMARY' >&2 || true
}

if [[ $target == all ]]; then
  for name in "${readers[@]}" "${renders[@]}"; do run_one "$name"; done
else
  run_one "$target"
fi

#!/usr/bin/env bash
# Builds the plug-ins and korvo-host (Release), makes a test card and renders
# it through every built plug-in with its default parameters:
# out/sample.png and out/<deliverable>.png. (KORVO_BUILD_DIR=name builds in
# name instead of build; KORVO_JOBS=n builds n jobs at a time instead of one
# per processor.)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${KORVO_BUILD_DIR:-build}
# korvo_jobs
source scripts/jobs.sh
jobs=$(korvo_jobs)

bash scripts/install-deps.sh
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVO_SANITIZE= >/dev/null
# Only the host and the plug-ins (the tests are scripts/test.sh's).
mapfile -t plugins < <(ninja -C "$dir" -t targets all | sed -nE 's|^(plugins/[^/:]+\.so):.*|\1|p')
ninja -C "$dir" -j"$jobs" korvo-host "${plugins[@]}"

host=$dir/host/korvo-host
mkdir -p out
"$host" sample out/sample.png
echo "made out/sample.png"
failures=0
shopt -s nullglob
for plugin in "$dir"/plugins/*.so; do
  name=$(basename "$plugin" .so)
  if "$host" render "$plugin" --input out/sample.png --output "out/$name.png"; then
    echo "rendered out/$name.png"
  else
    echo "FAILED: $name"
    failures=$((failures + 1))
  fi
done
# The DVE once more with its plane moved, turned, bordered, shadowed and lit.
if [[ -f "$dir/plugins/KorvoFXDVE.so" ]]; then
  if "$host" render "$dir/plugins/KorvoFXDVE.so" --input out/sample.png --output out/KorvoFXDVE_turned.png \
      --param "X Scale=60" --param "Tumble=20" --param "Spin=25" --param "Border Width=8" \
      --param "Border Color=#FFCC00" --param "Shadow Distance=30" --param "Diffuse Light=100"; then
    echo "rendered out/KorvoFXDVE_turned.png"
  else
    echo "FAILED: KorvoFXDVE (turned)"
    failures=$((failures + 1))
  fi
fi
if ((failures)); then
  echo "$failures plug-in(s) failed"
  exit 1
fi

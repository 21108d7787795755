#!/usr/bin/env bash
# The real window at several library sizes (window_bench.mjs says what it
# measures): builds the test build of the program and the benchmark's helper,
# then drives the window through WebKitWebDriver under its own Xvfb.
# Usage: bench/window_bench.sh [sizes...] [--changes N] [--launches N] [--json FILE]
#   sizes default to 1000 10000 100000; the empty library is always measured
#   first, as the launch floor.
# Environment: ORVIK_WINDOW_BENCH_BUILD (build folder, default build/window-bench),
#   ORVIK_BUILD_JOBS (parallel build jobs, default 4).
set -euo pipefail
cd "$(dirname "$0")/.."

sizes=()
options=()
while [ $# -gt 0 ]; do
  case "$1" in
    [0-9]*) sizes+=("$1") ;;
    --*) options+=("$1" "${2:?$1 needs a value}"); shift ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 10000 100000)

for tool in Xvfb WebKitWebDriver node cmake ninja; do
  command -v "$tool" >/dev/null || { echo "window benchmark: $tool is missing (./scripts/deps.sh --test installs it)" >&2; exit 1; }
done

build=${ORVIK_WINDOW_BENCH_BUILD:-build/window-bench}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
[ -d ui/node_modules ] || (cd ui && npm ci --no-audit --no-fund)
# The test build: WebDriver may drive its window, and it has the main-loop probe.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIK_TEST_BUILD=ON -DORVIK_BENCH=ON \
  "${launcher[@]}" >/dev/null
cmake --build "$build" -j "${ORVIK_BUILD_JOBS:-4}" --target orvik orvik_window_bench_tool

sizes_list=$(IFS=,; echo "${sizes[*]}")
exec node bench/window_bench.mjs --program "$build/src/app/orvik" --tool "$build/bench/orvik_window_bench_tool" \
  --sizes "$sizes_list" "${options[@]}"

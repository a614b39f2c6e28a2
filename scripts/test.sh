#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test: in a normal build (warnings as errors, then an
# install check; the folder and options scripts/run.sh builds with, so what it built is reused),
# under AddressSanitizer and UndefinedBehaviorSanitizer, and under ThreadSanitizer; then builds
# the libFuzzer targets with clang and runs each for a bounded time.
# JORVALEN_JOBS caps the parallel jobs (default: every core); JORVALEN_FUZZ_SECONDS sets how long
# each fuzz target runs (default 60).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${JORVALEN_JOBS:-$(nproc)}"
export JORVALEN_JOBS="$jobs"
fuzz_seconds="${JORVALEN_FUZZ_SECONDS:-60}"
bash "$root/scripts/setup.sh"

step() { printf '\n==== %s (%ss)\n' "$1" "$SECONDS"; }

step "normal build and tests"
bash "$root/scripts/build.sh" "$root/build" -DJORVALEN_WERROR=ON
ctest --test-dir "$root/build" --output-on-failure --parallel "$jobs"

step "install puts the programs side by side"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$root/build" --prefix "$prefix" >/dev/null
for program in JorvalenRankerCLI jorvalen-dictionary jorvalen-engine jorvalen-vocabulary jorvalen-settings; do
  [ -x "$prefix/bin/$program" ] || { echo "install: $program missing from $prefix/bin" >&2; exit 1; }
done
for program in jorvalen-dictionary-fake jorvalen-test-model; do
  if [ -e "$prefix/bin/$program" ]; then
    echo "install: the test-only $program was installed" >&2
    exit 1
  fi
done
echo "installed: $(ls "$prefix/bin" | tr '\n' ' ')"

# The instrumented builds keep only line tables of debug information: enough for the sanitizers'
# stacks, and their builds are much quicker.
instrumented=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DJORVALEN_BENCH=OFF)

step "AddressSanitizer and UndefinedBehaviorSanitizer"
bash "$root/scripts/build.sh" "$root/build-sanitize" -DJORVALEN_WERROR=ON -DJORVALEN_SANITIZE=ON "${instrumented[@]}"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build-sanitize" --output-on-failure --parallel "$jobs"

# The thread checker runs the areas where threads meet; the pure rule sets of autocorrect and
# emoji and the source-layout checks have nothing for it.
step "ThreadSanitizer"
tsan_areas="dictionary;engine;filters;generation;host-driver;native;platform;ranker-cli;ranking;settings"
bash "$root/scripts/build.sh" "$root/build-tsan" -DJORVALEN_WERROR=ON -DJORVALEN_TSAN=ON "${instrumented[@]}" \
  "-DJORVALEN_TEST_AREAS=$tsan_areas"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir "$root/build-tsan" --output-on-failure --parallel "$jobs"

step "fuzz targets (clang, ${fuzz_seconds}s each)"
fuzz="$root/build-fuzz"
generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
if [ ! -f "$fuzz/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$fuzz" "${generator[@]}" -DCMAKE_CXX_COMPILER=clang++ "${instrumented[@]}" \
    -DJORVALEN_FUZZ=ON -DBUILD_TESTING=OFF
else
  cmake -S "$root" -B "$fuzz" >/dev/null
fi
# fuzzers.txt: one line per target recorded by jorvalen_add_fuzzer: name, binary, seed folder.
names=()
binaries=()
seed_folders=()
while IFS=$'\t' read -r name binary seeds; do
  [ -n "$name" ] || continue
  names+=("$name")
  binaries+=("$binary")
  seed_folders+=("$seeds")
done <"$fuzz/fuzzers.txt"
if [ "${#names[@]}" -eq 0 ]; then
  echo "no fuzz target recorded" >&2
  exit 1
fi
cmake --build "$fuzz" --parallel "$jobs" --target "${names[@]}"

# Each target fuzzes a fresh copy of its seeds, all at once; a crash input lands in artifacts/.
rm -rf "$fuzz/corpus" "$fuzz/logs"
mkdir -p "$fuzz/corpus" "$fuzz/logs" "$fuzz/artifacts"
pids=()
for i in "${!names[@]}"; do
  corpus="$fuzz/corpus/${names[$i]}"
  mkdir -p "$corpus"
  cp -R "${seed_folders[$i]}/." "$corpus/"
  "${binaries[$i]}" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$fuzz/artifacts/${names[$i]}-" "$corpus" >"$fuzz/logs/${names[$i]}.log" 2>&1 &
  pids+=("$!")
done
failed=0
for i in "${!names[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz ${names[$i]}: $(grep -Eo 'Done [0-9]+ runs in [0-9]+ second\(s\)' "$fuzz/logs/${names[$i]}.log" | tail -n 1)"
  else
    echo "fuzz ${names[$i]} FAILED:" >&2
    tail -n 60 "$fuzz/logs/${names[$i]}.log" >&2
    failed=1
  fi
done
[ "$failed" -eq 0 ]
step "all passed"

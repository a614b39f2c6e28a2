#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test: in a normal build (warnings as errors, then an
# install check; the folder and options scripts/run.sh builds with, so what it built is reused),
# under AddressSanitizer and UndefinedBehaviorSanitizer, and under ThreadSanitizer; beside those
# it builds the libFuzzer targets with clang and runs each for a bounded time (scripts/fuzz.sh).
# JORVALEN_JOBS caps the parallel jobs (default: every core); JORVALEN_FUZZ_SECONDS sets how long
# each fuzz target runs (default 60).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${JORVALEN_JOBS:-$(nproc)}"
export JORVALEN_JOBS="$jobs"
fuzz_seconds="${JORVALEN_FUZZ_SECONDS:-60}"
bash "$root/scripts/setup.sh"

step() { printf '\n==== %s (%ss)\n' "$1" "$SECONDS"; }
# Every build here runs every test area it can: an area list left in a folder's cache by a hand
# configure is emptied, and the build says which areas it runs and which it leaves out, and why.
all_areas=(-DJORVALEN_TEST_AREAS=)
areas() { cat "$1/test-areas.txt"; }
# After each ctest step: the tests it skipped, each with its reason.
skips() { bash "$root/scripts/skipped-tests.sh" "$1"; }

step "normal build and tests"
bash "$root/scripts/build.sh" "$root/build" -DJORVALEN_WERROR=ON "${all_areas[@]}"
areas "$root/build"
# Each test file compiled on its own (syntax only), which the unity batches never do, so a missing
# include shows. About 400 processor-seconds: it runs beside the steps below at a lower priority
# and on a quarter of the processors, so the sanitizer builds keep the rest, and its outcome is
# told at the end.
alone_log="$root/build/test-files-alone.log"
alone_jobs=$(( jobs > 4 ? jobs / 4 : 1 ))
setsid nice -n 10 cmake --build "$root/build" --parallel "$alone_jobs" --target test-files-alone >"$alone_log" 2>&1 &
alone_pid=$!
trap 'kill -- "-$alone_pid" 2>/dev/null || true' EXIT
ctest --test-dir "$root/build" --output-on-failure --parallel "$jobs"
skips "$root/build"

# The fuzz targets build and run beside the sanitizer steps, at a lower priority, so they take the
# processors those leave idle (links, test tails); their outcome is told at the end.
mkdir -p "$root/build-fuzz"
fuzz_log="$root/build-fuzz/fuzz.log"
setsid nice -n 10 bash "$root/scripts/fuzz.sh" >"$fuzz_log" 2>&1 &
fuzz_pid=$!

step "install puts the programs side by side"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"; kill -- "-$fuzz_pid" "-$alone_pid" 2>/dev/null || true' EXIT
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
# stacks, and their builds are much quicker. (At -O1 AddressSanitizer's build takes a third less,
# but its tests run half as long again.)
instrumented=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DJORVALEN_BENCH=OFF)

step "AddressSanitizer and UndefinedBehaviorSanitizer"
bash "$root/scripts/build.sh" "$root/build-sanitize" -DJORVALEN_WERROR=ON -DJORVALEN_SANITIZE=ON "${instrumented[@]}" \
  "${all_areas[@]}"
areas "$root/build-sanitize"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build-sanitize" --output-on-failure --parallel "$jobs"
skips "$root/build-sanitize"

# The thread checker builds every test area but the ones tests/CMakeLists.txt names as left out
# for it; the single tests it leaves to the other builds skip themselves there, with their reason.
# Its suppressions (ICU and llama.cpp run uninstrumented) are compiled into every instrumented
# program from scripts/tsan-suppressions.txt.
step "ThreadSanitizer"
bash "$root/scripts/build.sh" "$root/build-tsan" -DJORVALEN_WERROR=ON -DJORVALEN_TSAN=ON "${instrumented[@]}" \
  "${all_areas[@]}"
areas "$root/build-tsan"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
  ctest --test-dir "$root/build-tsan" --output-on-failure --parallel "$jobs"
skips "$root/build-tsan"

step "each test file on its own (run beside the steps above)"
if wait "$alone_pid"; then
  tail -n 1 "$alone_log"
else
  grep -v '^\[' "$alone_log" | tail -n 200 >&2
  exit 1
fi

step "fuzz targets (clang, ${fuzz_seconds}s each, run beside the steps above)"
if wait "$fuzz_pid"; then
  cat "$fuzz_log"
else
  tail -n 200 "$fuzz_log" >&2
  exit 1
fi
step "all passed"

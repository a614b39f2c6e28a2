#!/usr/bin/env bash
# Builds every libFuzzer target with clang (AddressSanitizer and UndefinedBehaviorSanitizer) and
# runs each on a fresh copy of its seeds for a bounded time, all at once; a crash input lands in
# build-fuzz/artifacts/. JORVALEN_FUZZ_SECONDS sets the time (default 60), JORVALEN_JOBS the build's
# parallel jobs. scripts/test.sh runs it beside its other steps.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${JORVALEN_JOBS:-$(nproc)}"
fuzz_seconds="${JORVALEN_FUZZ_SECONDS:-60}"
# Line tables only, as the other instrumented builds.
instrumented=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DJORVALEN_BENCH=OFF)
# A target's time limit per input is generous: the targets share the machine with other builds.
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
  "${binaries[$i]}" -max_total_time="$fuzz_seconds" -timeout=60 -rss_limit_mb=2048 \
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

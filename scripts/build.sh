#!/usr/bin/env bash
# Configures and builds one build folder: build.sh [folder] [extra cmake options...]
# JORVALEN_JOBS caps the parallel jobs (default: every core); JORVALEN_TARGETS (names separated by
# blanks) builds only those targets and what they need instead of everything.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${1:-$root/build}"
shift || true
generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
if [ ! -f "$dir/CMakeCache.txt" ]; then
  echo "build: configuring $dir"
  cmake -S "$root" -B "$dir" "${generator[@]}" "$@"
else
  cmake -S "$root" -B "$dir" "$@" >/dev/null
fi
targets=()
for target in ${JORVALEN_TARGETS:-}; do targets+=(--target "$target"); done
echo "build: building ${JORVALEN_TARGETS:-everything} in $dir"
cmake --build "$dir" --parallel "${JORVALEN_JOBS:-$(nproc)}" "${targets[@]}"

#!/usr/bin/env bash
# Sets up the machine, builds Jorvalen, and runs the main job.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build"
if [ -x "$root/build/bin/JorvalenRankerCLI" ]; then
  "$root/build/bin/JorvalenRankerCLI" < "$root/scripts/sample-session.jsonl"
else
  echo "built: $(ls "$root/build/bin" 2>/dev/null | tr '\n' ' ')"
fi

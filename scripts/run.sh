#!/usr/bin/env bash
# Sets up the machine, builds Jorvalen (with the generated test model), and runs the main job:
# the host driver searches suggestions for a few typed texts through the ranker program, the
# engine and the vocabulary helper, and prints them; the JSON lines go to the file it names.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build"
if [ -x "$root/build/bin/jorvalen-host-driver" ]; then
  "$root/build/bin/jorvalen-host-driver" --transcript "$root/build/host-driver-transcript.txt" "$@"
elif [ -x "$root/build/bin/JorvalenRankerCLI" ]; then
  # Without the model library only the ranker program is built: replay its sample session.
  "$root/build/bin/JorvalenRankerCLI" < "$root/scripts/sample-session.jsonl"
else
  echo "built: $(ls "$root/build/bin" 2>/dev/null | tr '\n' ' ')"
fi

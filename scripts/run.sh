#!/usr/bin/env bash
# Sets up the machine, builds what the main job runs (the programs, the host driver and the
# generated test model; no test or benchmark), and runs it: the host driver searches suggestions
# for a few typed texts through the ranker program, the engine and the vocabulary helper, and
# prints them (the JSON lines go to the file it names), then types one text live through the
# completion engine. Arguments go to the driver instead (typed texts, --model FILE, --live TEXT,
# --help). The build folder is the one scripts/test.sh uses, with the same options, so the tests
# build only what this left out.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
JORVALEN_TARGETS="JorvalenRankerCLI jorvalen-dictionary jorvalen-settings" \
  bash "$root/scripts/build.sh" "$root/build" -DJORVALEN_WERROR=ON
# The model helpers and the driver exist only where the build found the llama.cpp library.
if cmake --build "$root/build" --target help | grep -q '^jorvalen-host-driver:'; then
  JORVALEN_TARGETS="jorvalen-engine jorvalen-vocabulary jorvalen-host-driver" \
    bash "$root/scripts/build.sh" "$root/build"
fi
driver="$root/build/bin/jorvalen-host-driver"
echo "run: the main job"
if [ -x "$driver" ] && [ "$#" -eq 0 ]; then
  # The whole searches of the sample texts, then the same model typed live, keystroke by keystroke.
  "$driver" --transcript "$root/build/host-driver-transcript.txt"
  echo
  "$driver" --live "We can walk to the"
elif [ -x "$driver" ]; then
  "$driver" --transcript "$root/build/host-driver-transcript.txt" "$@"
elif [ -x "$root/build/bin/JorvalenRankerCLI" ]; then
  # Without the model library only the ranker program is built: replay its sample session.
  "$root/build/bin/JorvalenRankerCLI" < "$root/scripts/sample-session.jsonl"
else
  echo "built: $(ls "$root/build/bin" 2>/dev/null | tr '\n' ' ')"
fi

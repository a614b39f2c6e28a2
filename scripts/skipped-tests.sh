#!/usr/bin/env bash
# Lists every test the last ctest run in a build folder skipped, with its reason: skipped-tests.sh
# <build folder>. ctest prints a skipped test as a bare "***Skipped"; the reason is in the test's
# output, which only Testing/Temporary/LastTest.log keeps (GoogleTest writes "<file>:<line>:
# Skipped", the reason, then "[  SKIPPED ] <test>").
set -euo pipefail
log="${1:?usage: skipped-tests.sh <build folder>}/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
awk '
  /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); next }
  /: Skipped$/ { reading = 1; reason = ""; next }
  reading && /^\[  SKIPPED \]/ {
    reading = 0
    if (count++ == 0) print "skipped tests and why:"
    printf "  %s: %s\n", name, (reason == "" ? "(no reason given)" : reason)
    next
  }
  reading && NF > 0 { reason = (reason == "" ? $0 : reason " " $0) }
  END { if (count > 0) printf "%d skipped\n", count }
' "$log"

#!/bin/sh
# Compiler launcher of the target test-files-alone: runs the compile command it is given, which
# only checks syntax (-fsyntax-only writes no object, though it writes the header dependencies),
# then leaves an empty file where the object would be, so the build sees the file as checked and
# checks it again only when it or a header it includes changes.
set -e
"$@"
previous=""
object=""
for argument in "$@"; do
  if [ "$previous" = "-o" ]; then object="$argument"; fi
  previous="$argument"
done
if [ -n "$object" ]; then : >"$object"; fi

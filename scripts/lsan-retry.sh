#!/usr/bin/env bash
# Runs a test program of the sanitizer build, once more when only the leak checker itself failed.
# At exit the leak checker stops every thread with a tracer thread, which sometimes faults while
# the GL driver's threads wind down ("Tracer caught signal 11 ... LeakSanitizer has encountered a
# fatal error"): that says nothing of the program. Any other failure, a reported leak included,
# stands. The test build sets this as its programs' launcher.
#   scripts/lsan-retry.sh PROGRAM [ARGS ...]
set -uo pipefail
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2; do
  "$@" >"$out" 2>"$err"
  status=$?
  if [ "$status" -eq 0 ] || ! grep -q "LeakSanitizer has encountered a fatal error" "$err" ||
    [ "$attempt" -eq 2 ]; then
    break
  fi
  echo "lsan-retry: the leak checker's tracer failed at exit; running once more" >&2
done
cat "$out"
cat "$err" >&2
exit "$status"

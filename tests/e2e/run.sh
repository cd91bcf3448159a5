#!/usr/bin/env bash
# End-to-end tests of the real binary in tmux: every e2e.py and *_e2e.py script in this folder.
# Usage: run.sh PATH/TO/korvalin [TEST-NAME...]
# The last line is the total "N passed, N failed" (", N skipped" when tests could not run here);
# the exit status is 1 when anything failed.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
if [ "$#" -lt 1 ]; then
  echo "usage: $0 PATH/TO/korvalin [TEST-NAME...]" >&2
  exit 2
fi

passed=0
failed=0
skipped=0
status=0
for script in "$here"/e2e.py "$here"/*_e2e.py; do
  [ -f "$script" ] || continue
  echo "== $(basename "$script")"
  log="$(mktemp)"
  python3 "$script" "$@" | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  last="$(tail -n 1 "$log")"
  rm -f "$log"
  if [[ "$last" =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed(,\ ([0-9]+)\ skipped)?$ ]]; then
    passed=$((passed + BASH_REMATCH[1]))
    failed=$((failed + BASH_REMATCH[2]))
    skipped=$((skipped + ${BASH_REMATCH[4]:-0}))
  else
    echo "FAIL $(basename "$script") gave no summary"
    failed=$((failed + 1))
    status=1
  fi
done
if [ "$skipped" -gt 0 ]; then
  echo "$passed passed, $failed failed, $skipped skipped"
else
  echo "$passed passed, $failed failed"
fi
exit "$status"

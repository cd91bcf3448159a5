#!/usr/bin/env bash
# End-to-end tests of the real binary in tmux. Usage: run.sh PATH/TO/korvalin [TEST-NAME...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exec python3 "$here/e2e.py" "$@"

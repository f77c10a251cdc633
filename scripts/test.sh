#!/usr/bin/env bash
# Builds everything and runs every test: each stage is a script in test.d/,
# run in name order; the first failing stage fails the whole run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export CADMERE_ROOT="$root"
status=0
for stage in "$root"/scripts/test.d/*.sh; do
  echo "=== $(basename "$stage")"
  if ! bash "$stage"; then
    echo "=== FAILED: $(basename "$stage")"
    status=1
  fi
done
exit $status

#!/usr/bin/env bash
# Cold start of the shipped `vlhost version` against a static C program that
# prints one line, timed by hyperfine. Target: vlhost within 2x.
# Usage: bench/vlhost_start.sh [build dir]   (after a build; needs hyperfine)
set -euo pipefail
build="${1:-build}"
vlhost="$build/vlhost-release-amd64/host-agent/vlhost"
[ -x "$vlhost" ] || vlhost="$build/host-agent/vlhost"
line="$build/bench/print_line_static"
json="$(mktemp)"
trap 'rm -f "$json"' EXIT
hyperfine -N --warmup 50 --runs 1000 --export-json "$json" "$line" "$vlhost version"
python3 - "$json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
c, v = r[0]["mean"], r[1]["mean"]
print(f"vlhost version: {v*1e6:.0f} us, static C: {c*1e6:.0f} us, ratio {v/c:.2f} (target <= 2)")
PY

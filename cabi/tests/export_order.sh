#!/usr/bin/env bash
# Checks that the archive defines exactly the entry points the header declares,
# in the header's order. Usage: export_order.sh NM ARCHIVE HEADER
set -euo pipefail
nm_bin="$1" archive="$2" header="$3"

expected="$(grep -oE '\bvl_[a-z_]+\(' "$header" | tr -d '(')"
# -p keeps the symbol-table order; defined global text symbols only
actual="$("$nm_bin" -p --defined-only "$archive" | awk '$2 == "T" && $3 ~ /^vl_/ {print $3}')"

if [ "$expected" != "$actual" ]; then
  echo "exported entry points differ from the header"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
echo "$(echo "$actual" | wc -l) entry points in order"

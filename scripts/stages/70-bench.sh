#!/usr/bin/env bash
# The whole-run benchmark on small sizes, so that it keeps working: every run it makes must
# report "All Done". Full-size figures come from running bench/data_path.py by hand.
set -euo pipefail
cd "$(dirname "$0")/../.."

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
cmake --build build -j2 --target sheetrun
HOME="$home" GSETTINGS_BACKEND=memory /usr/bin/python3 bench/data_path.py --binary build/sheetrun --quick --xlsx
/usr/bin/python3 bench/import_peak.py --rows 400 --runs 1 build/sheetrun

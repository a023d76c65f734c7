#!/usr/bin/env bash
# Includes point down the layers only (the table in scripts/check-includes, drawn in
# ARCHITECTURE.md).
set -euo pipefail
cd "$(dirname "$0")/../.."

/usr/bin/python3 scripts/check-includes

#!/usr/bin/env bash
# The Linux bridge's motion positions against a real X server: bridge_positions (see its source)
# under an Xvfb of its own.
#   bridge_positions_e2e.sh BRIDGE_POSITIONS_PROGRAM
set -uo pipefail
program=$(realpath "$1")
command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed"; exit 77; }
source "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"
e2e_begin qvn-e2e-positions
start_xvfb 1600x1000x24 || { echo "FAIL: Xvfb did not start"; exit 1; }
"$program"

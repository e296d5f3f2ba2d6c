#!/usr/bin/env bash
# demo.sh <bin-dir>: the stack over the emulated modem in a temporary WMX_ROOT.
set -euo pipefail
bin=${1:?usage: demo.sh <bin-dir>}
echo "demo: nothing to run yet in $bin"

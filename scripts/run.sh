#!/usr/bin/env bash
# The main job: sets the machine up, builds, and runs the stack over the emulated modem in a
# temporary WMX_ROOT, then stops it cleanly.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release
exec bash scripts/demo.sh build/release/bin

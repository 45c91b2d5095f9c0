#!/usr/bin/env bash
# Installs what the build needs, builds, and runs the upgrade tool against its built-in
# simulated handset. Extra arguments go to the tool.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh RelWithDebInfo build
cd build
exec ./app/ZarnUpgradeTool --simulate=phone-keys --ui=batch --yes "$@"

#!/usr/bin/env bash
# build.sh [TYPE [DIR]]: configures and builds one build type (RelWithDebInfo, Asan, Tsan).
set -euo pipefail
cd "$(dirname "$0")/.."
type=${1:-RelWithDebInfo}
dir=${2:-build}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DTESSARY_WERROR=ON >/dev/null
cmake --build "$dir" -j"$(nproc)"

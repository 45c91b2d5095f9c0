#!/usr/bin/env bash
# Installs what the build needs, builds, and runs every test: the normal build, then the
# AddressSanitizer+UndefinedBehaviorSanitizer build and the ThreadSanitizer build.
# TESSARY_TEST_BUILDS="normal asan tsan" selects the builds to run.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
builds=${TESSARY_TEST_BUILDS:-normal asan tsan}
status=0
for b in $builds; do
  case $b in
    normal) type=RelWithDebInfo; dir=build ;;
    asan)   type=Asan; dir=build-asan ;;
    tsan)   type=Tsan; dir=build-tsan ;;
    *) echo "unknown build $b" >&2; exit 1 ;;
  esac
  echo "=== $b build ($type) ==="
  ./scripts/build.sh "$type" "$dir"
  echo "=== $b tests ==="
  # Some kernels give more address-space randomisation than ThreadSanitizer copes with.
  runner=()
  if [ "$b" = tsan ] && command -v setarch >/dev/null; then runner=(setarch "$(uname -m)" -R); fi
  if ! "${runner[@]}" ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" --timeout 300; then
    status=1
  fi
done
exit $status

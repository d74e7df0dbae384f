#!/usr/bin/env bash
# Installs what is missing, builds Morvane and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

scripts/install-deps.sh
cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$ROOT/build" -j"$(nproc)"

if [ -x "$ROOT/build/bin/morvane" ]; then
  exec "$ROOT/build/bin/morvane" "$@"
fi
echo "The main window is not built yet: the libraries and tests are."
exit 0

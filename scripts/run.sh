#!/usr/bin/env bash
# Installs what is missing, builds Morvane and starts it; the arguments go to the program
# (a waveform file to open). Without a display, the headless decode driver shows what
# Morvane decodes in the CAN example (or in the file given) instead.
set -euo pipefail
# The caller's folder stays the current one, so that a relative file path still names the file.
ROOT=$(cd "$(dirname "$0")/.." && pwd)

"$ROOT/scripts/install-deps.sh"
cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  file="${*:-$ROOT/examples/CAN 500k.mrvx}"
  cmake --build "$ROOT/build" -j"$(nproc)" --target morvane-decode
  echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set), so no window: these are the frames Morvane decodes in $file."
  exec "$ROOT/build/bin/morvane-decode" "$file"
fi

cmake --build "$ROOT/build" -j"$(nproc)" --target morvane
exec "$ROOT/build/bin/morvane" "$@"

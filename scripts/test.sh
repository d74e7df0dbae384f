#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: first a plain build,
# then the same tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# then the tests where other threads meet the GUI thread under ThreadSanitizer:
# the instruments tests, the command server's, and the window's capture and
# server panels (the oscilloscope's callback thread and the listening thread),
# the window's long loads and saves (events run while decoders fill on helper threads),
# and the decoding of data lines that share one clock trace side by side (the
# trace's statistics, the SPI and I2C decoders, the window opening such files), the CAN walk
# of a long trace in pieces on several threads, and the helper threads that share out tasks.
# Qt itself is not instrumented, so the window tests run with
# ignore_noninstrumented_modules: Qt's image conversions hand work to Qt's own
# thread pool and synchronize it inside Qt, where the sanitizer cannot see it,
# and the memory calls Qt makes there would be reported as races. Accesses of
# our own code stay checked.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=$(nproc)

scripts/install-deps.sh

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

echo "== plain build"
cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$ROOT/build" -j"$JOBS"
ctest --test-dir "$ROOT/build" --output-on-failure -j"$JOBS"

echo "== sanitizer build (address, undefined)"
cmake -S "$ROOT" -B "$ROOT/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DMORVANE_SANITIZE=ON -DMORVANE_BUILD_BENCH=OFF
cmake --build "$ROOT/build-asan" -j"$JOBS"
ctest --test-dir "$ROOT/build-asan" --output-on-failure -j"$JOBS"

echo "== thread sanitizer build (the capture engine's and the command server's threads)"
cmake -S "$ROOT" -B "$ROOT/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DMORVANE_TSAN=ON -DMORVANE_BUILD_BENCH=OFF -DMORVANE_BUILD_UI=ON
cmake --build "$ROOT/build-tsan" -j"$JOBS" --target foundation_tests model_tests decoders_tests instruments_tests app_tests ui_tests
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1} ctest --test-dir "$ROOT/build-tsan" -L instruments --output-on-failure -j"$JOBS"
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1} ctest --test-dir "$ROOT/build-tsan" -L app -R '^Server' --output-on-failure -j"$JOBS"
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1} ctest --test-dir "$ROOT/build-tsan" -L model \
  -R '^WaveForm\.StatisticsAskedFromManyThreadsAtOnce$|^WaveFormAnalysis\.PreScans?InParts' --output-on-failure -j"$JOBS"
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1} ctest --test-dir "$ROOT/build-tsan" -L decoders \
  -R '^(SharedClock\.|(CanWalk|FlexRayWalk|UartWalk|I2CWalk|SPIWalk)\..*Pieces)' --output-on-failure -j"$JOBS"
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1} ctest --test-dir "$ROOT/build-tsan" -L foundation \
  -R '^cqlmParallel\.' --output-on-failure -j"$JOBS"
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1 ignore_noninstrumented_modules=1} ctest --test-dir "$ROOT/build-tsan" -L ui \
  -R '^(CaptureControlsTest|CaptureDriverFailureTest|ServerControlsTest|MainWindowSharedClock|MainWindowLongWork)\.' \
  --output-on-failure -j"$JOBS"

if [ -x "$ROOT/scripts/fuzz.sh" ]; then
  echo "== fuzzing (bounded)"
  "$ROOT/scripts/fuzz.sh"
fi

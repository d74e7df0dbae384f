#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (-fsanitize=fuzzer,address,undefined)
# in build-fuzz and runs each for a bounded time, FUZZ_SECONDS (default 30),
# from its seeds: the test fixtures and tests/fuzz/seeds/<target>. Inputs that
# once crashed are kept in tests/fuzz/regressions/<target>/ and replayed first.
# A crash fails the script; its input is left in build-fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=${JOBS:-$(nproc)}
SECONDS_EACH=${FUZZ_SECONDS:-30}
PARALLEL=${FUZZ_PARALLEL:-3}
BUILD=$ROOT/build-fuzz
TARGETS=(waveform_binary waveform_container settings_xml message_database command_dispatcher decoders)

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DMORVANE_BUILD_FUZZ=ON \
  -DMORVANE_BUILD_TESTS=OFF -DMORVANE_BUILD_BENCH=OFF -DMORVANE_BUILD_UI=OFF >/dev/null
cmake --build "$BUILD" -j"$JOBS" --target "${TARGETS[@]/#/fuzz_}"

seeds_of() {
  case "$1" in
  waveform_binary) echo "$ROOT"/tests/app/fixtures/*.mrvs ;;
  waveform_container) echo "$ROOT"/tests/app/fixtures/*.mrvx ;;
  *) echo "$ROOT"/tests/fuzz/seeds/"$1"/* ;;
  esac
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
rm -rf "$BUILD/tmp"
mkdir -p "$BUILD/crashes" "$BUILD/tmp"
export TMPDIR=$BUILD/tmp
# Files written per input go to memory when it can hold them.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  TMPDIR=$(mktemp -d /dev/shm/morvane-fuzz.XXXXXX)
fi

run() {
  local name=$1 bin=$BUILD/bin/fuzz_$1 corpus=$BUILD/corpus/$1 log=$BUILD/fuzz_$1.log
  local regressions=$ROOT/tests/fuzz/regressions/$1 leaks=1
  # These keep one application object across inputs: what an input adds to
  # it is state, not a leak.
  case "$name" in settings_xml | command_dispatcher) leaks=0 ;; esac
  mkdir -p "$corpus"
  # The container target reads its first byte as a mode: seeds go in as containers.
  for seed in $(seeds_of "$name"); do
    if [ "$name" = waveform_container ]; then
      { printf '\001'; cat "$seed"; } >"$corpus/seed-$(basename "$seed")"
    else
      cp "$seed" "$corpus/"
    fi
  done
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    "$bin" "$regressions"/* >"$log" 2>&1 || { echo "fuzz_$name: a kept crash input fails again"; tail -40 "$log"; return 1; }
  fi
  if "$bin" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -detect_leaks=$leaks -print_final_stats=1 \
    -artifact_prefix="$BUILD/crashes/$name-" "$corpus" >"$log" 2>&1; then
    echo "fuzz_$name: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') runs, no crash"
  else
    echo "fuzz_$name: CRASH (input in $BUILD/crashes/)"
    tail -60 "$log"
    return 1
  fi
}

status=0
pids=()
for name in "${TARGETS[@]}"; do
  run "$name" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$PARALLEL" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
rm -rf "$BUILD/tmp"
case "$TMPDIR" in /dev/shm/morvane-fuzz.*) rm -rf "$TMPDIR" ;; esac
exit $status

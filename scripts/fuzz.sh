#!/bin/sh
# Builds the libFuzzer targets (the fuzz preset: clang, ASan + UBSan) and
# runs each for a while from its seed corpus: scripts/fuzz.sh [seconds] [name...]
# (30 s each by default; names as in fuzz/CMakeLists.txt without "_fuzzer").
# New inputs gather in build/fuzz/corpus/<name>, never in the source tree; a
# failing input lands in build/fuzz/artifacts/ and the script fails.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-30}
[ $# -gt 0 ] && shift
names=${*:-"http_request_head ssdp_message soap_envelope gena_notify device_description didl url byte_range object_id card_block protocol_info wav_file gena_request service_description log_configuration block_decoder"}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${VELTRANE_JOBS:-4}"
mkdir -p build/fuzz/artifacts
failed=""
for name in $names; do
  work=build/fuzz/corpus/$name
  mkdir -p "$work"
  cp -n fuzz/corpus/"$name"/* "$work"/ 2>/dev/null || true
  log=build/fuzz/$name.log
  if "build/fuzz/fuzz/${name}_fuzzer" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=1024 \
       -print_final_stats=1 -artifact_prefix=build/fuzz/artifacts/"$name"- "$work" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "$name: $runs runs, no failure"
  else
    echo "$name: FAILED, see $log"
    failed="$failed $name"
  fi
done
[ -z "$failed" ] || { echo "failing:$failed"; exit 1; }

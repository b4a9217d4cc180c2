#!/usr/bin/env bash
# The station under a real X server with a window manager, fed by the simulated sensor:
#   live:     a store of nearly 9,999,000 noisy measurements, the chart shown and maximised, a frame
#             every 40 ms against a 20 ms period, for a minute;
#   long run: the same kind of run at 50 frames a second, a minute from where 1 and 25 minutes of
#             measuring leave the store.
# Usage: run.sh BUILD_DIR. Prints each run's "station:" line as it ends, then the two summary lines.
# Starts its own Xvfb (1920x1080) and openbox, and ends everything it started, also on failure.
# VORA_STATION_SECONDS (60) and VORA_STATION_WARMUP (5) set the measured window and the warm-up, s;
# VORA_STATION_RUNS ("live minute1 minute25") picks runs; VORA_STATION_SHOTS=DIR keeps a screenshot
# of each run's end there.
set -euo pipefail

build="${1:?usage: run.sh BUILD_DIR}"
seconds="${VORA_STATION_SECONDS:-60}"
warmup="${VORA_STATION_WARMUP:-5}"
runs=" ${VORA_STATION_RUNS:-live minute1 minute25} "
shots="${VORA_STATION_SHOTS:-}"
station="$build/bench/station/vora_station_bench"
sim="$build/tools/sensor-sim/sensor-sim"
capacity=9999000
for program in "$station" "$sim"; do
  [ -x "$program" ] || { echo "run.sh: $program is not built" >&2; exit 1; }
done
for tool in Xvfb openbox xdotool; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d /tmp/vora-station.XXXXXX)
pids=()       # processes we started
groups=()     # station runs: each leads a process group holding its simulator too
cleanup() {
  local pid
  for pid in "${groups[@]}"; do
    kill -TERM -- "-$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${groups[@]}" "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The server tells its display number once it accepts clients.
Xvfb -screen 0 1920x1080x24 -dpi 96 -nolisten tcp -displayfd 3 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do
  grep -q . "$work/display" 2>/dev/null && break
  sleep 0.1
done
grep -q . "$work/display" || { echo "run.sh: Xvfb reported no display" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
# The window manager is up once it answers for the desktops it keeps.
for _ in $(seq 100); do
  xdotool get_num_desktops >/dev/null 2>&1 && break
  sleep 0.1
done
xdotool get_num_desktops >/dev/null 2>&1 || { echo "run.sh: openbox did not start" >&2; cat "$work/openbox.log" >&2; exit 1; }

# run_station NAME ARGS...: one station run; its "station:" line goes to $work/NAME.result.
run_station() {
  local name="$1"
  shift
  [[ "$runs" == *" $name "* ]] || return 0
  local shot=()
  [ -n "$shots" ] && shot=(--screenshot "$shots/$name.png")
  echo "== station $name: $(uptime)"
  setsid "$station" --sim "$sim" --log "$work/$name.frames" --warmup "$warmup" --seconds "$seconds" \
    --expect-plot 1870x1061 "${shot[@]}" "$@" >"$work/$name.out" 2>&1 &
  local pid=$!
  groups+=("$pid")
  local status=0
  wait "$pid" || status=$?
  kill -TERM -- "-$pid" 2>/dev/null || true  # a simulator left behind by a station that failed
  cat "$work/$name.out"
  grep -a '^station: ' "$work/$name.out" | tail -n 1 >"$work/$name.result" || true
  if [ "$status" -ne 0 ] || ! [ -s "$work/$name.result" ]; then
    echo "run.sh: the $name run failed (status $status)" >&2
    return 1
  fi
}

# field RESULT_FILE REGEX: the first group of REGEX in the station line.
field() {
  sed -E -n "s/.*$2.*/\\1/p" "$1" | head -n 1
}

# The store is filled to leave room for what the sensor brings in the warm-up and the window.
room() {
  echo $(( $1 * (warmup + seconds + 5) ))
}

status=0
run_station live --prefill $((capacity - $(room 25))) --shape noise --rate 25 --noise 250 --period 20 || status=1
run_station minute1 --prefill 3000 --shape walk --rate 50 --period 20 || status=1
run_station minute25 --prefill 75000 --shape walk --rate 50 --period 20 || status=1

echo
if [ -s "$work/live.result" ]; then
  r="$work/live.result"
  printf 'live: 9,999,000 points, chart shown %s %s px, %s ms period, %s s: %s %% frames stored, CPU %s %%, worst tick late %s ms\n' \
    "$(field "$r" 'chart ([0-9]+x[0-9]+)')" "$(field "$r" 'pen ([0-9]+) px')" "$(field "$r" 'period ([0-9]+) ms')" \
    "$seconds" "$(field "$r" '\(([0-9.]+) %\)')" "$(field "$r" 'CPU ([0-9.]+) %')" \
    "$(field "$r" 'worst tick late ([0-9.]+) ms')"
else
  echo "live: no summary line"
fi
if [ -s "$work/minute1.result" ] && [ -s "$work/minute25.result" ]; then
  early=$(field "$work/minute1.result" 'CPU ([0-9.]+) %')
  late=$(field "$work/minute25.result" 'CPU ([0-9.]+) %')
  printf 'long run: CPU %s %% at 1 min, %s %% at 25 min (%s x)\n' "$early" "$late" \
    "$(awk -v a="$early" -v b="$late" 'BEGIN { printf "%.2f", (a > 0 ? b / a : 0) }')"
else
  echo "long run: no summary line"
fi
exit "$status"

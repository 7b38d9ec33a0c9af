#!/usr/bin/env bash
# The race server's CPU and tick time under fernhop-load, over loopback:
#
#   tools/fernhop_load/server_cpu.sh [SESSIONS...]      (default: 50 100 200 500)
#
# For each session count it starts a web service and one fernhop-server
# (capacity 500) on free loopback ports, ramps the sessions up in rooms of 8
# (ROOM_SIZE), lets them race one long race, and measures over a window once
# everyone is racing (MEASURE seconds, default 30): the server's CPU time from
# /proc/PID/stat as a share of one core, and its FERNHOP_TICK lines (tick time
# p50/p99 over each 600 ticks, the fewest runners racing in each window and
# the inputs taken a second). Prints one line per count:
#   FERNHOP_SERVER_CPU | sessions=500 | racing_min=500 | inputs_per_racer_s=60.0 | steady=yes | cpu_core_pct=7.9 | tick_p50_us=.. | ...
# The racing and input figures are the server's own: a row is steady only when
# every session raced through the whole window and the load kept up its 60
# inputs a second (a load that falls behind loses runners and races, and the
# server then has less to do: such a row is no figure for that many sessions).
# The server runs pinned to one core of its own (SERVER_CORE, default the
# last; SERVER_CORE=none leaves it free) and everything else on the others,
# so its tick times are its own work and not the load's preemption.
# Everything it starts it stops by pid. BUILD_DIR defaults to build/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
room_size="${ROOM_SIZE:-8}"
measure="${MEASURE:-30}"  # at least 20: two tick windows, the first left out
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(50 100 200 500)

service_bin="$build/service/fernhop-service"
server_bin="$build/src/app/fernhop-server"
load_bin="$build/tools/fernhop_load/fernhop-load"
for bin in "$service_bin" "$server_bin" "$load_bin"; do
  [ -x "$bin" ] || { echo "server_cpu: $bin is not built" >&2; exit 1; }
done

free_port() {  # free_port tcp|udp: a port no socket of that kind uses now
  local kind="$1" port hex
  for _ in $(seq 1 200); do
    port=$(( 20000 + RANDOM % 40000 ))
    hex="$(printf ':%04X ' "$port")"
    if ! grep -q "$hex" "/proc/net/$kind" "/proc/net/${kind}6" 2>/dev/null; then
      echo "$port"
      return
    fi
  done
  echo "server_cpu: no free $kind port" >&2
  exit 1
}

cpu_ticks() {  # utime + stime of a process, in clock ticks
  awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"
}

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  pids=()
}
trap cleanup EXIT
trap 'cleanup; exit 130' INT TERM

hz="$(getconf CLK_TCK)"
cores="$(nproc)"
server_core="${SERVER_CORE:-$(( cores - 1 ))}"
server_pin=()
others_pin=()
if [ "$server_core" != none ] && [ "$cores" -ge 2 ] && command -v taskset >/dev/null; then
  server_pin=(taskset -c "$server_core")
  others=""
  for c in $(seq 0 $(( cores - 1 ))); do
    [ "$c" -eq "$server_core" ] || others="${others:+$others,}$c"
  done
  others_pin=(taskset -c "$others")
fi
for sessions in "${counts[@]}"; do
  work="$(mktemp -d /tmp/fernhop-server-cpu-XXXXXX)"
  service_port="$(free_port tcp)"
  udp_port="$(free_port udp)"
  web_port="$(free_port tcp)"
  "${others_pin[@]}" "$service_bin" --data "$work/service" --listen "127.0.0.1:$service_port" --no-rate-limits \
    --password-iterations 10000 --sync normal >"$work/service.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do grep -q '| ready |' "$work/service.log" && break; sleep 0.1; done
  "$service_bin" admin --data "$work/service" add-server fernhop-live-load --game fernhop >/dev/null
  env -u DISPLAY -u WAYLAND_DISPLAY GAME_SERVER_ENVIRONMENT=live GAME_SERVER_ID=fernhop-live-load \
    GAME_REALTIME_SERVER_AUTH_SECRET_FILE="$work/service/secrets/live-fernhop-live-load.secret" \
    GAME_SERVER_API_BASE_URL="http://127.0.0.1:$service_port" GAME_SERVER_BIND=127.0.0.1 \
    GAME_SERVER_PORT="$udp_port" GAME_SERVER_WEBSOCKET_PORT="$web_port" GAME_SERVER_CAPACITY=500 \
    "${server_pin[@]}" "$server_bin" >"$work/server.log" 2>&1 &
  server_pid=$!
  pids+=($server_pid)
  for _ in $(seq 1 100); do grep -q 'heartbeat_ok' "$work/server.log" && break; sleep 0.1; done

  ramp=$(( sessions / 10 + 5 ))
  wait_steps=$(( ramp * 4 + 120 ))
  # One load process keeps up 60 inputs a second for about 50 bots on a busy
  # machine (at 100 it fell to a third of that); more sessions are split over
  # several (LOAD_PROCESSES, or BOTS_PER_PROCESS).
  per_process="${BOTS_PER_PROCESS:-50}"
  processes="${LOAD_PROCESSES:-$(( (sessions + per_process - 1) / per_process ))}"
  per=$(( sessions / processes ))
  for p in $(seq 1 "$processes"); do
    count=$per
    [ "$p" -eq "$processes" ] && count=$(( sessions - per * (processes - 1) ))
    # One race longer than the whole run, and a load that outlasts the
    # longest wait for it plus the window (it is stopped when measured): the
    # window must never see the load gone.
    "${others_pin[@]}" "$load_bin" --service "http://127.0.0.1:$service_port" --sessions "$count" \
      --room-size "$room_size" --ramp "$ramp" --duration $(( wait_steps / 2 + measure + 60 )) \
      --race-seconds 600 \
      --seed "$p" --quiet --data "$work/bots-$p" >"$work/load-$p.log" 2>&1 &
    pids+=($!)
  done
  racing_now() {
    local total=0 r
    for p in $(seq 1 "$processes"); do
      # The progress lines' own count ("| racing=N"), not the summary's
      # peak_racing, which would claim racing after the load ended.
      r="$(grep '^FERNHOP_LOAD | t=' "$work/load-$p.log" 2>/dev/null | grep -o '| racing=[0-9]*' | tail -n 1 | cut -d= -f2 || true)"
      total=$(( total + ${r:-0} ))
    done
    echo "$total"
  }

  # Wait (bounded) until every session races, then a moment for it to settle.
  racing=0
  for _ in $(seq 1 "$wait_steps"); do
    racing="$(racing_now)"
    [ "$racing" -ge "$sessions" ] && break
    sleep 0.5
  done
  sleep 5
  ticks_before="$(grep -c '^FERNHOP_TICK' "$work/server.log" || true)"
  cpu_before="$(cpu_ticks "$server_pid")"
  time_before="$(date +%s.%N)"
  sleep "$measure"
  cpu_after="$(cpu_ticks "$server_pid")"
  time_after="$(date +%s.%N)"
  racing_after="$(racing_now)"
  rss_kb="$(awk '/VmRSS/ { print $2 }' "/proc/$server_pid/status")"

  # The tick lines of windows that began inside the measurement: the first
  # line written after it started covers up to ten seconds before it (the
  # ramp's last rooms still joining), so it is left out.
  tail -n +"$(( ticks_before + 2 ))" <(grep '^FERNHOP_TICK' "$work/server.log") >"$work/ticks.txt" || true
  awk -v hz="$hz" -v n=0 -v c0="$cpu_before" -v c1="$cpu_after" -v t0="$time_before" -v t1="$time_after" \
      -v sessions="$sessions" -v racing="${racing_after:-0}" -v rss="$rss_kb" '
    /^FERNHOP_TICK/ {
      for (i = 1; i <= NF; ++i) {
        if ($i ~ /^p50_us=/) { split($i, a, "="); p50[n] = a[2] }
        if ($i ~ /^p99_us=/) { split($i, a, "="); p99[n] = a[2]; if (a[2] > worst) worst = a[2] }
        if ($i ~ /^max_us=/) { split($i, a, "="); if (a[2] > mx) mx = a[2] }
        if ($i ~ /^racing_min=/) { split($i, a, "="); if (n == 0 || a[2] < fewest) fewest = a[2] }
        if ($i ~ /^inputs_per_s=/) { split($i, a, "="); inputs += a[2] }
      }
      ++n
    }
    END {
      cpu = (c1 - c0) / hz / (t1 - t0) * 100
      med50 = n ? p50[int(n / 2)] : 0
      med99 = n ? p99[int(n / 2)] : 0
      per_racer = (n && fewest > 0) ? inputs / n / fewest : 0
      steady = (n > 0 && fewest >= sessions && per_racer >= 57) ? "yes" : "no"
      printf "FERNHOP_SERVER_CPU | sessions=%d | racing_min=%d | inputs_per_racer_s=%.1f | steady=%s | cpu_core_pct=%.1f | tick_p50_us=%d | tick_p99_us=%d | worst_window_p99_us=%d | tick_max_us=%d | windows=%d | load_racing=%d | rss_kb=%d\n", \
        sessions, fewest, per_racer, steady, cpu, med50, med99, worst, mx, n, racing, rss
    }' "$work/ticks.txt"
  cleanup
  if [ -n "${KEEP:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
done

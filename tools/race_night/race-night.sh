#!/usr/bin/env bash
# The race-night stack on one machine: the local web service on a data
# directory, a race server registered with it under its own secret, and a
# printout of what friends on the network need to join. Ctrl-C or SIGTERM
# stops both (by their pids) and waits for them.
#
#   tools/race_night/race-night.sh [--no-build] [--build-dir DIR]
#
# Settings (environment, all optional):
#   RACE_NIGHT_ADDRESS       the address friends reach this machine at
#                            (default: its first network address, else 127.0.0.1)
#   RACE_NIGHT_DATA          the service's data directory (default build/race-night)
#   RACE_NIGHT_SERVICE_PORT  the web service's TCP port (8470)
#   GAME_SERVER_PORT         the race server's UDP port (9080)
#   GAME_SERVER_WEBSOCKET_PORT, GAME_SERVER_WEBSOCKET_BIND, GAME_SERVER_CAPACITY
#                            passed on to the race server
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"

build_dir="$root/build"
do_build=1
while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) do_build=0 ;;
    --build-dir) build_dir="$(cd "$2" && pwd)"; shift ;;
    -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "race-night: unknown option '$1'" >&2; exit 2 ;;
  esac
  shift
done

if [ "$do_build" = 1 ]; then
  tools/bootstrap.sh
  if [ ! -f "$build_dir/build.ninja" ]; then cmake -S . -B "$build_dir" -G Ninja; fi
  cmake --build "$build_dir" --parallel "$(nproc 2>/dev/null || echo 2)" \
    --target fernhop-service fernhop-server fernhop fernhop_bot
fi
service_bin="$build_dir/service/fernhop-service"
server_bin="$build_dir/src/app/fernhop-server"
bot_bin="$build_dir/tools/fernhop_bot/fernhop-bot"
for bin in "$service_bin" "$server_bin"; do
  if [ ! -x "$bin" ]; then echo "race-night: $bin is not built" >&2; exit 1; fi
done

address="${RACE_NIGHT_ADDRESS:-}"
if [ -z "$address" ]; then
  address="$(hostname -I 2>/dev/null | tr ' ' '\n' | grep -E '^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$' | head -n 1 || true)"
  address="${address:-127.0.0.1}"
fi
data="${RACE_NIGHT_DATA:-$root/build/race-night}"
service_port="${RACE_NIGHT_SERVICE_PORT:-8470}"
udp_port="${GAME_SERVER_PORT:-9080}"
server_id="fernhop-live-race-night"
mkdir -p "$data"
chmod 700 "$data"
# Friends connect from other machines: listen on every address unless only
# this machine takes part.
if [ "$address" = "127.0.0.1" ]; then listen_host=127.0.0.1; else listen_host=0.0.0.0; fi
website="http://$address:$service_port"

service_pid=""
server_pid=""
stop_all() {
  trap - INT TERM EXIT
  for pid in $server_pid $service_pid; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in $server_pid $service_pid; do
    # Bounded: 10 s, then the process is killed.
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  echo "race-night: stopped"
}
trap 'stop_all; exit 0' INT TERM
trap 'stop_all' EXIT

# Each process runs in a session of its own, so a Ctrl-C in the terminal
# reaches only this script, which stops them in order and says so; they would
# otherwise get the signal at the same moment and look as if they had ended
# by themselves.
service_log="$data/service.log"
setsid "$service_bin" --data "$data" --listen "$listen_host:$service_port" --public-url "$website" \
  >"$service_log" 2>&1 &
service_pid=$!
for _ in $(seq 1 200); do
  grep -q '| ready |' "$service_log" 2>/dev/null && break
  kill -0 "$service_pid" 2>/dev/null || { cat "$service_log" >&2; exit 1; }
  sleep 0.05
done
grep -q '| ready |' "$service_log" || { echo "race-night: the web service did not start" >&2; exit 1; }

# The game defaults to the "live" environment: so does this stack, so an
# unchanged game meets it. The secret is written once and kept.
secret_file="$data/secrets/live-$server_id.secret"
if [ ! -f "$secret_file" ]; then
  "$service_bin" admin --data "$data" --environment live add-server "$server_id" --game fernhop >/dev/null
fi

server_log="$data/server.log"
setsid env -u DISPLAY -u WAYLAND_DISPLAY GAME_SERVER_ENVIRONMENT=live GAME_SERVER_ID="$server_id" \
  GAME_REALTIME_SERVER_AUTH_SECRET_FILE="$secret_file" \
  GAME_SERVER_API_BASE_URL="http://127.0.0.1:$service_port" \
  GAME_SERVER_PORT="$udp_port" GAME_SERVER_PUBLIC_ENDPOINT="enet://$address:$udp_port" \
  "$server_bin" >"$server_log" 2>&1 &
server_pid=$!
for _ in $(seq 1 200); do
  grep -q 'listening on UDP' "$server_log" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$server_log" >&2; exit 1; }
  sleep 0.05
done
grep -q 'listening on UDP' "$server_log" || { echo "race-night: the race server did not start" >&2; exit 1; }

deployment="$data/deployment.json"
cat >"$deployment" <<EOF
{
  "website_base_url": "$website",
  "environment": "live"
}
EOF

cat <<EOF
FERNHOP_RACE_NIGHT | ready | service=$website | race_server=enet://$address:$udp_port | data=$data | service_pid=$service_pid | server_pid=$server_pid

Race night is on. Friends on the network start the game with:

  FERNHOP_WEBSITE_BASE_URL=$website FERNHOP_ENVIRONMENT=live ./dev play

or copy $deployment into the game's data directory
(~/.local/share/fernhop/deployment.json) and start the game itself
(build/src/app/fernhop; ./dev play picks the sandbox unless FERNHOP_ENVIRONMENT=live).
Accounts: link the game (VELTO ACCOUNT) and approve the code at $website/account.

A bot joins a room (code shown in the game's room card) with:

  $bot_bin --service $website --room CODE --ready

Logs: $service_log, $server_log. Ctrl-C stops everything.
EOF

# Runs until a signal, or until either process ends by itself.
wait -n "$service_pid" "$server_pid" || true
echo "race-night: a process ended by itself; see the logs" >&2
exit 1

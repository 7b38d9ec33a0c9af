#!/usr/bin/env bash
# How forgiving the endless course's first hazard is: for each hold length,
# the take-off ticks from which one jump clears it, found by racing one
# scenario per take-off tick with fernhop-race.
#
#   tools/fernhop_race/jump_window.sh RACE_BINARY [SEED] [HOLDS...]
#
# A hold of 0 is a quick tap (pressed and released in one frame). Prints one
# line per hold: the first and last clearing take-off tick and the window's
# width in ticks and seconds. The first hazard is the same on every seed.
set -euo pipefail
race="${1:?usage: jump_window.sh RACE_BINARY [SEED] [HOLDS...]}"
seed="${2:-7}"
shift $(($# >= 2 ? 2 : 1))
holds=("$@")
[ ${#holds[@]} -gt 0 ] || holds=(0 3 6 9)
# Without a jump the runner meets the hazard at tick 174; a jump pressed
# before 120 lands long before it.
for hold in "${holds[@]}"; do
  first="" last=""
  for tick in $(seq 120 180); do
    scenario=$(printf '{"seed":%d,"settings":{"course_mode":"endless","map_id":"meadow","difficulty_id":"standard","shared_lives":0},"ticks":215,"runners":[{"account_id":1,"jumps":[{"tick":%d,"hold":%d}]}],"print":{"final":true}}' \
      "$seed" "$tick" "$hold")
    result=$(printf '%s' "$scenario" | "$race" - | tail -n 1)
    case "$result" in
      *'"race_finished":false'*)
        [ -n "$first" ] || first=$tick
        last=$tick
        ;;
    esac
  done
  if [ -z "$first" ]; then
    echo "hold $hold: never clears"
  else
    width=$((last - first + 1))
    awk -v h="$hold" -v a="$first" -v b="$last" -v w="$width" \
      'BEGIN { printf "hold %d: take-off ticks %d to %d, %d ticks (%.3f s)\n", h, a, b, w, w / 60 }'
  fi
done

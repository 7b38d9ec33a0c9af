#!/usr/bin/env bash
# Renders the pictures and race outputs a refactoring must leave unchanged,
# and compares two such renders byte for byte.
#
#   tools/picture_check.sh render BUILD_DIR OUT_DIR
#       every client screen (fernhop-screens), a set of race-view runs
#       (fernhop-arena-shots: each map, endless and trail, moments and fixed
#       ticks, reduced motion) and the race tool's example outputs
#   tools/picture_check.sh compare DIR_A DIR_B
#       cmp over every file of both; exits non-zero on the first difference
#       or a file only one side has
set -euo pipefail

render() {
  local build="$1" out="$2"
  local screens="$build/tools/fernhop_screens/fernhop-screens"
  local shots="$build/tools/fernhop_arena_shots/fernhop-arena-shots"
  local race="$build/tools/fernhop_race/fernhop-race"
  local root
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  rm -rf "$out"
  mkdir -p "$out/screens" "$out/arena" "$out/race"

  # The screens that need no web service (the solo run, results and trail
  # screens among them).
  local names
  names="$("$screens" --list | grep -v -x -e account_pairing -e title_linked -e account_linked)"
  # shellcheck disable=SC2086
  "$screens" --out "$out/screens" $names >/dev/null

  local ticks="--at 30 --at 240 --at 600 --at 1200 --at 1790"
  local moments="--on start --on jump --on crash --on sky --on checkpoint --on scene"
  # shellcheck disable=SC2086
  {
    "$shots" --out "$out/arena/endless" --seed 7 --ticks 1800 $ticks $moments
    "$shots" --out "$out/arena/endless_blind" --seed 3 --ticks 900 --blind-from 300 $moments
    "$shots" --out "$out/arena/endless_reduced" --seed 7 --ticks 900 --reduced-motion --at 450
    for map in meadow desert mountains; do
      "$shots" --out "$out/arena/trail_$map" --mode trail --map "$map" --seed 11 --ticks 1800 \
        --no-carrots $ticks $moments
    done
    "$shots" --out "$out/arena/trail_expert" --mode trail --map desert --difficulty expert \
      --seed 5 --ticks 1200 --blind-from 600 $moments
  } >/dev/null

  for example in "$root"/tools/fernhop_race/examples/*.json; do
    local name
    name="$(basename "$example" .json)"
    "$race" "$example" >"$out/race/$name.jsonl"
    "$race" --hashes "$example" >"$out/race/$name.hashes"
  done
  echo "rendered $(find "$out" -type f | wc -l) files into $out"
}

compare() {
  local a="$1" b="$2" differ=0
  while IFS= read -r file; do
    if [ ! -f "$b/$file" ]; then
      echo "only in $a: $file"
      differ=1
    elif ! cmp -s "$a/$file" "$b/$file"; then
      echo "differs: $file"
      differ=1
    fi
  done < <(cd "$a" && find . -type f | sort)
  while IFS= read -r file; do
    [ -f "$a/$file" ] || { echo "only in $b: $file"; differ=1; }
  done < <(cd "$b" && find . -type f | sort)
  if [ "$differ" -eq 0 ]; then
    echo "identical: $(cd "$a" && find . -type f | wc -l) files"
  fi
  return "$differ"
}

case "${1:-}" in
  render) render "$2" "$3" ;;
  compare) compare "$2" "$3" ;;
  *)
    echo "usage: $0 render BUILD_DIR OUT_DIR | compare DIR_A DIR_B" >&2
    exit 2
    ;;
esac

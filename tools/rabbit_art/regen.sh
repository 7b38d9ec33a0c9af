#!/usr/bin/env bash
# Regenerates the rabbit body sheet, the four outfit sheets and their crop,
# anchor and size tables together, so the art and the tables never drift apart.
# Writes the SVGs into assets/ and the tables into
# src/view/fernhop_character_art_tables.cpp (the outfit placement block at the
# end of that file is kept as it is).
set -euo pipefail
# Needs only python3 (standard library) and rsvg-convert (librsvg2-bin, which
# tools/bootstrap.sh installs); the drawings are measured by alpha_box.py, so
# no image toolkit is needed.
for tool in python3 rsvg-convert; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "regen: $tool is missing; it needs python3 and rsvg-convert (apt package librsvg2-bin)" >&2
    exit 1
  fi
done
# gen.py imports alpha_box.py; leave no bytecode cache in the source tree.
export PYTHONDONTWRITEBYTECODE=1
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out"
cd "$work"
python3 "$here/gen.py" "$work/out"
for n in rabbit_animation explorer_vest meadow_scarf yellow_raincoat sunday_suit; do
  rsvg-convert -o "out/$n.png" "out/$n.svg"
done
python3 "$here/mkcpp.py" > tables.inc
tables="$root/src/view/fernhop_character_art_tables.cpp"
(cat "$here/tables_head.txt" tables.inc; sed -n '/OUTFITS = {{/,$p' "$tables") > t.cpp
mv t.cpp "$tables"
cp out/rabbit_animation.svg "$root/assets/endless_rebuild/"
cp out/explorer_vest.svg out/meadow_scarf.svg out/yellow_raincoat.svg out/sunday_suit.svg \
  "$root/assets/rabbit_customization/"
echo "regenerated the rabbit sheets and tables"

import json, sys
# Prints the C++ tables from the JSON gen.py writes (the body crops included).
t = json.load(open("out/tables.json"))
def g(v): return f"{v:g}"
def pts(name, v):
    rows = [f"    Vec2{{{g(x)}, {g(y)}}}," for x, y in v]
    return f"const std::array<Vec2, 16> FernhopCharacterArt::{name} = {{{{\n" + "\n".join(rows) + "\n}};\n"
def rects(name, v):
    rows = [f"    Rect{{{g(x)}, {g(y)}, {g(w)}, {g(h)}}}," for x, y, w, h in v]
    return f"const std::array<Rect, 16> FernhopCharacterArt::{name} = {{{{\n" + "\n".join(rows) + "\n}};\n"
out = []
out.append(rects("REGIONS", t["REGIONS"]))
for k in ("NECKS", "HIPS", "EYES"): out.append(pts(k, t[k]))
out.append(pts("GARMENT_SIZES", t["GARMENT_SIZES"]))
for k in ("VEST_REGIONS", "SCARF_REGIONS", "COAT_REGIONS"): out.append(rects(k, t[k]))
for k in ("VEST_NECKS", "SCARF_NECKS", "COAT_NECKS"): out.append(pts(k, t[k]))
print("\n".join(out))

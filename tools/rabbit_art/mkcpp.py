import json, sys
t = json.load(open("out/tables.json"))
CROPS = [(17,59,290,193),(335,56,276,221),(684,68,258,213),(1000,67,240,215),
         (28,347,274,250),(361,361,254,202),(653,364,292,205),(984,360,249,237),
         (46,633,253,272),(360,633,254,272),(697,632,231,274),(1017,666,216,193),
         (33,957,270,236),(377,1008,249,202),(674,947,247,264),(996,935,237,274)]
def g(v): return f"{v:g}"
def pts(name, v):
    rows = [f"    Vec2{{{g(x)}, {g(y)}}}," for x, y in v]
    return f"const std::array<Vec2, 16> FernhopCharacterArt::{name} = {{{{\n" + "\n".join(rows) + "\n}};\n"
def rects(name, v):
    rows = [f"    Rect{{{g(x)}, {g(y)}, {g(w)}, {g(h)}}}," for x, y, w, h in v]
    return f"const std::array<Rect, 16> FernhopCharacterArt::{name} = {{{{\n" + "\n".join(rows) + "\n}};\n"
out = []
out.append(rects("REGIONS", CROPS))
for k in ("NECKS", "HIPS", "EYES"): out.append(pts(k, t[k]))
out.append(pts("GARMENT_SIZES", t["GARMENT_SIZES"]))
for k in ("VEST_REGIONS", "SCARF_REGIONS", "COAT_REGIONS"): out.append(rects(k, t[k]))
for k in ("VEST_NECKS", "SCARF_NECKS", "COAT_NECKS"): out.append(pts(k, t[k]))
print("\n".join(out))

#!/usr/bin/env python3
# Generates the rabbit body sheet, the three outfit sheets and the C++ tables.
import math, subprocess, os, sys, json

from alpha_box import alpha_bbox

OUT = sys.argv[1] if len(sys.argv) > 1 else "out"
os.makedirs(OUT, exist_ok=True)

# Key colours (must match src/view/fernhop_fur_recolor.cpp)
OUTLINE = "#2b1e2a"; WHITE = "#ffffff"
FUR = "#d89a5c"; SHADE = "#9c6238"; LIGHT = "#f7e2c0"
MARKA = "#a8d8e8"; MARKB = "#6c4a8c"; EAR = "#f08aa0"; EYE = "#30a060"
O_OUT = 12.0   # silhouette stroke (half lies outside)
O_IN = 4.5     # inner part strokes

CROPS = [(17,59,290,193),(335,56,276,221),(684,68,258,213),(1000,67,240,215),
         (28,347,274,250),(361,361,254,202),(653,364,292,205),(984,360,249,237),
         (46,633,253,272),(360,633,254,272),(697,632,231,274),(1017,666,216,193),
         (33,957,270,236),(377,1008,249,202),(674,947,247,264),(996,935,237,274)]
GIVEN = {0: dict(neck=(230,184), hip=(124,188), eye=(268,162)),
         8: dict(neck=(236,812), hip=(146,827), eye=(265,762)),
         10: dict(neck=(858,728), hip=(783,820), eye=(887,680)),
         14: dict(neck=(855,1120), hip=(786,1139), eye=(884,1065))}
GIVEN_GARMENT = {0: dict(size=(142,74), vest=(61,141,220,124), vest_a=(0.86,0.28),
                         scarf=(40,98,267,129), scarf_a=(0.81,0.52), coat=(56,105,239,129), coat_a=(0.82,0.33)),
                 10: dict(size=(108,132), vest=(719,662,181,195), vest_a=(0.82,0.15),
                          scarf=(736,633,200,212), scarf_a=(0.78,0.48), coat=(715,627,220,210), coat_a=(0.8,0.18))}

def rot(p, deg):
    a = math.radians(deg); c, s = math.cos(a), math.sin(a)
    return (p[0]*c - p[1]*s, p[0]*s + p[1]*c)

def add(a, b): return (a[0]+b[0], a[1]+b[1])

class Part:
    """A filled shape with an outline; kind is ellipse, capsule or path."""
    def __init__(self, kind, fill, geom, tf="", sil=True, stroke=O_IN):
        self.kind, self.fill, self.geom, self.tf, self.sil, self.stroke = kind, fill, geom, tf, sil, stroke
    def shape(self, fill, stroke, sw, extra=""):
        t = f' transform="{self.tf}"' if self.tf else ""
        if self.kind == "ellipse":
            cx, cy, rx, ry, r = self.geom
            return (f'<ellipse cx="{cx:.1f}" cy="{cy:.1f}" rx="{rx:.1f}" ry="{ry:.1f}" '
                    f'transform="{self.tf} rotate({r:.1f} {cx:.1f} {cy:.1f})" fill="{fill}" '
                    f'stroke="{stroke}" stroke-width="{sw:.1f}"{extra}/>')
        if self.kind == "path":
            return (f'<path d="{self.geom}"{t} fill="{fill}" stroke="{stroke}" stroke-width="{sw:.1f}" '
                    f'stroke-linejoin="round"{extra}/>')
        if self.kind == "capsule":
            x1, y1, x2, y2, w = self.geom
            s = (f'<line x1="{x1:.1f}" y1="{y1:.1f}" x2="{x2:.1f}" y2="{y2:.1f}"{t} stroke="{stroke}" '
                 f'stroke-width="{w + sw:.1f}" stroke-linecap="round"/>')
            if fill != "none":
                s += (f'<line x1="{x1:.1f}" y1="{y1:.1f}" x2="{x2:.1f}" y2="{y2:.1f}"{t} stroke="{fill}" '
                      f'stroke-width="{w:.1f}" stroke-linecap="round"/>')
            return s
    def silhouette(self):
        return self.shape(OUTLINE, OUTLINE, O_OUT) if self.kind != "capsule" else self.shape("none", OUTLINE, O_OUT)
    def body(self):
        return self.shape(self.fill, OUTLINE, self.stroke)
    def clip(self):
        # shape alone, for clip paths and masks
        if self.kind == "capsule":
            x1, y1, x2, y2, w = self.geom
            return self.shape("none", "#fff", 0)
        return self.shape("#fff", "none", 0)

EAR_L = 104
def ear_path(L):
    return (f"M -16,6 C -24,-36 -17,{-L+12} 0,{-L} C 17,{-L+12} 24,-36 16,6 Z")
def ear_inner(L):
    return (f"M -7,-8 C -12,-38 -8,{-L+26} 0,{-L+16} C 8,{-L+26} 12,-38 7,-8 Z")

def foot_part(geom, fill):
    # a long hind foot: narrow heel, rounder toes at the front (+x)
    cx, cy, rx, ry, r = geom
    d = (f"M {-rx:.1f},{ry * 0.2:.1f} C {-rx:.1f},{-ry * 0.8:.1f} {rx * 0.1:.1f},{-ry * 0.9:.1f} {rx * 0.55:.1f},{-ry * 1.15:.1f} "
         f"C {rx * 1.1:.1f},{-ry * 1.35:.1f} {rx * 1.15:.1f},{ry:.1f} {rx * 0.6:.1f},{ry:.1f} "
         f"L {-rx * 0.7:.1f},{ry:.1f} C {-rx:.1f},{ry:.1f} {-rx:.1f},{ry * 0.6:.1f} {-rx:.1f},{ry * 0.2:.1f} Z")
    return Part("path", fill, d, f"translate({cx:.1f} {cy:.1f}) rotate({r:.1f})")

def head_tf(h):
    cx, cy, r = h
    return f"translate({cx:.1f} {cy:.1f}) rotate({r:.1f})"

def head_point(h, p):
    return add((h[0], h[1]), rot(p, h[2]))

EYE_LOCAL = (20, -8)
NECK_LOCAL = (-12, 42)

def build_pose(P, uid):
    """Returns (svg_group_inner, anchors in local coords)."""
    layers = []   # list of (Part, extras-after)
    defs = []
    h = P["head"]; htf = head_tf(h)
    ear_near, ear_far = P.get("ears", (-14, -30))
    L = P.get("ear_len", EAR_L)
    def ear_parts(angle, base, near):
        tf = f"{htf} translate({base[0]} {base[1]}) rotate({angle})"
        fill = FUR if near else SHADE
        outer = Part("path", fill, ear_path(L), tf)
        inner = Part("path", EAR if near else EAR, ear_inner(L), tf, sil=False, stroke=0)
        return outer, inner, tf
    # far ear
    fo, fi, ftf = ear_parts(ear_far, (-28, -28), False)
    layers.append((fo, ["inner", fi]))
    # far limbs
    for leg in P.get("far_front", []):
        x1, y1, x2, y2 = leg
        layers.append((Part("capsule", SHADE, (x1, y1, x2, y2, 17)), []))
        layers.append((Part("ellipse", SHADE, (x2, y2, 12, 9, 0)), []))
    if P.get("far_foot"):
        layers.append((foot_part(P["far_foot"], SHADE), []))
    # tail
    tx, ty = P["tail"]
    layers.append((Part("ellipse", LIGHT, (tx, ty, 21, 19, 0)), []))
    # body with markings
    bcx, bcy, brx, bry, br = P["body"]
    body = Part("ellipse", FUR, P["body"])
    def bpt(u, v): return add((bcx, bcy), rot((u * brx, v * bry), br))
    belly = bpt(0.05, 0.78); bib = bpt(0.70, 0.18); sad = bpt(-0.2, -0.85)
    marks = [("ellipse", LIGHT, (belly[0], belly[1], brx * 0.72, bry * 0.42, br)),
             ("ellipse", MARKA, (bib[0], bib[1], brx * 0.36, bry * 0.78, br - 15)),
             ("ellipse", MARKB, (sad[0], sad[1], brx * 0.42, bry * 0.32, br))]
    layers.append((body, ["clipmarks", marks]))
    # near hind leg: shin, foot, haunch on top
    for leg in P.get("shin", []):
        x1, y1, x2, y2 = leg
        layers.append((Part("capsule", FUR, (x1, y1, x2, y2, 24)), []))
    layers.append((foot_part(P["foot"], LIGHT), []))
    hcx, hcy, hrx, hry, hr = P["haunch"]
    haunch = Part("ellipse", FUR, P["haunch"], stroke=3.5)
    hs = add((hcx, hcy), rot((-hrx * 0.18, hry * 0.42), hr))
    layers.append((haunch, ["clipmarks", [("ellipse", SHADE, (hs[0], hs[1], hrx * 0.95, hry * 0.62, hr - 8))]]))
    # head: cranium + muzzle, markings, eye, nose
    cran = Part("path", FUR, "M -50,0 A 50,44 0 1 1 50,0 A 50,44 0 1 1 -50,0 Z", htf)
    muz = Part("ellipse", FUR, (30, 12, 27, 22, 0), htf)
    # near front leg (drawn before head so the chin overlaps it)
    for leg in P.get("front", []):
        x1, y1, x2, y2 = leg
        layers.append((Part("capsule", FUR, (x1, y1, x2, y2, 18)), []))
        layers.append((Part("ellipse", LIGHT, (x2, y2, 13, 9.5, 0)), []))
    # near ear, drawn before the head so the cranium hides its base
    no, ni, ntf = ear_parts(ear_near, (-12, -34), True)
    layers.append((no, ["inner", ni, "tip", ntf]))
    layers.append((cran, []))
    hmarks = [("ellipse", LIGHT, (30, 20, 25, 15, 0)),
              ("ellipse", MARKA, (44, -16, 9, 24, -38))]
    layers.append((muz, ["clipmarks_head", hmarks]))
    # Build svg
    sil = "".join(p.silhouette() for p, _ in layers if p.sil)
    out = [f'<g class="outline">{sil}</g>']
    for p, extra in layers:
        out.append(p.body())
        i = 0
        while i < len(extra):
            tag = extra[i]
            if tag == "inner":
                out.append(extra[i + 1].shape(EAR, "none", 0)); i += 2
            elif tag == "tip":
                tf = extra[i + 1]
                cid = f"{uid}-tip{len(defs)}"
                defs.append(f'<clipPath id="{cid}"><path d="{ear_path(L)}" transform="{tf}"/></clipPath>')
                out.append(f'<g clip-path="url(#{cid})"><rect x="-30" y="{-L - 10}" width="60" height="{L * 0.3 + 10:.1f}" '
                           f'transform="{tf}" fill="{MARKB}"/></g>')
                # redraw the outer outline over the tip
                out.append(p.shape("none", OUTLINE, O_IN))
                i += 2
            elif tag in ("clipmarks", "clipmarks_head"):
                cid = f"{uid}-c{len(defs)}"
                if tag == "clipmarks":
                    defs.append(f'<clipPath id="{cid}">{p.clip()}</clipPath>')
                    inner = "".join(Part(k, f, g).shape(f, "none", 0) for k, f, g in extra[i + 1])
                else:
                    defs.append(f'<clipPath id="{cid}">{cran.clip()}{muz.clip()}</clipPath>')
                    inner = "".join(Part(k, f, g, htf).shape(f, "none", 0) for k, f, g in extra[i + 1])
                out.append(f'<g clip-path="url(#{cid})">{inner}</g>')
                # crisp edge over the marks
                out.append(p.shape("none", OUTLINE, O_IN))
                if tag == "clipmarks_head":
                    # hide the seam between cranium and muzzle again
                    pass
                i += 2
            else:
                i += 1
    # face details on top
    ex, ey = EYE_LOCAL
    eye = P.get("eye", "open")
    face = []
    if eye == "open":
        face.append(f'<ellipse cx="{ex}" cy="{ey}" rx="12.5" ry="14.5" fill="{OUTLINE}"/>')
        face.append(f'<ellipse cx="{ex + 1}" cy="{ey}" rx="9.5" ry="11.5" fill="{EYE}"/>')
        face.append(f'<ellipse cx="{ex + 2.5}" cy="{ey + 0.5}" rx="5.5" ry="7.5" fill="{OUTLINE}"/>')
        face.append(f'<circle cx="{ex + 5}" cy="{ey - 6}" r="3.6" fill="{WHITE}"/>')
        face.append(f'<circle cx="{ex - 1}" cy="{ey + 5}" r="1.7" fill="{WHITE}"/>')
    elif eye == "closed":
        face.append(f'<path d="M {ex - 11},{ey - 1} Q {ex},{ey + 9} {ex + 11},{ey - 1}" fill="none" '
                    f'stroke="{OUTLINE}" stroke-width="5" stroke-linecap="round"/>')
    else:  # hurt: squeezed shut
        face.append(f'<path d="M {ex - 9},{ey - 10} L {ex + 8},{ey} L {ex - 9},{ey + 9}" fill="none" '
                    f'stroke="{OUTLINE}" stroke-width="5" stroke-linecap="round" stroke-linejoin="round"/>')
    face.append(f'<ellipse cx="{ex - 4}" cy="{ey + 22}" rx="9" ry="5.5" fill="{EAR}"/>')
    face.append(f'<ellipse cx="53" cy="4" rx="7" ry="5.5" fill="{EAR}" stroke="{OUTLINE}" stroke-width="3"/>')
    if P.get("mouth") == "open":
        face.append(f'<ellipse cx="45" cy="20" rx="5.5" ry="6.5" fill="{OUTLINE}"/>')
    else:
        face.append(f'<path d="M 52,9 Q 50,17 43,16 M 52,9 Q 54,17 59,16" fill="none" stroke="{OUTLINE}" '
                    f'stroke-width="3" stroke-linecap="round"/>')
    out.append(f'<g transform="{htf}">{"".join(face)}</g>')
    anchors = dict(eye=head_point(h, EYE_LOCAL), neck=P.get("neck") or head_point(h, NECK_LOCAL),
                   hip=(P["haunch"][0], P["haunch"][1]))
    return "".join(defs), "".join(out), anchors

exec(open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "poses.py")).read())

def drawn_box(svg_path):
    """Rasterises an SVG and returns (x, y, w, h) of its drawn pixels."""
    subprocess.run(["rsvg-convert", "-o", svg_path + ".png", svg_path], check=True)
    return alpha_bbox(svg_path + ".png")

def measure(defs, body):
    svg = (f'<svg xmlns="http://www.w3.org/2000/svg" width="800" height="800">'
           f'<defs>{defs}</defs><g transform="translate(250 500)">{body}</g></svg>')
    p = os.path.join(OUT, "measure.svg"); open(p, "w").write(svg)
    x, y, w, hh = drawn_box(p)
    return x - 250, y - 500, w, hh

def apply(tf, p):
    s, dx, dy = tf
    return (p[0] * s + dx, p[1] * s + dy)

frames = []
for f in range(16):
    P = POSES[f]
    defs, body, anc = build_pose(P, f"f{f}")
    bx, by, bw, bh = measure(defs, body)
    cx, cy, cw, ch = CROPS[f]
    # a pixel or two of air inside the crop so rounding never cuts the outline
    # one size for every pose (a pose too big for its crop is shrunk to fit)
    s = min((cw - 5) / bw, (ch - 4) / bh, 0.925)
    dx = cx + (cw - s * bw) / 2 - s * bx + P.get("shift", 0)
    dy = cy + ch - 1.5 - s * bh - s * by
    tf = (s, dx, dy)
    a = {k: apply(tf, v) for k, v in anc.items()}
    frames.append(dict(defs=defs, body=body, tf=tf, anchors=a, P=P, bbox=(bx, by, bw, bh)))
    msg = f"frame {f:2d}: scale {s:.3f} bbox {bw}x{bh} crop {cw}x{ch}"
    if f in GIVEN:
        for k in ("neck", "hip", "eye"):
            g = GIVEN[f][k]; msg += f" {k} d=({a[k][0]-g[0]:+.0f},{a[k][1]-g[1]:+.0f})"
    print(msg, file=sys.stderr)

def final_anchor(f, k):
    if f in GIVEN: return GIVEN[f][k]
    x, y = frames[f]["anchors"][k]; return (round(x), round(y))

# ---- body sheet -------------------------------------------------------------
HEADER = ('<?xml version="1.0" encoding="UTF-8"?>\n<svg xmlns="http://www.w3.org/2000/svg" '
          'width="1280" height="1280" viewBox="0 0 1280 1280">\n')
def sheet(title, groups):
    return HEADER + f"<title>{title}</title>\n" + "\n".join(groups) + "\n</svg>\n"

groups = []
for f, fr in enumerate(frames):
    s, dx, dy = fr["tf"]
    groups.append(f'<g id="frame-{f:02d}" transform="translate({dx:.2f} {dy:.2f}) scale({s:.4f})">'
                  f'<defs>{fr["defs"]}</defs>{fr["body"]}</g>')
open(os.path.join(OUT, "rabbit_animation.svg"), "w").write(
    sheet("Rabbit body sheet: 16 poses in 4 x 4 cells of 320 x 320, feet on each crop's bottom edge", groups))

exec(open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "garments.py")).read())

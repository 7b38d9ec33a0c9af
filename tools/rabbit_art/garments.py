# ---- outfit sheets ----------------------------------------------------------
VEST = ("#7a9162", "#566b44", "#efe0b4")      # cloth, trim, buttons
COAT = ("#f0be45", "#c98f22", "#6b4a2b")
SCARF = ("#d56952", "#f4dca8", "#a8473a")
SUIT = ("#34466f", "#22304f", "#f2c94c")       # jacket, lapels, buttons
SUIT_SHIRT, SUIT_TIE = "#fbf7ee", "#d23b2c"

def torso_pt(P, u, v):
    cx, cy, rx, ry, r = P["body"]
    return add((cx, cy), rot((u * rx, v * ry), r))

def torso_tf(P):
    cx, cy, rx, ry, r = P["body"]
    return f"translate({cx:.1f} {cy:.1f}) rotate({r:.1f})"

def head_mask(P, uid):
    h = P["head"]; htf = head_tf(h)
    hx, hy, hr = P["haunch"][0], P["haunch"][1], P["haunch"]
    return (f'<mask id="{uid}" maskUnits="userSpaceOnUse" x="-400" y="-600" width="1200" height="1200">'
            f'<rect x="-400" y="-600" width="1200" height="1200" fill="#fff"/>'
            f'<g transform="{htf}"><path d="M -50,0 A 50,44 0 1 1 50,0 A 50,44 0 1 1 -50,0 Z" fill="#000" stroke="#000" stroke-width="{O_IN}"/>'
            f'<ellipse cx="30" cy="12" rx="27" ry="22" fill="#000" stroke="#000" stroke-width="{O_IN}"/></g>'
            f'<ellipse cx="{hr[0]}" cy="{hr[1]}" rx="{hr[2]}" ry="{hr[3]}" transform="rotate({hr[4]} {hr[0]} {hr[1]})" fill="#000" stroke="#000" stroke-width="{O_IN}"/>'
            f'</mask>')

def vest_svg(P, uid, coat=False, suit=False):
    # The suit is the vest's cut in Sunday colours, with a shirt front and a
    # bow tie drawn inside the same band: it fills exactly the vest's box, so
    # it shares the vest's crops and anchors.
    cx, cy, rx, ry, r = P["body"]
    cloth, trim, btn = COAT if coat else (SUIT if suit else VEST)
    grow = 1.03 if coat else 1.0
    u0 = -0.42 if coat else -0.30
    v0 = -0.62 if coat else -0.48
    band_x0, band_x1 = u0 * rx, 1.02 * rx * grow
    tt = torso_tf(P)
    clip = (f'<clipPath id="{uid}-band"><rect x="{band_x0:.1f}" y="{v0 * ry:.1f}" width="{band_x1 - band_x0:.1f}" '
            f'height="{ry * 1.2 - v0 * ry:.1f}" rx="10" transform="{tt}"/></clipPath>')
    body = (f'<ellipse cx="0" cy="0" rx="{rx * grow:.1f}" ry="{ry * grow:.1f}" transform="{tt}"')
    out = [f'<defs>{clip}{head_mask(P, uid + "-m")}</defs><g mask="url(#{uid}-m)"><g clip-path="url(#{uid}-band)">']
    out.append(body + f' fill="{cloth}" stroke="{OUTLINE}" stroke-width="{O_IN * 1.6}"/>')
    # hem edge at the back of the garment
    out.append(f'<line x1="{band_x0:.1f}" y1="{-ry * 1.3:.1f}" x2="{band_x0:.1f}" y2="{ry * 1.3:.1f}" transform="{tt}" '
               f'stroke="{OUTLINE}" stroke-width="{O_IN * 1.6}"/>')
    out.append(f'<line x1="{band_x0:.1f}" y1="{v0 * ry:.1f}" x2="{band_x1:.1f}" y2="{v0 * ry:.1f}" transform="{tt}" '
               f'stroke="{OUTLINE}" stroke-width="{O_IN * 1.6}"/>')
    # front opening and details in torso coordinates
    out.append(f'<clipPath id="{uid}-body"><ellipse cx="0" cy="0" rx="{rx * grow - 3:.1f}" ry="{ry * grow - 3:.1f}"/></clipPath>')
    out.append(f'<g transform="{tt}"><g clip-path="url(#{uid}-body)">')
    if suit:
        # shirt front and bow tie first: the jacket's opening and buttons lie over them
        top = v0 * ry
        out.append(f'<path d="M {rx * 0.5:.1f},{top:.1f} L {rx * 1.08:.1f},{top:.1f} L {rx * 1.08:.1f},{ry * 0.1:.1f} '
                   f'L {rx * 0.7:.1f},{ry * 0.3:.1f} Z" fill="{SUIT_SHIRT}" stroke="{OUTLINE}" stroke-width="3" stroke-linejoin="round"/>')
        bx, by = rx * 0.6, top + ry * 0.16
        out.append(f'<path d="M {bx:.1f},{by:.1f} L {bx - 17:.1f},{by - 12:.1f} L {bx - 17:.1f},{by + 12:.1f} Z '
                   f'M {bx:.1f},{by:.1f} L {bx + 17:.1f},{by - 12:.1f} L {bx + 17:.1f},{by + 12:.1f} Z" '
                   f'fill="{SUIT_TIE}" stroke="{OUTLINE}" stroke-width="3" stroke-linejoin="round"/>'
                   f'<circle cx="{bx:.1f}" cy="{by:.1f}" r="5.5" fill="{SUIT_TIE}" stroke="{OUTLINE}" stroke-width="2.5"/>')
    out.append(f'<path d="M {rx * 0.70:.1f},{v0 * ry:.1f} Q {rx * 0.55:.1f},0 {rx * 0.78:.1f},{ry * 0.9:.1f}" fill="none" '
               f'stroke="{trim}" stroke-width="7" stroke-linecap="round"/>')
    for k in range(3):
        out.append(f'<circle cx="{rx * (0.60 + 0.02 * k):.1f}" cy="{(v0 + 0.32) * ry + k * ry * 0.36:.1f}" r="{5.5 if not coat else 6.5}" '
                   f'fill="{btn}" stroke="{OUTLINE}" stroke-width="2.5"/>')
    # pocket (with a white square in the suit's)
    out.append(f'<rect x="{rx * 0.05:.1f}" y="{ry * 0.12:.1f}" width="{rx * 0.34:.1f}" height="{ry * 0.42:.1f}" rx="5" '
               f'fill="{trim}" stroke="{OUTLINE}" stroke-width="3"/>')
    if suit:
        out.append(f'<path d="M {rx * 0.09:.1f},{ry * 0.13:.1f} L {rx * 0.2:.1f},{ry * 0.01:.1f} L {rx * 0.33:.1f},{ry * 0.13:.1f} Z" '
                   f'fill="{SUIT_SHIRT}" stroke="{OUTLINE}" stroke-width="2.5" stroke-linejoin="round"/>')
    if coat:
        # stitched seams
        out.append(f'<path d="M {-rx * 0.2:.1f},{v0 * ry:.1f} Q {-rx * 0.1:.1f},0 {-rx * 0.25:.1f},{ry * 0.95:.1f}" fill="none" '
                   f'stroke="{trim}" stroke-width="4" stroke-dasharray="8 7"/>')
    out.append('</g></g></g></g>')
    # collar at the neck, above everything
    h = P["head"]
    if coat:
        c1 = head_point(h, (-30, 40)); c2 = head_point(h, (4, 46))
        out.append(f'<path d="M {c1[0]:.1f},{c1[1]:.1f} Q {(c1[0] + c2[0]) / 2:.1f},{max(c1[1], c2[1]) + 16:.1f} {c2[0]:.1f},{c2[1]:.1f}" '
                   f'fill="none" stroke="{OUTLINE}" stroke-width="{11 + O_IN * 1.6}" stroke-linecap="round"/>'
                   f'<path d="M {c1[0]:.1f},{c1[1]:.1f} Q {(c1[0] + c2[0]) / 2:.1f},{max(c1[1], c2[1]) + 16:.1f} {c2[0]:.1f},{c2[1]:.1f}" '
                   f'fill="none" stroke="{trim}" stroke-width="11" stroke-linecap="round"/>')
    return "".join(out)

def scarf_svg(P, uid):
    h = P["head"]
    cloth, stripe, dark = SCARF
    ox, oy = P.get("scarf_off", (0, 0))
    throat = head_point(h, (6 + ox, 40 + oy)); nape = head_point(h, (-28 + ox, 31 + oy))
    knot = head_point(h, (-24 + ox, 36 + oy))
    # tails stream back (and a little down); the faster poses stream flatter
    flat = P.get("scarf_flat", 0.5)
    sdx, sdy = P.get("scarf_dir", (-52, 6))
    t1 = add(knot, (sdx, sdy)); t2 = add(knot, (sdx * 0.8 + 4, sdy * 0.8 + 16))
    def tail(tip, w):
        mid = ((knot[0] + tip[0]) / 2, (knot[1] + tip[1]) / 2 - 8)
        return (f'<path d="M {knot[0]:.1f},{knot[1]:.1f} Q {mid[0]:.1f},{mid[1]:.1f} {tip[0]:.1f},{tip[1]:.1f}" fill="none" '
                f'stroke="{OUTLINE}" stroke-width="{w + 2 * O_IN}" stroke-linecap="round"/>'
                f'<path d="M {knot[0]:.1f},{knot[1]:.1f} Q {mid[0]:.1f},{mid[1]:.1f} {tip[0]:.1f},{tip[1]:.1f}" fill="none" '
                f'stroke="{cloth}" stroke-width="{w}" stroke-linecap="round"/>'
                f'<path d="M {tip[0] + 6:.1f},{tip[1] - 4:.1f} L {tip[0] - 4:.1f},{tip[1] + 6:.1f}" stroke="{stripe}" stroke-width="5" stroke-linecap="round"/>')
    band = (f'<path d="M {throat[0]:.1f},{throat[1]:.1f} L {nape[0]:.1f},{nape[1]:.1f}" stroke="{OUTLINE}" '
            f'stroke-width="{21 + 2 * O_IN}" stroke-linecap="round"/>'
            f'<path d="M {throat[0]:.1f},{throat[1]:.1f} L {nape[0]:.1f},{nape[1]:.1f}" stroke="{cloth}" '
            f'stroke-width="21" stroke-linecap="round"/>')
    stripes = ""
    for k in (0.3, 0.62):
        a = (throat[0] + (nape[0] - throat[0]) * k, throat[1] + (nape[1] - throat[1]) * k)
        d = rot((0, 8), h[2])
        stripes += (f'<path d="M {a[0] - d[0]:.1f},{a[1] - d[1]:.1f} L {a[0] + d[0]:.1f},{a[1] + d[1]:.1f}" '
                    f'stroke="{stripe}" stroke-width="6" stroke-linecap="round"/>')
    return tail(t2, 13) + tail(t1, 15) + band + stripes + (
        f'<circle cx="{knot[0]:.1f}" cy="{knot[1]:.1f}" r="8" fill="{dark}" stroke="{OUTLINE}" stroke-width="{O_IN}"/>')

def measure_sheet(svg_inner):
    svg = (f'<svg xmlns="http://www.w3.org/2000/svg" width="1280" height="1280">{svg_inner}</svg>')
    p = os.path.join(OUT, "gmeasure.svg"); open(p, "w").write(svg)
    return drawn_box(p)

def in_sheet(fr, inner):
    s, dx, dy = fr["tf"]
    return f'<g transform="translate({dx:.2f} {dy:.2f}) scale({s:.4f})">{inner}</g>'

def cell_rect(f, w, h):
    col, row = f % 4, f // 4
    w = min(w, 308); h = min(h, 308)
    return (round(col * 320 + (320 - w) / 2), round(row * 320 + (320 - h) / 2), round(w), round(h))

tables = dict(GARMENT_SIZES=[], VEST_REGIONS=[], VEST_NECKS=[], SCARF_REGIONS=[], SCARF_NECKS=[],
              COAT_REGIONS=[], COAT_NECKS=[])
sheets = dict(vest=[], scarf=[], coat=[], suit=[])
MARGIN = 6
for f, fr in enumerate(frames):
    P = fr["P"]
    neck = final_anchor(f, "neck")
    collar = (neck[0], neck[1] - 10)
    vin = vest_svg(P, f"v{f}")
    cin = vest_svg(P, f"c{f}", coat=True)
    sin_ = scarf_svg(P, f"s{f}")
    uin = vest_svg(P, f"u{f}", suit=True)
    vb = measure_sheet(in_sheet(fr, vin)); cb = measure_sheet(in_sheet(fr, cin)); sb = measure_sheet(in_sheet(fr, sin_))
    if f in GIVEN_GARMENT:
        G = GIVEN_GARMENT[f]
        size = G["size"]
        vd = (size[0] * 1.22, size[1] * 0.72)
        vD = (collar[0] - vd[0] * G["vest_a"][0], collar[1] - vd[1] * G["vest_a"][1], vd[0], vd[1])
        cd = (vd[0] * 1.05, vd[1] * 1.08)
        cD = (collar[0] - cd[0] * G["coat_a"][0], collar[1] - cd[1] * G["coat_a"][1], cd[0], cd[1])
        sC = G["scarf"]; sd = (sC[2] * 0.4, sC[3] * 0.4)
        sD = (neck[0] - sd[0] * G["scarf_a"][0], neck[1] - sd[1] * G["scarf_a"][1], sd[0], sd[1])
        vC, cC = G["vest"], G["coat"]
        va, ca, sa = G["vest_a"], G["coat_a"], G["scarf_a"]
    else:
        # one garment size holds both the vest and the (5 % / 8 % larger) coat; each
        # rectangle is centred on its own art
        size = (round(max((vb[2] + 2 * MARGIN) / 1.22, (cb[2] + 2 * MARGIN) / (1.22 * 1.05))),
                round(max((vb[3] + 2 * MARGIN) / 0.72, (cb[3] + 2 * MARGIN) / (0.72 * 1.08))))
        vd = (size[0] * 1.22, size[1] * 0.72)
        cd = (vd[0] * 1.05, vd[1] * 1.08)
        vD = (vb[0] + vb[2] / 2 - vd[0] / 2, vb[1] + vb[3] / 2 - vd[1] / 2)
        cD = (cb[0] + cb[2] / 2 - cd[0] / 2, cb[1] + cb[3] / 2 - cd[1] / 2)
        va = (round((collar[0] - vD[0]) / vd[0], 3), round((collar[1] - vD[1]) / vd[1], 3))
        ca = (round((collar[0] - cD[0]) / cd[0], 3), round((collar[1] - cD[1]) / cd[1], 3))
        # recompute the rectangles from the rounded anchors, as the game will
        vD = (collar[0] - vd[0] * va[0], collar[1] - vd[1] * va[1], vd[0], vd[1])
        cD = (collar[0] - cd[0] * ca[0], collar[1] - cd[1] * ca[1], cd[0], cd[1])
        sC = cell_rect(f, (sb[2] + 2 * MARGIN) * 2.5, (sb[3] + 2 * MARGIN) * 2.5)
        sd = (sC[2] * 0.4, sC[3] * 0.4)
        sa = (round((neck[0] - (sb[0] + sb[2] / 2 - sd[0] / 2)) / sd[0], 3),
              round((neck[1] - (sb[1] + sb[3] / 2 - sd[1] / 2)) / sd[1], 3))
        sD = (neck[0] - sd[0] * sa[0], neck[1] - sd[1] * sa[1], sd[0], sd[1])
        vC = cell_rect(f, vd[0] * 1.3, vd[1] * 2.2)
        cC = cell_rect(f, cd[0] * 1.3, cd[1] * 2.2)
    fitk = {}
    for name, b, D in (("vest", vb, vD), ("coat", cb, cD), ("scarf", sb, sD)):
        k, sx, sy = 1.0, 0.0, 0.0
        if f in GIVEN_GARMENT:
            # the smallest change that puts the art inside the fixed rectangle:
            # shrink about its centre only as far as needed, then slide it in
            k = min(1.0, (D[2] - 2) / b[2], (D[3] - 2) / b[3])
            bcx, bcy = b[0] + b[2] / 2, b[1] + b[3] / 2
            nb = (bcx - b[2] * k / 2, bcy - b[3] * k / 2, b[2] * k, b[3] * k)
            sx = max(0, D[0] + 1 - nb[0]) - max(0, nb[0] + nb[2] - (D[0] + D[2] - 1))
            sy = max(0, D[1] + 1 - nb[1]) - max(0, nb[1] + nb[3] - (D[1] + D[3] - 1))
            if k < 1 or sx or sy:
                print(f"frame {f:2d} {name}: drawn {k:.2f} x, moved ({sx:+.0f}, {sy:+.0f}) to fit", file=sys.stderr)
            b = (nb[0] + sx, nb[1] + sy, nb[2], nb[3])
            fitk[name] = (k, bcx, bcy, sx, sy)
        else:
            fitk[name] = (1.0, 0, 0, 0, 0)
        over = (D[0] - b[0], D[1] - b[1], b[0] + b[2] - D[0] - D[2], b[1] + b[3] - D[1] - D[3])
        if max(over) > 1:
            print(f"frame {f:2d} {name}: art spills out of its rectangle by {tuple(round(o) for o in over)}", file=sys.stderr)
    tables["GARMENT_SIZES"].append(size)
    tables["VEST_REGIONS"].append(vC); tables["VEST_NECKS"].append(va)
    tables["COAT_REGIONS"].append(cC); tables["COAT_NECKS"].append(ca)
    tables["SCARF_REGIONS"].append(sC); tables["SCARF_NECKS"].append(sa)
    for name, inner, D, C in (("vest", vin, vD, vC), ("coat", cin, cD, cC), ("scarf", sin_, sD, sC),
                              ("suit", uin, vD, vC)):
        kx, ky = C[2] / D[2], C[3] / D[3]
        k, bcx, bcy, sx, sy = fitk["vest" if name == "suit" else name]
        if k < 1 or sx or sy:
            s0, dx0, dy0 = fr["tf"]
            lx, ly = (bcx - dx0) / s0, (bcy - dy0) / s0
            inner = (f'<g transform="translate({lx + sx / s0:.2f} {ly + sy / s0:.2f}) scale({k:.4f}) '
                     f'translate({-lx:.2f} {-ly:.2f})">{inner}</g>')
        s, dx, dy = fr["tf"]
        sheets[name].append(
            f'<g id="frame-{f:02d}"><clipPath id="{name}{f}-crop"><rect x="{C[0]}" y="{C[1]}" width="{C[2]}" height="{C[3]}"/></clipPath>'
            f'<g clip-path="url(#{name}{f}-crop)"><g transform="translate({C[0]} {C[1]}) scale({kx:.5f} {ky:.5f}) '
            f'translate({-D[0]:.2f} {-D[1]:.2f}) translate({dx:.2f} {dy:.2f}) scale({s:.4f})">{inner}</g></g></g>')

TITLES = dict(vest="Explorer vest", scarf="Meadow scarf", coat="Sunshine raincoat",
              suit="Sunday suit (the vest's crops and anchors)")
FILES = dict(vest="explorer_vest.svg", scarf="meadow_scarf.svg", coat="yellow_raincoat.svg",
             suit="sunday_suit.svg")
for name in sheets:
    open(os.path.join(OUT, FILES[name]), "w").write(
        sheet(f"{TITLES[name]}: 16 frames laid out like the body sheet, each stretched to its crop", sheets[name]))

# ---- Tables for mkcpp.py -------------------------------------------------------
json.dump(dict(tables, REGIONS=CROPS,
               **{k.upper() + "S": [final_anchor(f, k) for f in range(16)] for k in ("neck", "hip", "eye")}),
          open(os.path.join(OUT, "tables.json"), "w"))

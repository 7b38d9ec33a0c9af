"""Bounding box of the drawn pixels of a PNG, with nothing beyond Python.

The art tools measure each drawing by rasterising it and finding the pixels
whose alpha is above 8 % of full (21 of 255 or more). rsvg-convert writes
8-bit RGBA; PNG filters work byte by byte against the same channel of the
neighbouring pixels, so the alpha channel is unfiltered on its own.
"""
import struct, zlib

THRESHOLD = 21   # first alpha above 8 % of 255


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _unfilter(kind, row, prev):
    """Undoes one scanline's filter for a single channel (one byte a pixel)."""
    if kind == 0:
        return row
    out = bytearray(row)
    n = len(out)
    if kind == 1:
        for i in range(1, n):
            out[i] = (out[i] + out[i - 1]) & 255
    elif kind == 2:
        for i in range(n):
            out[i] = (out[i] + prev[i]) & 255
    elif kind == 3:
        out[0] = (out[0] + (prev[0] >> 1)) & 255
        for i in range(1, n):
            out[i] = (out[i] + ((out[i - 1] + prev[i]) >> 1)) & 255
    elif kind == 4:
        out[0] = (out[0] + prev[0]) & 255
        for i in range(1, n):
            out[i] = (out[i] + _paeth(out[i - 1], prev[i], prev[i - 1])) & 255
    else:
        raise ValueError(f"unknown PNG filter {kind}")
    return bytes(out)


def alpha_bbox(path):
    """Returns (x, y, width, height) of the pixels with alpha >= THRESHOLD."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG")
    pos, idat, header = 8, [], None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 6, 0):
        raise ValueError(f"{path}: expected 8-bit RGBA without interlacing")
    raw = zlib.decompress(b"".join(idat))
    stride = 1 + 4 * width
    empty = bytes(width)
    prev = empty
    x0, y0, x1, y1 = width, height, -1, -1
    for y in range(height):
        line = raw[y * stride:(y + 1) * stride]
        alpha = line[4::4]
        if alpha == empty and prev == empty:
            continue   # any filter over zeros gives zeros
        prev = _unfilter(line[0], alpha, prev)
        drawn = [x for x, a in enumerate(prev) if a >= THRESHOLD]
        if drawn:
            x0, x1 = min(x0, drawn[0]), max(x1, drawn[-1])
            y0, y1 = min(y0, y), y
    if x1 < 0:
        raise ValueError(f"{path}: nothing drawn")
    return x0, y0, x1 - x0 + 1, y1 - y0 + 1

#!/usr/bin/python3
"""Renders the logo (tools/icons/logo.svg) into every icon file the app and its page carry:
the bundle's icons/ (PNGs, icon.ico, icon.icns), the page's favicons and title-bar logo in
ui/public/, and the window's 32x32 RGBA icon in config/. Run after changing the logo; the outputs
are committed. Needs the SVG loader of gdk-pixbuf (librsvg), which the GTK build pulls in."""
import os
import struct
import sys

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SVG = os.path.join(ROOT, "tools", "icons", "logo.svg")


def pixbuf(size):
    return GdkPixbuf.Pixbuf.new_from_file_at_size(SVG, size, size)


def png_bytes(size):
    ok, data = pixbuf(size).save_to_bufferv("png", [], [])
    assert ok
    return bytes(data)


def write(rel, data):
    path = os.path.join(ROOT, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    print(rel, len(data))


def ico(sizes):
    """An ICO file whose images are PNGs (allowed since Windows Vista)."""
    images = [png_bytes(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


def icns(entries):
    """An Apple icon file of PNG entries (type codes by pixel size)."""
    body = b"".join(struct.pack(">4sI", t.encode(), 8 + len(d)) + d
                    for t, d in ((t, png_bytes(s)) for t, s in entries))
    return struct.pack(">4sI", b"icns", 8 + len(body)) + body


def rgba(size):
    p = pixbuf(size)
    assert p.get_has_alpha() and p.get_n_channels() == 4
    rows = p.get_pixels()
    stride = p.get_rowstride()
    return b"".join(rows[y * stride:y * stride + size * 4] for y in range(size))


def main():
    write("icons/32x32.png", png_bytes(32))
    write("icons/128x128.png", png_bytes(128))
    write("icons/128x128@2x.png", png_bytes(256))
    write("icons/icon.ico", ico([16, 24, 32, 48, 64, 256]))
    write("icons/icon.icns", icns([("icp4", 16), ("icp5", 32), ("icp6", 64), ("ic07", 128), ("ic08", 256),
                                   ("ic09", 512)]))
    write("ui/public/favicon.ico", ico([16, 32, 48]))
    write("ui/public/favicon-16x16.png", png_bytes(16))
    write("ui/public/favicon-32x32.png", png_bytes(32))
    write("ui/public/apple-touch-icon.png", png_bytes(180))
    write("ui/public/logo.png", png_bytes(64))
    write("config/window-icon-32x32.rgba", rgba(32))
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Writes a screenshot of the whole KWin workspace to a PNG file: kwin_screenshot.py FILE.

KWin's ScreenShot2 interface (KWin 5.27 and 6) writes the raw pixels into a pipe the caller
passes along with the call and answers with their layout; the session bus is the environment's.
"""
import os
import struct
import sys
import threading
import zlib

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

# QImage formats: the 32-bit ones KWin uses, by the order of their bytes in memory.
BGRA = {4, 5, 6}  # RGB32, ARGB32, ARGB32_Premultiplied (little-endian)
RGBA = {16, 17, 18}  # RGBX8888, RGBA8888, RGBA8888_Premultiplied


def capture():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    read_end, write_end = os.pipe()
    fds = Gio.UnixFDList.new()
    fds.append(write_end)  # a copy the call takes along
    os.close(write_end)
    chunks = []
    reader = threading.Thread(target=lambda: chunks.append(os.fdopen(read_end, "rb").read()))
    reader.start()
    answer, _ = bus.call_with_unix_fd_list_sync(
        "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureWorkspace",
        GLib.Variant("(a{sv}h)", ({}, 0)), GLib.VariantType("(a{sv})"), Gio.DBusCallFlags.NONE, 20000, fds, None)
    # The pipe ends once KWin has written and closed its copy and the list's copy is closed too.
    for fd in fds.steal_fds():
        os.close(fd)
    reader.join(20)
    layout = answer.unpack()[0]
    return layout, chunks[0] if chunks else b""


def png(width, height, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))


def main():
    layout, data = capture()
    width, height, stride, kind = (int(layout[key]) for key in ("width", "height", "stride", "format"))
    if kind not in BGRA | RGBA or len(data) < stride * height:
        sys.exit(f"kwin_screenshot.py: unexpected image: {layout}, {len(data)} bytes")
    order = (2, 1, 0) if kind in BGRA else (0, 1, 2)
    rows = []
    for y in range(height):
        line = data[y * stride:y * stride + width * 4]
        rgb = bytearray(width * 3)
        for channel, offset in enumerate(order):
            rgb[channel::3] = line[offset::4]
        rows.append(bytes(rgb))
    with open(sys.argv[1], "wb") as out:
        out.write(png(width, height, rows))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the small sample images that picture_selfcheck measures (run in this folder).

PNG files are complete images; the GIF and JPEG files carry complete headers and a minimal
body: the headers are what is measured."""
import struct
import zlib


def png(name, width, height, bit_depth, colour_type, palette=0, interlace=0, extra=b""):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]
    row = 1 + (width * channels * bit_depth + 7) // 8
    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, bit_depth, colour_type, 0, 0, interlace))
    data += extra and chunk(b"gAMA", struct.pack(">I", 45455))
    if palette:
        data += chunk(b"PLTE", bytes(range(3 * palette)))
    # Interlaced images hold more filter bytes; a generous zero body decodes either way.
    data += chunk(b"IDAT", zlib.compress(bytes(row * height * 2)))
    data += chunk(b"IEND", b"")
    open(name, "wb").write(data)


def gif(name, width, height, table_bits):
    colours = 2 ** (table_bits + 1)
    data = b"GIF89a" + struct.pack("<HHBBB", width, height, 0x80 | 0x70 | table_bits, 0, 0)
    data += bytes(3 * colours)
    data += b"," + struct.pack("<HHHHB", 0, 0, width, height, 0)
    data += bytes([2, 2, 0x44, 0x01, 0]) + b";"  # clear code, end code
    open(name, "wb").write(data)


def jpeg(name, width, height, components, frame_marker):
    def segment(marker, body):
        return bytes([0xFF, marker]) + struct.pack(">H", len(body) + 2) + body

    data = b"\xff\xd8"
    data += segment(0xE0, b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00")
    data += segment(0xDB, b"\x00" + bytes([1] * 64))
    body = struct.pack(">BHHB", 8, height, width, components)
    for c in range(components):
        body += bytes([c + 1, 0x11, 0])
    data += segment(frame_marker, body)
    data += b"\xff\xd9"
    open(name, "wb").write(data)


gif("0.gif", 24, 24, 0)
gif("1.gif", 12, 8, 7)
gif("2.gif", 16, 14, 6)
jpeg("0.jpg", 30, 20, 1, 0xC0)
jpeg("4.jpg", 31, 47, 3, 0xC2)
png("0.png", 30, 20, 8, 0)
png("1.png", 30, 20, 8, 0, interlace=1)
png("2.png", 30, 20, 8, 3, palette=7)
png("3.png", 30, 20, 4, 3, palette=7, extra=True)
png("4.png", 31, 47, 8, 2)
png("5.png", 31, 47, 8, 2, interlace=1, extra=True)
png("6.png", 31, 47, 8, 3, palette=23)
png("7.png", 31, 47, 8, 3, palette=23, interlace=1)
png("8.png", 32, 32, 8, 6)

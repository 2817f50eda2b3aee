#!/usr/bin/env python3
"""Draws the palette bitmaps of the design-time package: 24 x 24 pixels, 16 colours (4 bits a
pixel, the classic 16-colour palette), magenta background, a common top banner. Writes
TMODBUSCONNECTION.bmp, TMODBUSCLIENT.bmp and TMODBUSSERVER.bmp next to this script.
Run it again after changing a picture: python3 design/palette/make_bitmaps.py"""

import os
import struct

PALETTE = [  # index: (r, g, b)
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
    (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
    (255, 0, 255), (0, 255, 255), (255, 255, 255)]
BLACK, MAROON, GREEN, OLIVE, NAVY, PURPLE, TEAL, SILVER, GRAY, RED, LIME, YELLOW, BLUE, MAGENTA, AQUA, WHITE = range(16)
SIZE = 24


def canvas():
    return [[MAGENTA] * SIZE for _ in range(SIZE)]


def rect(img, x0, y0, x1, y1, colour):  # inclusive corners
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            img[y][x] = colour


def frame(img, x0, y0, x1, y1, colour):
    for x in range(x0, x1 + 1):
        img[y0][x] = img[y1][x] = colour
    for y in range(y0, y1 + 1):
        img[y][x0] = img[y][x1] = colour


def banner(img):
    # The common banner: a navy bar with a row of white "bits" (a Modbus frame on the line).
    rect(img, 1, 1, 22, 5, NAVY)
    for x in range(3, 21, 3):
        img[3][x] = WHITE
        img[3][x + 1] = AQUA


def network_tee(img, x):
    # A bus along the bottom and a drop from the device at column x.
    rect(img, 1, 21, 22, 22, BLACK)
    rect(img, x, 18, x + 1, 20, BLACK)


def connection():
    img = canvas()
    banner(img)
    # A D-sub plug: silver shell, dark insert, two rows of pins, a cable out of its back.
    frame(img, 4, 8, 19, 15, GRAY)
    rect(img, 5, 9, 18, 14, SILVER)
    rect(img, 7, 10, 16, 13, BLACK)
    for x in range(8, 16, 2):
        img[11][x] = YELLOW
    for x in range(9, 16, 2):
        img[12][x] = YELLOW
    rect(img, 11, 16, 12, 22, BLACK)
    rect(img, 10, 16, 13, 17, GRAY)
    return img


def client():
    img = canvas()
    banner(img)
    # A computer: monitor with a teal screen on a stand.
    frame(img, 5, 7, 18, 15, GRAY)
    rect(img, 6, 8, 17, 14, TEAL)
    rect(img, 7, 9, 12, 9, AQUA)
    rect(img, 10, 16, 13, 16, GRAY)
    rect(img, 8, 17, 15, 17, SILVER)
    network_tee(img, 11)
    return img


def server():
    img = canvas()
    banner(img)
    # A device box: a grey case with green and red status lamps and a terminal strip.
    frame(img, 4, 7, 19, 17, BLACK)
    rect(img, 5, 8, 18, 16, SILVER)
    img[10][7] = LIME
    img[10][9] = LIME
    img[10][11] = RED
    rect(img, 6, 13, 17, 14, GRAY)
    for x in range(7, 17, 2):
        img[13][x] = YELLOW
    network_tee(img, 11)
    return img


def write_bmp(path, img):
    row_bytes = ((SIZE * 4 + 31) // 32) * 4
    pixels = bytearray()
    for y in reversed(range(SIZE)):  # bottom-up
        row = bytearray()
        for x in range(0, SIZE, 2):
            row.append((img[y][x] << 4) | img[y][x + 1])
        row.extend(b"\0" * (row_bytes - len(row)))
        pixels.extend(row)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    offset = 14 + 40 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE, 1, 4, 0, len(pixels), 2835, 2835, 16, 16)
    with open(path, "wb") as f:
        f.write(header + info + palette + pixels)


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    for name, draw in (("TMODBUSCONNECTION", connection), ("TMODBUSCLIENT", client), ("TMODBUSSERVER", server)):
        write_bmp(os.path.join(here, name + ".bmp"), draw())

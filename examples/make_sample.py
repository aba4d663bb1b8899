#!/usr/bin/env python3
"""Writes sample.st4: a synthetic ST-4 image file of a small star field.

The file has the ST-4 layout: 165 rows of 192 one-byte pixels, one spare
byte, and a trailer line whose first 80 characters are free text and whose
81st character starts the exposure (hundredths of a second), focal length
(inches), collecting area (square inches) and calibration factor.

Usage: make_sample.py [output]   (default: sample.st4 beside this script)
"""
import math
import os
import random
import sys

WIDTH, HEIGHT = 192, 165


def star_field(seed=4):
    rng = random.Random(seed)
    sky = [[18.0 + rng.gauss(0, 2.5) for _ in range(WIDTH)] for _ in range(HEIGHT)]
    for _ in range(40):
        cx, cy = rng.uniform(0, WIDTH), rng.uniform(0, HEIGHT)
        peak = 255 * rng.random() ** 2.5 + 20
        sigma = rng.uniform(0.8, 1.6)
        r = int(4 * sigma) + 1
        for y in range(max(0, int(cy) - r), min(HEIGHT, int(cy) + r + 1)):
            for x in range(max(0, int(cx) - r), min(WIDTH, int(cx) + r + 1)):
                d2 = (x - cx) ** 2 + (y - cy) ** 2
                sky[y][x] += peak * math.exp(-d2 / (2 * sigma * sigma))
    return bytes(min(255, max(0, int(v))) for row in sky for v in row)


def trailer():
    text = "SBIG ST-4 synthetic star field, ccdmorph sample".ljust(80)
    # 15.00 s, 10 in focal length, 12.57 sq in (a 4 in aperture), factor 1.25
    return (text + "1500 10 12.566 1.25\r\n").encode("ascii")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "sample.st4")
    with open(out, "wb") as f:
        f.write(star_field() + b"\0" + trailer())


if __name__ == "__main__":
    main()

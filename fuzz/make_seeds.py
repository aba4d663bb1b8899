#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora into fuzz/corpus/<target>/.
Usage: make_seeds.py   (stdlib only; run from anywhere)"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def card(key, value=None):
    text = key.ljust(8)
    if value is not None:
        text += "= " + str(value).rjust(20)
    return text.ljust(80).encode("ascii")


def fits(bitpix, axes, data=b"", extra=()):
    cards = [card("SIMPLE", "T"), card("BITPIX", bitpix), card("NAXIS", len(axes))]
    cards += [card("NAXIS%d" % (i + 1), n) for i, n in enumerate(axes)]
    cards += [card(k, v) for k, v in extra] + [card("END")]
    header = b"".join(cards)
    header += b" " * (-len(header) % 2880)
    return header + data


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def main():
    with open(os.path.join(HERE, "..", "examples", "sample.st4"), "rb") as f:
        st4 = f.read()
    header_seeds = {
        "image2d": fits(16, [3, 2], extra=[("BZERO", "32768."), ("BSCALE", "1.5D0")]),
        "cube": fits(8, [2, 2, 2]),
        "endtime": fits(-32, [4], extra=[("ENDTIME", "'12:00:00'")]),
        "no-end": fits(8, [2, 2])[:400],
    }
    for name, data in header_seeds.items():
        write("header", name, data[:2880])
    read_seeds = {
        "u8": fits(8, [4, 3], bytes(range(12))),
        "i16": fits(16, [3, 2], struct.pack(">6h", -2, 0, 1, 32767, -32768, 7)),
        "i32": fits(32, [2, 2], struct.pack(">4i", 256, -1, 2**31 - 1, -2**31)),
        "f32": fits(-32, [2, 2, 2], struct.pack(">8f", 1.0, -0.0, 0.0, float("nan"),
                                                float("inf"), -3e38, 2e38, 0.5)),
        "short": fits(16, [10, 10], b"\x01\x02"),
    }
    for name, data in read_seeds.items():
        write("read", name, data)
    write("convert", "sample", st4)
    write("convert", "pixels-only", st4[:31680])
    write("convert", "short-line", st4[:31681] + b"x" * 40 + b"\n")


if __name__ == "__main__":
    main()

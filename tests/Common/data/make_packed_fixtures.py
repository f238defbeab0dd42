#!/usr/bin/env python3
"""Writes packed-data fixtures made by an independent encoder (Python's standard library).

plain.bin      the original bytes
packed_7z.bin  header + raw LZMA1 (lc 3, lp 0, pb 2, 16 MiB dictionary; this encoder ends the
               stream with an end marker)
packed_zip.bin header + zlib stream
"""
import lzma
import os
import random
import struct
import zlib

SIGNATURE = bytes([0xF7, 0xF4, 0xE4, 0xC8, 0xCA, 0xD7, 0xD5, 0xC2])
ZIP_TAG = bytes([0xD4, 0xD4, 0xC2, 0xC3, 0xE1, 0xCE, 0xCB, 0xC2])
DICT_SIZE = 1 << 24


def plain_bytes():
    rng = random.Random(20240611)
    text = b"".join(b"line %d: the quick brown fox jumps over the lazy dog\r\n" % i for i in range(60))
    noise = bytes(rng.getrandbits(8) for _ in range(700))
    return text + noise + text[:500]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    data = plain_bytes()
    size = struct.pack("<I", len(data))

    lc, lp, pb = 3, 0, 2
    filters = [{"id": lzma.FILTER_LZMA1, "dict_size": DICT_SIZE, "lc": lc, "lp": lp, "pb": pb}]
    raw = lzma.compress(data, format=lzma.FORMAT_RAW, filters=filters)
    props = bytes([lc + lp * 9 + pb * 45]) + struct.pack("<I", DICT_SIZE) + bytes(3)

    with open(os.path.join(here, "plain.bin"), "wb") as f:
        f.write(data)
    with open(os.path.join(here, "packed_7z.bin"), "wb") as f:
        f.write(SIGNATURE + props + size + raw)
    with open(os.path.join(here, "packed_zip.bin"), "wb") as f:
        f.write(SIGNATURE + ZIP_TAG + size + zlib.compress(data))


if __name__ == "__main__":
    main()

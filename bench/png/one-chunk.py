#!/usr/bin/env python3
"""Writes a PNG again with its image data recompressed by Python's zlib into one IDAT chunk.
Usage: one-chunk.py IN OUT"""
import struct
import sys
import zlib


def chunks(data):
    at = 8
    while at + 12 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        yield kind, data[at + 8:at + 8 + length]
        at += 12 + length


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def main(source, target):
    data = open(source, "rb").read()
    parts = list(chunks(data))
    stream = zlib.decompress(b"".join(body for kind, body in parts if kind == b"IDAT"))
    out = [data[:8]]
    for kind, body in parts:
        if kind == b"IDAT":
            if stream is not None:
                out.append(chunk(b"IDAT", zlib.compress(stream)))
                stream = None
        else:
            out.append(chunk(kind, body))
    open(target, "wb").write(b"".join(out))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])

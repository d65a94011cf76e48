#!/usr/bin/env python3
# A file that the tools take for a PNG of WIDTH x HEIGHT: a valid signature and header chunk,
# then random bytes up to SIZE bytes in all. Usage: fake-png.py OUT SIZE WIDTH HEIGHT
import os, struct, sys, zlib

out, size, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
ihdr = b"IHDR" + struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
head = b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + ihdr + struct.pack(">I", zlib.crc32(ihdr))
with open(out, "wb") as f:
    f.write(head + os.urandom(size - len(head)))

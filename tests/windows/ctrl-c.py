#!/usr/bin/env python3
"""Ctrl+C typed at the terminal of quorvia-convert.exe under Wine: the run, interrupted in the
middle, must end with a failure status (Windows' own STATUS_CONTROL_C_EXIT), not 0."""
import os
import pty
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

exe = os.path.abspath(sys.argv[1])
here = os.path.dirname(os.path.abspath(__file__))
build = os.path.dirname(os.path.dirname(exe))


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def grey_png(width, height):
    rows = (b"\0" * (width + 1)) * height
    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 1)) +
            chunk(b"IEND", b""))


def read_until_end(fd, seconds):
    out = b""
    end = time.time() + seconds
    while time.time() < end:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            try:
                data = os.read(fd, 65536)
            except OSError:
                break
            if not data:
                break
            out += data
    return out


folder = tempfile.mkdtemp()
try:
    with open(os.path.join(folder, "big.png"), "wb") as f:
        f.write(grey_png(8000, 8000))
    # The prefix made and the Wine server started, as for every other Windows test.
    subprocess.run([os.path.join(here, "wine-run.sh"), exe, "--version"], check=True, stdout=subprocess.DEVNULL)
    environment = dict(os.environ, WINEPREFIX=os.environ.get("WINEPREFIX", os.path.join(build, "wine-prefix")),
                       WINEDEBUG="-all")
    environment.pop("DISPLAY", None)
    wine = shutil.which("wine64") or "/usr/lib/wine/wine64"
    pid, terminal = pty.fork()
    if pid == 0:
        os.chdir(folder)
        for number in (signal.SIGINT, signal.SIGQUIT, signal.SIGTERM):
            signal.signal(number, signal.SIG_DFL)
        os.execve(wine, [wine, exe, "-j", "1", "--info"] + ["big.png"] * 100, environment)
    # Typed once the program has spent two seconds of processor time (Wine's start takes a
    # fraction of that), so the pictures are being decoded; the whole run takes far longer.
    ticks = os.sysconf("SC_CLK_TCK")
    while True:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        if int(fields[11]) + int(fields[12]) >= 2 * ticks or fields[0] == "Z":
            break
        time.sleep(0.05)
    os.write(terminal, b"\x03")
    out = b""
    out += read_until_end(terminal, 60)
    _, status = os.waitpid(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    lines = out.count(b"big.png: 8000x8000")
    print(f"after {lines} of 100 pictures: status {code}")
    if lines == 100:
        print("the run was not interrupted")
        sys.exit(1)
    sys.exit(0 if code != 0 else 1)
finally:
    shutil.rmtree(folder)

"""Takes the README's screenshot of the window "Live Stats": starts a
virtual X server (Xvfb), runs the laid-out host with its window, and once
the session is over and the window waits, writes the screen as a PNG
file, then closes the window.

    python3 docs/screenshot.py build/host-run docs/live-stats-window.png [host options]

Needs Xvfb and xwd (x11-apps); the PNG is written with the standard
library from xwd's dump of the screen, cropped to what the window covers.
"""

import os
import struct
import subprocess
import sys
import zlib
from pathlib import Path


def start_xvfb():
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1400x1000x24", "-br",
                               "-nolisten", "tcp"], pass_fds=(write,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with open(read, "rb") as pipe:
        number = pipe.readline().decode().strip()
    return server, f":{number}"


def xwd_pixels(dump):
    """(width, height, rows of RGB bytes) of a 24- or 32-bit ZPixmap dump."""
    fields = struct.unpack(">25I", dump[:100])
    header_size, depth, width, height = fields[0], fields[3], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, colours = fields[14], fields[19]
    if bits_per_pixel != 32 or red_mask != 0xFF0000 or byte_order != 0:
        raise SystemExit(f"xwd gave {bits_per_pixel}-bit pixels of depth {depth}; "
                         "32-bit BGRX expected")
    start = header_size + 12 * colours
    rows = []
    for y in range(height):
        line = dump[start + y * bytes_per_line:start + y * bytes_per_line + 4 * width]
        rgb = bytearray(3 * width)
        rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
        rows.append(bytes(rgb))
    return width, height, rows


def png(width, height, rows):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2,
                                                               0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def crop(width, height, rows, background=b"\0\0\0"):
    """The rows and columns where anything but the empty screen shows."""
    used_rows = [y for y, row in enumerate(rows) if row.strip(b"\0")]
    bottom = used_rows[-1] + 1
    right = max(len(row.rstrip(b"\0")) for row in rows) // 3 + 1
    return right, bottom, [row[:3 * right] for row in rows[:bottom]]


def main(host_folder, out, *options):
    server, display = start_xvfb()
    try:
        env = dict(os.environ, DISPLAY=display, PYTHONDONTWRITEBYTECODE="1")
        host = subprocess.Popen([sys.executable, "launcher.py", *options], cwd=host_folder,
                                env=env, stdout=subprocess.PIPE, text=True)
        for line in host.stdout:
            print(line, end="")
            if line.startswith("[Live_Graph]"):
                break
        dump = subprocess.run(["xwd", "-root", "-silent", "-display", display],
                              capture_output=True, check=True).stdout
        Path(out).write_bytes(png(*crop(*xwd_pixels(dump))))
        host.terminate()
        host.wait(timeout=60)
    finally:
        server.terminate()
        server.wait(timeout=60)


if __name__ == "__main__":
    main(*sys.argv[1:])

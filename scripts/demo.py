#!/usr/bin/python3
"""A first run that shows something: a small demo camera on 127.0.0.1 and Picwell on a
demo settings file in a temporary folder.

The camera serves a 640x480 still with the current time drawn in, so every capture
differs. Picwell's page 1 is enabled at the second after next, with all four sizes, the
timestamp and the caption, and hourly copies. Ctrl+C stops both.

  demo.py PATH-TO-picwell [picwell options]
"""

import datetime
import http.server
import os
import signal
import subprocess
import sys
import tempfile
import threading

# 5x7 glyphs of the characters a time needs.
GLYPHS = {
    "0": ["01110", "10001", "10011", "10101", "11001", "10001", "01110"],
    "1": ["00100", "01100", "00100", "00100", "00100", "00100", "01110"],
    "2": ["01110", "10001", "00001", "00010", "00100", "01000", "11111"],
    "3": ["11110", "00001", "00001", "01110", "00001", "00001", "11110"],
    "4": ["00010", "00110", "01010", "10010", "11111", "00010", "00010"],
    "5": ["11111", "10000", "11110", "00001", "00001", "10001", "01110"],
    "6": ["00110", "01000", "10000", "11110", "10001", "10001", "01110"],
    "7": ["11111", "00001", "00010", "00100", "01000", "01000", "01000"],
    "8": ["01110", "10001", "10001", "01110", "10001", "10001", "01110"],
    "9": ["01110", "10001", "10001", "01111", "00001", "00010", "01100"],
    ":": ["00000", "01100", "01100", "00000", "01100", "01100", "00000"],
    "/": ["00001", "00010", "00010", "00100", "01000", "01000", "10000"],
    " ": ["00000"] * 7,
}
WIDTH, HEIGHT, SCALE = 640, 480, 6


def still_now():
    text = datetime.datetime.now().strftime("%H:%M:%S")
    ink = set()
    x0 = (WIDTH - len(text) * 6 * SCALE) // 2
    y0 = (HEIGHT - 7 * SCALE) // 2
    for i, ch in enumerate(text):
        for gy, row in enumerate(GLYPHS[ch]):
            for gx, bit in enumerate(row):
                if bit == "1":
                    for dy in range(SCALE):
                        for dx in range(SCALE):
                            ink.add((x0 + (i * 6 + gx) * SCALE + dx, y0 + gy * SCALE + dy))
    rows = []
    for y in range(HEIGHT):
        row = bytearray()
        for x in range(WIDTH):
            if (x, y) in ink:
                row += b"\xff\xff\xff"
            else:
                row += bytes((40 + x * 150 // WIDTH, 70 + y * 120 // HEIGHT, 140))
        rows.append(bytes(row))
    ppm = b"P6\n%d %d\n255\n" % (WIDTH, HEIGHT) + b"".join(rows)
    return subprocess.run(["cjpeg", "-quality", "90"], input=ppm, capture_output=True, check=True).stdout


class Camera(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        body = still_now()
        self.send_response(200)
        self.send_header("Content-Type", "image/jpeg")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def settings(url, folder, second):
    lines = ["[PAGE1]", "ENABLED=1", "URL=" + url, "DIR=" + folder, "BOOT=%02d" % second, "CAPTION_ON=1",
             "CAPTION=デモカメラ", "TIMESTAMP=1", "HISTORYFILE=1", "NENDOFILE=0"]
    for k in range(1, 5):
        lines += ["[PAGE1_I%d]" % k, "ENA=1"]
    return ("\r\n".join(lines) + "\r\n").encode("cp932")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    picwell = sys.argv[1]
    work = tempfile.mkdtemp(prefix="picwell-demo-")
    folder = os.path.join(work, "camera1")
    os.makedirs(folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Camera)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/still.jpg" % server.server_address[1]
    second = (datetime.datetime.now().second + 2) % 60
    ini = os.path.join(work, "imgrelay.ini")
    with open(ini, "wb") as f:
        f.write(settings(url, folder, second))
    print("demo camera: %s" % url)
    print("settings:    %s" % ini)
    print("files:       %s (every minute at second %02d; Ctrl+C stops)" % (folder, second), flush=True)
    child = subprocess.Popen([picwell, "--settings", ini] + sys.argv[2:])
    signal.signal(signal.SIGINT, lambda *_: child.send_signal(signal.SIGTERM))
    signal.signal(signal.SIGTERM, lambda *_: child.send_signal(signal.SIGTERM))
    code = child.wait()
    server.shutdown()
    print("files are kept in %s" % folder)
    sys.exit(code)


if __name__ == "__main__":
    main()

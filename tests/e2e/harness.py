"""Drives the real picwell program from the outside.

The program runs in a folder of its own with an imgrelay.ini beside it, on the
offscreen platform, with libfaketime putting its clock where a case needs it
(and running it faster). Its peers are real: a camera HTTP server in a thread of
this process and the FTP server of tests/fixtures/ftp_server.py in a child
process (and, for the alerts, the webhook receiver and mail server of
tests/fixtures; for stream cameras, GStreamer's RTSP server of
tests/fixtures/rtsp_camera.py), all on 127.0.0.1 and free ports. The cases look only at what the
program leaves outside: files, the requests the camera saw, the FTP transcript
and received files, the alerts received, and the settings file after the close.
"""

import base64
import datetime
import glob
import hashlib
import http.server
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

FAKETIME_LIB = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
PYTHON = "/usr/bin/python3"
HERE = os.path.dirname(os.path.abspath(__file__))
FTP_SERVER_SCRIPT = os.path.join(HERE, "..", "fixtures", "ftp_server.py")
SMTP_SERVER_SCRIPT = os.path.join(HERE, "..", "fixtures", "smtp_server.py")
WEBHOOK_SERVER_SCRIPT = os.path.join(HERE, "..", "fixtures", "webhook_server.py")
RTSP_CAMERA_SCRIPT = os.path.join(HERE, "..", "fixtures", "rtsp_camera.py")


# --- stills -------------------------------------------------------------------

def write_ppm(path, width, height, pixel):
    """`pixel(x, y)` gives an (r, g, b) tuple."""
    rows = bytearray()
    for y in range(height):
        for x in range(width):
            rows.extend(pixel(x, y))
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        f.write(bytes(rows))


RED = (220, 30, 30)
BLUE = (30, 30, 220)


def make_still(folder, name, width, height):
    """A JPEG still, red on its left half and blue on its right, made by cjpeg."""
    ppm = os.path.join(folder, name + ".ppm")
    jpg = os.path.join(folder, name + ".jpg")
    write_ppm(ppm, width, height, lambda x, y: RED if x < width // 2 else BLUE)
    subprocess.run(["cjpeg", "-quality", "95", "-outfile", jpg, ppm], check=True)
    os.remove(ppm)
    with open(jpg, "rb") as f:
        return f.read()


def make_striped_still(folder, name, width, height):
    """A large JPEG still of coloured stripes (detail in every block, so nothing of it
    decodes for free), made by cjpeg from a PPM stream."""
    jpg = os.path.join(folder, name + ".jpg")
    rows = [bytes((x * 7 + k * 29) % 256 for x in range(3 * width)) for k in range(64)]
    with open(jpg, "wb") as out:
        proc = subprocess.Popen(["cjpeg", "-quality", "85"], stdin=subprocess.PIPE, stdout=out)
        proc.stdin.write(b"P6\n%d %d\n255\n" % (width, height))
        for y in range(height):
            proc.stdin.write(rows[(y // 4) % len(rows)])
        proc.stdin.close()
        if proc.wait() != 0:
            raise RuntimeError("cjpeg failed")
    with open(jpg, "rb") as f:
        return f.read()


class Decoded:
    def __init__(self, width, height, data):
        self.width = width
        self.height = height
        self.data = data

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.data[i:i + 3])


def decode_jpeg(path):
    """Decodes a JPEG file with djpeg; raises if it is not one."""
    out = subprocess.run(["djpeg", "-rgb", "-pnm", path], check=True, capture_output=True).stdout
    # P6\n<w> <h>\n255\n<data>
    fields = []
    pos = 0
    while len(fields) < 4:
        while out[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not out[end:end + 1].isspace():
            end += 1
        fields.append(out[pos:end])
        pos = end
    assert fields[0] == b"P6", fields[0]
    width, height = int(fields[1]), int(fields[2])
    return Decoded(width, height, out[pos + 1:])


def near(rgb, expected, tolerance=40):
    return all(abs(a - b) <= tolerance for a, b in zip(rgb, expected))


# --- camera --------------------------------------------------------------------

class CameraServer:
    """A camera HTTP server. Each path has a mode:

    "jpeg"  200 with the JPEG body
    "hang"  accepts the request and never answers (until the server stops)
    "html"  200 with a web page
    "404"   a not-found answer with a small web page
    "basic" 200 with the JPEG body for the Authorization header given as `auth`, else 401
            with a Basic challenge
    "mjpeg" an MJPEG stream (multipart/x-mixed-replace) of the JPEG body, a few parts, then
            the end of the connection
    "typed" 200 with the body under the Content-Type given as `auth`
    Every request is recorded with its real arrival time, path and Authorization.
    """

    def __init__(self):
        self.routes = {}
        self.requests = []  # (monotonic time, path, authorization or None)
        self.lock = threading.Lock()
        self.release = threading.Event()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.0"

            def log_message(self, *args):
                pass

            def do_GET(self):
                with outer.lock:
                    outer.requests.append((time.monotonic(), self.path, self.headers.get("Authorization")))
                    mode, body, auth = outer.routes.get(self.path, ("404", None, None))
                if mode == "basic":
                    if self.headers.get("Authorization") != auth:
                        self.send_response(401)
                        self.send_header("WWW-Authenticate", 'Basic realm="camera"')
                        self.send_header("Content-Length", "0")
                        self.end_headers()
                        return
                    mode = "jpeg"
                if mode == "hang":
                    outer.release.wait()
                    return
                if mode == "mjpeg":
                    self._stream(body)
                elif mode == "jpeg":
                    self._answer(200, "image/jpeg", body)
                elif mode == "typed":
                    self._answer(200, auth, body or b"")
                elif mode == "html":
                    self._answer(200, "text/html", b"<html><body><h1>Camera login</h1></body></html>\n")
                else:
                    self._answer(404, "text/html", b"<html><body>404 Not Found</body></html>\n")

            def _stream(self, jpeg):
                self.send_response(200)
                self.send_header("Content-Type", "multipart/x-mixed-replace; boundary=frame")
                self.end_headers()
                part = (b"--frame\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n" % len(jpeg)
                        + jpeg + b"\r\n")
                try:
                    for _ in range(3):
                        self.wfile.write(part)
                except OSError:
                    pass  # the program closes the stream after its first part

            def _answer(self, code, content_type, body):
                self.send_response(code)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
        self.thread.start()

    def route(self, path, mode, body=None, auth=None):
        with self.lock:
            self.routes[path] = (mode, body, auth)

    def url(self, path, credentials=""):
        return "http://%s127.0.0.1:%d%s" % (credentials + "@" if credentials else "", self.port, path)

    def requests_for(self, path):
        with self.lock:
            return [r for r in self.requests if r[1] == path]

    def stop(self):
        self.release.set()
        self.server.shutdown()
        self.server.server_close()


# --- fixture servers in child processes -------------------------------------------

def start_server_process(args, what):
    """Starts a fixture server that prints "PORT <n>" once it listens: (process, port)."""
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    if not line.startswith("PORT "):
        raise RuntimeError("%s did not start: %r" % (what, line))
    return proc, int(line.split()[1])


def stop_server_process(proc):
    if proc is not None:
        proc.terminate()
        proc.wait(10)
        proc.stdout.close()


def make_certificate(folder):
    """A throw-away self-signed certificate and key in `folder` (replacing earlier ones):
    (cert path, key path, its public-key pin in libcurl's form, sha256//base64)."""
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    der = subprocess.run(["openssl", "x509", "-in", cert, "-pubkey", "-noout"],
                         check=True, capture_output=True).stdout
    spki = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=der,
                          check=True, capture_output=True).stdout
    return cert, key, "sha256//" + base64.b64encode(hashlib.sha256(spki).digest()).decode()


class RtspCamera:
    """tests/fixtures/rtsp_camera.py in a child process: H.264 of the JPEG file `still`
    over RTSP/TCP, behind Digest credentials, over TLS (rtsps://) with `cert` and `key`."""

    def __init__(self, still, cert, key, user, password):
        self.proc, self.port = start_server_process(
            [PYTHON, RTSP_CAMERA_SCRIPT, "--still", still, "--cert", cert, "--key", key,
             "--user", user, "--password", password], "RTSP camera")

    def url(self, credentials):
        return "rtsps://%s@127.0.0.1:%d/stream" % (credentials, self.port)

    def stop(self):
        stop_server_process(self.proc)
        self.proc = None


# --- FTP -------------------------------------------------------------------------

class FtpServer:
    """tests/fixtures/ftp_server.py in a child process; one user whose home is `home`."""

    def __init__(self, folder, user, password, read_only=(), misbehave=()):
        """`misbehave`: extra arguments of ftp_server.py for a server that is slow or
        silent, e.g. ("--reply-delay", "STOR", "1.25") or ("--silent-after", "PASS")."""
        self.folder = folder
        self.misbehave = list(misbehave)
        self.home = os.path.join(folder, "ftp-home")
        os.makedirs(self.home, exist_ok=True)
        self.log_path = os.path.join(folder, "ftp-commands.log")
        self.user = user
        self.password = password
        self.read_only = list(read_only)
        self.port = 0
        self.proc = None

    def use_tls(self):
        """FTPS from the next start on, with a new throw-away certificate each call; returns
        its public-key pin in libcurl's form (sha256//base64)."""
        self.cert, self.key, pin = make_certificate(self.folder)
        return pin

    def start(self):
        args = [PYTHON, FTP_SERVER_SCRIPT, "--log", self.log_path, "--port", str(self.port),
                "--user", self.user, self.password, self.home]
        if getattr(self, "cert", None):
            args += ["--tls", self.cert, self.key]
        for folder in self.read_only:
            os.makedirs(os.path.join(self.home, folder), exist_ok=True)
            args += ["--read-only", self.user, folder]
        args += self.misbehave
        self.proc, self.port = start_server_process(args, "FTP server")

    def stop(self):
        stop_server_process(self.proc)
        self.proc = None

    def commands(self):
        """The command transcript, one (VERB, argument) per line."""
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            out = []
            for line in f.read().splitlines():
                verb, _, arg = line.partition(" ")
                out.append((verb.upper(), arg))
            return out

    def stored_names(self):
        """The names of every STOR, a temporary name (".NAME.part") given as the name it
        is published under."""
        names = []
        for verb, arg in self.commands():
            if verb == "STOR":
                temporary = arg.startswith(".") and arg.endswith(".part")
                names.append(arg[1:-len(".part")] if temporary else arg)
        return names


# --- alert receivers --------------------------------------------------------------

class RecordingServer:
    """A receiver of tests/fixtures in a child process, writing each thing it receives to
    `folder` as <nnnn>.json."""

    def __init__(self, script, folder, args=()):
        self.script = script
        self.folder = folder
        self.args = list(args)
        os.makedirs(folder, exist_ok=True)
        self.port = 0
        self.proc = None

    def start(self):
        self.proc, self.port = start_server_process(
            [PYTHON, self.script, "--folder", self.folder, "--port", str(self.port)] + self.args,
            os.path.basename(self.script))

    def stop(self):
        stop_server_process(self.proc)
        self.proc = None

    def records(self):
        out = []
        for path in sorted(glob.glob(os.path.join(self.folder, "[0-9][0-9][0-9][0-9].json"))):
            with open(path, encoding="utf-8") as f:
                out.append(json.load(f))
        return out


class WebhookReceiver(RecordingServer):
    """tests/fixtures/webhook_server.py: each POST with its headers and body; answers 204."""

    def __init__(self, folder):
        super().__init__(WEBHOOK_SERVER_SCRIPT, folder)

    def url(self):
        return "http://127.0.0.1:%d/hook" % self.port

    def events(self):
        """The JSON body of each request, in the order they came."""
        return [json.loads(r["body"]) for r in self.records()]


class MailServer(RecordingServer):
    """tests/fixtures/smtp_server.py (aiosmtpd) without TLS or login: each message with its
    envelope and its subject and text decoded."""

    def __init__(self, folder):
        super().__init__(SMTP_SERVER_SCRIPT, folder)

    def url(self):
        return "smtp://127.0.0.1:%d" % self.port


# --- settings file --------------------------------------------------------------

def encode_pass(password):
    """The stored form of an FTP password: per Shift-JIS byte a filler digit and three octal digits."""
    return "".join("%d%03o" % (random.randrange(10), b) for b in password.encode("cp932"))


def decode_pass(stored):
    out = bytearray()
    for p in range(0, len(stored), 4):
        digits = [int(c) if c.isdigit() else 0 for c in stored[p + 1:p + 4].ljust(3, "0")]
        b = (64 * digits[0] + 8 * digits[1] + digits[2]) % 256
        if b:
            out.append(b)
    return out.decode("cp932")


def ini_bytes(sections):
    """`sections`: list of (name, [(key, value) | raw line str]). Shift-JIS, CR LF."""
    lines = []
    for name, entries in sections:
        lines.append("[%s]" % name)
        for entry in entries:
            lines.append(entry if isinstance(entry, str) else "%s=%s" % entry)
    return ("\r\n".join(lines) + "\r\n").encode("cp932")


def parse_ini(data):
    """Shift-JIS INI text into {SECTION: {KEY: value}} (names upper-cased)."""
    result = {}
    current = None
    for line in data.decode("cp932").split("\r\n"):
        if line.startswith("[") and line.endswith("]"):
            current = result.setdefault(line[1:-1].upper(), {})
        elif "=" in line and current is not None:
            key, _, value = line.partition("=")
            current[key.upper()] = value
    return result


def page_sections(n, folder, url, base_second, sizes=(), hourly=False, yearly=False, timestamp=False,
                  turn180=False, caption=None, enabled=True, keep_days=None, more=()):
    """The sections of camera page n. `sizes`: the output sizes (1-4) ticked for writing.
    `more`: further (KEY, value) pairs of the page's section, e.g. (("TIMELAPSE", 1),)."""
    page = [("ENABLED", int(enabled)), ("URL", url), ("DIR", folder), ("BOOT", "%02d" % base_second),
            ("TIMESTAMP", int(timestamp)), ("HISTORYFILE", int(hourly)), ("NENDOFILE", int(yearly)),
            ("180REVERSE", int(turn180))]
    if caption is not None:
        page += [("CAPTION_ON", 1), ("CAPTION", caption)]
    if keep_days is not None:
        page += [("KEEPDAYS", keep_days)]
    page += list(more)
    out = [("PAGE%d" % n, page)]
    for k in range(1, 5):
        out.append(("PAGE%d_I%d" % (n, k), [("ENA", int(k in sizes))]))
    return out


def ftp_section(n, server, user, password, folder=".", interval=0, delete=False, wild="*.jpg", passive=True,
                enabled=True, more=()):
    """`more`: further (KEY, value) pairs, e.g. (("PROTOCOL", 1), ("VERIFY", 0))."""
    return [("PAGE%d_FTP" % n, [("ENA", int(enabled)), ("URL", server), ("ID", user),
                                 ("PASS", encode_pass(password)), ("DIR", folder), ("WILD", wild),
                                 ("PASV", int(passive)), ("INTERVAL", interval), ("DELETE", int(delete))]
             + list(more))]


# --- the program ----------------------------------------------------------------

def fake(text):
    return datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S")


class Picwell:
    """One copy of the program in a folder of its own.

    `start` runs it with its clock starting at `start` (a datetime) and running `rate`
    times as fast as the real one. `fake_now` estimates the program's clock from the
    real one; it is ahead of the program's by the time the process took to load
    libfaketime, a few hundredths of a second.
    """

    def __init__(self, binary, folder):
        self.folder = folder
        self.exe = os.path.join(folder, "picwell")
        shutil.copy2(binary, self.exe)
        # The RTSP grabber, found beside the program as in the build folder.
        shutil.copy2(os.path.join(os.path.dirname(binary), "picwell-grab"), folder)
        self.ini_path = os.path.join(folder, "imgrelay.ini")
        self.proc = None
        self.output_path = os.path.join(folder, "picwell-output.txt")

    def write_ini(self, sections):
        with open(self.ini_path, "wb") as f:
            f.write(ini_bytes(sections) if not isinstance(sections, bytes) else sections)

    def read_ini(self):
        with open(self.ini_path, "rb") as f:
            return f.read()

    def start(self, start, rate=1, extra_env=None, args=()):
        env = dict(os.environ)
        env.update({
            "QT_QPA_PLATFORM": "offscreen",
            "TZ": "UTC",
            "LC_ALL": "C.UTF-8",
            "LD_PRELOAD": FAKETIME_LIB,
            "FAKETIME": "@%s x%g" % (start.strftime("%Y-%m-%d %H:%M:%S"), rate),
            # The sanitizer build: leaks are another test's business, and libfaketime
            # has to come first in the preload list.
            "ASAN_OPTIONS": "detect_leaks=0:verify_asan_link_order=0",
            # How late the window's thread ran its timers, printed at exit.
            "PICWELL_STALL_REPORT": "1",
        })
        env.pop("FAKETIME_DONT_FAKE_MONOTONIC", None)
        if extra_env:
            env.update(extra_env)
        self.start_fake = start
        self.rate = rate
        self.output = open(self.output_path, "wb")
        self.t0 = time.monotonic()
        self.proc = subprocess.Popen([self.exe] + list(args), cwd=self.folder, env=env, stdout=self.output,
                                     stderr=subprocess.STDOUT)

    def calibrate(self, mono, fake_time):
        """Takes `fake_time` as the program's clock at the real moment `mono` (for instance a
        request known to come at a base second), in place of the estimate from the start."""
        self.t0 = mono - (fake_time - self.start_fake).total_seconds() / self.rate

    def fake_at(self, mono):
        return self.start_fake + datetime.timedelta(seconds=(mono - self.t0) * self.rate)

    def fake_now(self):
        return self.fake_at(time.monotonic())

    def wait_until(self, when):
        """Sleeps until the program's clock has reached `when` (a datetime)."""
        while True:
            left = (when - self.fake_now()).total_seconds() / self.rate
            if left <= 0:
                return
            self.check_running()
            time.sleep(min(left, 0.2))

    def wait_for(self, condition, until):
        """Polls `condition` until it holds or the program's clock passes `until`."""
        while True:
            if condition():
                return True
            if self.fake_now() >= until:
                return condition()
            self.check_running()
            time.sleep(0.05)

    def check_running(self):
        if self.proc.poll() is not None:
            raise AssertionError("picwell ended by itself with code %s:\n%s"
                                 % (self.proc.returncode, self.output_text()))

    def terminate(self, timeout=10):
        """SIGTERM; returns (exit code, real seconds until the process ended)."""
        self.check_running()
        sent = time.monotonic()
        self.proc.send_signal(signal.SIGTERM)
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("picwell did not end within %g s of SIGTERM" % timeout)
        return code, time.monotonic() - sent

    def kill(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.proc is not None and not self.output.closed:
            self.output.close()

    def output_text(self):
        if not self.output.closed:
            self.output.flush()
        with open(self.output_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stall(self):
        """(largest, p99) window-thread stall in the program's milliseconds, from the line
        the program prints at exit; None before it has ended."""
        for line in self.output_text().splitlines():
            m = re.search(r"window-thread stall: largest (\d+) ms, p99 (\d+) ms", line)
            if m:
                return int(m.group(1)), int(m.group(2))
        return None

    def open_fds(self):
        return len(os.listdir("/proc/%d/fd" % self.proc.pid))

    def rss_kib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0


def binary_from_argv():
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        sys.exit("usage: %s PATH-TO-picwell [unittest args]" % sys.argv[0])
    return sys.argv.pop(1)


def basic(user, password):
    return "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()


def listing(folder):
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def new_workspace(prefix):
    return tempfile.mkdtemp(prefix=prefix)

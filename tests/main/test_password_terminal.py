#!/usr/bin/python3
"""--set-status-password at a terminal: asked twice without echo, stored in the settings
file; a mismatch changes nothing; Ctrl+C at the prompt leaves the terminal echoing again."""
import os
import pty
import select
import sys
import tempfile
import termios
import time

PROGRAM = sys.argv[1]


def start(ini):
    pid, fd = pty.fork()
    if pid == 0:
        os.environ.pop("DISPLAY", None)
        os.environ.pop("WAYLAND_DISPLAY", None)
        os.execv(PROGRAM, [PROGRAM, "--settings", ini, "--set-status-password"])
    return pid, fd


def read_until(fd, seen, wanted, deadline=20.0):
    """Reads the terminal until `wanted` has appeared in all it showed."""
    end = time.monotonic() + deadline
    while wanted not in seen:
        left = end - time.monotonic()
        if left <= 0:
            raise AssertionError(f"waited for {wanted!r}, the terminal showed {seen.decode(errors='replace')!r}")
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                chunk = b""
            if not chunk:
                raise AssertionError(f"ended before {wanted!r}: {seen.decode(errors='replace')!r}")
            seen += chunk
    return seen


def finish(pid, fd, seen):
    try:
        while True:
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            seen += chunk
    except OSError:
        pass
    _, status = os.waitpid(pid, 0)
    return status, seen.decode()


def check(condition, what):
    if not condition:
        raise AssertionError(what)


first_prompt = "MONITOR.STATUS_PASS の新しいパスワード: ".encode()
second_prompt = "もう一度入力してください: ".encode()

with tempfile.TemporaryDirectory() as folder:
    ini = os.path.join(folder, "imgrelay.ini")

    # Typed twice alike: saved, never shown.
    pid, fd = start(ini)
    seen = read_until(fd, b"", first_prompt)
    os.write(fd, "s3cret パス\n".encode())
    seen = read_until(fd, seen, second_prompt)
    os.write(fd, "s3cret パス\n".encode())
    status, shown = finish(pid, fd, seen)
    check(os.waitstatus_to_exitcode(status) == 0, f"exit {status}: {shown}")
    check("s3cret" not in shown, f"the password was shown: {shown!r}")
    check(f"設定を保存しました: {ini} (MONITOR.STATUS_PASS)" in shown, shown)
    with open(ini, "rb") as f:
        saved = f.read()
    check(b"STATUS_PASS=" in saved and b"s3cret" not in saved, saved)

    # Typed differently: nothing changes.
    pid, fd = start(ini)
    seen = read_until(fd, b"", first_prompt)
    os.write(fd, b"one\n")
    seen = read_until(fd, seen, second_prompt)
    os.write(fd, b"two\n")
    status, shown = finish(pid, fd, seen)
    check(os.waitstatus_to_exitcode(status) == 2, f"exit {status}: {shown}")
    check("picwell: パスワードが一致しません" in shown, shown)
    with open(ini, "rb") as f:
        check(f.read() == saved, "the file changed after a mismatch")

    # Ctrl+C at the prompt ends it with the terminal's echo back on.
    pid, fd = start(ini)
    seen = read_until(fd, b"", first_prompt)
    os.write(fd, b"\x03")
    status, shown = finish(pid, fd, seen)
    check(os.WIFSIGNALED(status) and os.WTERMSIG(status) == 2, f"status {status}: {shown}")
    check(termios.tcgetattr(fd)[3] & termios.ECHO, "the terminal was left without echo")
    with open(ini, "rb") as f:
        check(f.read() == saved, "the file changed after Ctrl+C")
print("ok")

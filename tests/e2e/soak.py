#!/usr/bin/python3
"""A simulated day: the real program runs 24 hours of its clock at high speed.

Run: /usr/bin/python3 soak.py PATH-TO-picwell
The clock runs fast, so every delay of the machine is multiplied by the speed: on a
busy machine (see the load figures printed every hour) a tick can come after its
second has passed and a capture is then missed for a reason outside the program.

Environment (for trials only): PICWELL_SOAK_RATE (clock speed, default 36, i.e. a
day in 40 minutes), PICWELL_SOAK_HOURS (default 24).

Three cameras (pages 1-3, base seconds 15, 30 and 45, every output size with
hourly and year-round copies) and one FTP target (page 1, upload after every
capture, sent files deleted). Afterwards it checks:
- exactly one camera request per page and simulated minute, none skipped, none twice;
- per size 24 hourly files and one year-round file per hour (page 1: on the server);
- every file page 1 wrote was uploaded once;
- the open file descriptors and the resident memory stay flat from hour 2 on
  (both printed for every hour).
"""

import collections
import datetime
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

HOUR = datetime.timedelta(hours=1)
BASE_SECONDS = {1: 15, 2: 30, 3: 45}
SIZES = {1: "s", 2: "m", 3: "b", 4: "k"}
START = h.fake("2026-12-16 09:58:05")  # a minute to settle in before 09:59
COUNTED_FROM = h.fake("2026-12-16 09:59:00")


def main():
    binary = os.path.abspath(h.binary_from_argv())
    rate = float(os.environ.get("PICWELL_SOAK_RATE", "36"))
    hours = int(os.environ.get("PICWELL_SOAK_HOURS", "24"))
    first_hour = COUNTED_FROM + datetime.timedelta(minutes=1)  # 10:00:00
    # 09:59:59, clear of every base second
    end = first_hour + datetime.timedelta(hours=hours) - datetime.timedelta(seconds=1)

    work = h.new_workspace("picwell-soak-")
    os.makedirs(os.path.join(work, "app"))
    app = h.Picwell(binary, os.path.join(work, "app"))
    camera = h.CameraServer()
    ftp = h.FtpServer(os.path.join(work, "ftp"), "uploader", "p@ss:w0rd!")
    failures = []
    try:
        ftp.start()
        still = h.make_still(work, "still", 320, 240)
        folders = {}
        sections = []
        for page, second in BASE_SECONDS.items():
            folders[page] = os.path.join(work, "cam%d" % page)
            os.makedirs(folders[page])
            camera.route("/cam%d.jpg" % page, "jpeg", still)
            sections += h.page_sections(page, folders[page], camera.url("/cam%d.jpg" % page), second,
                                        sizes=(1, 2, 3, 4), hourly=True, yearly=True, timestamp=True,
                                        caption="ライブカメラ(%d)" % page)
        sections += h.ftp_section(1, "127.0.0.1:%d" % ftp.port, "uploader", "p@ss:w0rd!", delete=True)
        app.write_ini(sections)

        print("simulated day: %s to %s at x%g, about %.0f real minutes" % (
            START, end, rate, (end - START).total_seconds() / rate / 60), flush=True)
        app.start(START, rate)
        # The process takes a moment to load, which at this speed is seconds of its clock:
        # take its clock from the first request of page 1, which comes at hh:mm:15.5 of the
        # minute nearest to the estimate.
        if not app.wait_for(lambda: camera.requests_for("/cam1.jpg"), COUNTED_FROM + datetime.timedelta(seconds=40)):
            raise AssertionError("no request of page 1 in the first two minutes")
        first = camera.requests_for("/cam1.jpg")[0][0]
        guess = app.fake_at(first) - datetime.timedelta(seconds=15.5)
        minute = (guess + datetime.timedelta(seconds=30)).replace(second=0, microsecond=0)
        app.calibrate(first, minute.replace(second=15, microsecond=500000))
        print("first request of page 1: %s by the program's clock, %s by the estimate from the start" % (
            minute.replace(second=15, microsecond=500000).time(), (guess + datetime.timedelta(seconds=15.5)).time()),
            flush=True)
        samples = []  # (hour number, fds, VmRSS kB)
        for n in range(1, hours + 1):
            # hh:00:55 is clear of every capture and upload of the minute.
            app.wait_until(first_hour + (n - 1) * HOUR + datetime.timedelta(seconds=55))
            samples.append((n, app.open_fds(), app.rss_kib()))
            with open("/proc/loadavg") as f:
                load = f.read().split()[0]
            print("hour %2d (%s): open fds %d, VmRSS %d kB, camera requests %d, STOR %d, machine load %s" % (
                n, app.fake_now().strftime("%m-%d %H:%M"), samples[-1][1], samples[-1][2],
                len(camera.requests), len(ftp.stored_names()), load), flush=True)
        app.wait_until(end + datetime.timedelta(seconds=2))
        code, took = app.terminate()
        if code != 0:
            failures.append("exit code %d" % code)
        print("closed by SIGTERM in %.2f s" % took)

        check_captures(app, camera, end, failures)
        check_files(folders, ftp, hours, len(camera.requests_for("/cam1.jpg")), failures)
        check_flat(samples, failures)
    finally:
        app.kill()
        camera.stop()
        ftp.stop()
    if failures:
        print("\nFAILED (workspace kept: %s)" % work)
        for f in failures:
            print("  - " + f)
        print(app.output_text()[-3000:])
        return 1
    shutil.rmtree(work, ignore_errors=True)
    print("\nOK")
    return 0


def check_captures(app, camera, end, failures):
    for page, second in BASE_SECONDS.items():
        per_minute = collections.Counter()
        offsets = []
        for when, _, _ in camera.requests_for("/cam%d.jpg" % page):
            fake = app.fake_at(when)
            per_minute[fake.replace(second=0, microsecond=0)] += 1
            offsets.append(fake.second + fake.microsecond / 1e6 - second)
        expected = []
        minute = COUNTED_FROM
        while minute <= end:
            if minute.replace(second=second) <= end:
                expected.append(minute)
            minute += datetime.timedelta(minutes=1)
        missing = [m for m in expected if per_minute[m] == 0]
        twice = [m for m in expected if per_minute[m] > 1]
        stray = [m for m in per_minute if m not in expected and m >= COUNTED_FROM]
        print("page %d: %d minutes, %d requests, request second - base second from %.2f to %.2f" % (
            page, len(expected), sum(per_minute.values()), min(offsets, default=0), max(offsets, default=0)))
        if missing or twice or stray:
            failures.append("page %d: minutes without a capture %s, with two or more %s, unexpected %s" % (
                page, [m.strftime("%d %H:%M") for m in missing][:20], [m.strftime("%d %H:%M") for m in twice][:20],
                [m.strftime("%d %H:%M") for m in stray][:20]))


def day_names(page, hours):
    """The hourly and year-round copies one size of `page` gains over the run."""
    names = []
    for k, letter in SIZES.items():
        stem = "image%d%s" % (page, letter)
        for n in range(hours):
            at = COUNTED_FROM + datetime.timedelta(minutes=1) + n * HOUR
            names.append(stem + at.strftime("%H") + ".jpg")
            names.append(stem + at.strftime("%Y%m%d%H") + ".jpg")
    return names


def check_files(folders, ftp, hours, captures1, failures):
    hourly_ring = 24 if hours >= 24 else hours
    for page in (2, 3):
        have = set(h.listing(folders[page]))
        want = set(day_names(page, hours)) | {"image%d%s.jpg" % (page, l) for l in SIZES.values()}
        if have != want:
            failures.append("page %d folder: missing %s, extra %s" % (page, sorted(want - have)[:10],
                                                                       sorted(have - want)[:10]))
        for letter in SIZES.values():
            ring = [n for n in have if len(n) == len("image2s00.jpg") and n.startswith("image%d%s" % (page, letter))]
            if len(ring) != hourly_ring:
                failures.append("page %d size %s: %d hourly files" % (page, letter, len(ring)))
        print("page %d folder: %d files" % (page, len(have)))
    # Page 1 sends everything and deletes what it sent.
    left = h.listing(folders[1])
    if left:
        failures.append("page 1 folder not emptied by the uploads: %s" % left[:10])
    stored = collections.Counter(ftp.stored_names())
    on_server = set(h.listing(ftp.home))
    for name in day_names(1, hours):
        if stored[name] != 1 or name not in on_server:
            failures.append("page 1 %s: sent %d times, on the server: %s" % (name, stored[name], name in on_server))
    mains = [stored["image1%s.jpg" % l] for l in SIZES.values()]
    print("page 1: %d captures, main files sent %s times; %d STOR in all" % (
        captures1, mains, sum(stored.values())))
    if mains != [captures1] * len(mains):
        failures.append("page 1: %d captures, but its main files were sent %s times" % (captures1, mains))


def check_flat(samples, failures):
    later = [s for s in samples if s[0] >= 2]
    if len(later) < 3:
        return
    fds = [s[1] for s in later]
    rss = [s[2] for s in later]
    # Least-squares slope of VmRSS over the hours: allocator slack moves it up and down a
    # little, a leak shows as a steady climb.
    n = len(later)
    mean_h = sum(s[0] for s in later) / n
    mean_r = sum(rss) / n
    slope = sum((s[0] - mean_h) * (s[2] - mean_r) for s in later) / sum((s[0] - mean_h) ** 2 for s in later)
    print("from hour 2 to hour %d: open fds %d..%d, VmRSS %d..%d kB (hour 2: %d kB, last: %d kB), "
          "VmRSS trend %+.0f kB per hour" % (later[-1][0], min(fds), max(fds), min(rss), max(rss), rss[0], rss[-1],
                                             slope))
    if max(fds) - min(fds) > 2:
        failures.append("open file descriptors not flat: %s" % fds)
    # 64 kB an hour is 1.5 MB a day: more than that would not do for months of running.
    if slope > 64:
        failures.append("resident memory climbs by %.0f kB per hour: %s" % (slope, rss))


if __name__ == "__main__":
    sys.exit(main())

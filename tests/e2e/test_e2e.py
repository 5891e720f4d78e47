#!/usr/bin/python3
"""End-to-end cases: the real picwell program, a real camera and a real FTP server.

Run: /usr/bin/python3 test_e2e.py PATH-TO-picwell [unittest arguments]
The program's clock is set and sped up with libfaketime; each case starts it a
little before the moment it is about, so a case takes seconds of real time.
"""

import datetime
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

BINARY = None
SECOND = datetime.timedelta(seconds=1)
STALLS = []  # (case, largest ms, p99 ms) of every program run that printed its figures


def tearDownModule():
    if STALLS:
        print("\nwindow-thread stall per case (program milliseconds):", file=sys.stderr)
        for case, largest, p99 in STALLS:
            print("  %-70s largest %5d  p99 %4d" % (case, largest, p99), file=sys.stderr)
        print("  all cases: largest %d ms, largest p99 %d ms" % (max(s[1] for s in STALLS),
                                                               max(s[2] for s in STALLS)), file=sys.stderr)


class ProgramCase(unittest.TestCase):
    """A workspace with the program's folder, a camera and (on demand) an FTP server."""

    def setUp(self):
        self.dir = h.new_workspace("picwell-e2e-")
        os.makedirs(os.path.join(self.dir, "app"))
        self.app = h.Picwell(BINARY, os.path.join(self.dir, "app"))
        self.camera = h.CameraServer()
        self.ftp = None
        self.still = h.make_still(self.dir, "still", 320, 240)

    def tearDown(self):
        self.app.kill()
        figures = self.app.stall() if self.app.proc is not None else None
        if figures is not None:
            STALLS.append((self.id().split(".", 1)[1], figures[0], figures[1]))
        self.camera.stop()
        if self.ftp is not None:
            self.ftp.stop()
        if not getattr(self._outcome, "success", True) or os.environ.get("PICWELL_E2E_KEEP"):
            print("\n[kept workspace %s]\n%s" % (self.dir, self.app.output_text()[-3000:]), file=sys.stderr)
        else:
            shutil.rmtree(self.dir, ignore_errors=True)

    def folder(self, name):
        path = os.path.join(self.dir, name)
        os.makedirs(path, exist_ok=True)
        return path

    def start_ftp(self, read_only=(), misbehave=()):
        self.ftp = h.FtpServer(self.folder("ftp"), "uploader", "p@ss:w0rd!", read_only, misbehave)
        self.ftp.start()
        return self.ftp

    def ftp_address(self):
        return "127.0.0.1:%d" % self.ftp.port

    def assert_image(self, path, width, height, left=None, right=None, top=None, bottom=None):
        """Decodes `path` and checks its size and the colour in the middle of each named half."""
        img = h.decode_jpeg(path)
        self.assertEqual((img.width, img.height), (width, height), path)
        probes = {"left": (width // 4, height * 3 // 4), "right": (width * 3 // 4, height * 3 // 4),
                  "top": (width * 3 // 4, height // 3), "bottom": (width * 3 // 4, height * 5 // 6)}
        for side, expected in (("left", left), ("right", right), ("top", top), ("bottom", bottom)):
            if expected is not None:
                rgb = img.pixel(*probes[side])
                self.assertTrue(h.near(rgb, expected), "%s: %s half is %s, expected about %s"
                                % (os.path.basename(path), side, rgb, expected))

    def fake_times(self, requests):
        return [self.app.fake_at(when).strftime("%H:%M:%S.%f")[:-4] for when, _, _ in requests]

    def assert_on_time(self, requests, base_second):
        """Requests of one page: one a minute, each in the middle of the page's base second.

        The program's clock is known here only to a few tenths of a second (the time the
        process took to load), so the first request sets the phase and the later ones
        have to keep to it.
        """
        times = [self.app.fake_at(when) for when, _, _ in requests]
        first = times[0].second + times[0].microsecond / 1e6
        self.assertTrue(base_second - 0.5 <= first <= base_second + 3.5, "first request at %s" % times[0])
        for a, b in zip(times, times[1:]):
            self.assertLessEqual(abs((b - a).total_seconds() - 60), 2.0, "requests at %s" % self.fake_times(requests))

    def stop_program(self):
        code, took = self.app.terminate()
        self.assertEqual(code, 0, self.app.output_text()[-2000:])
        return took


class PublishingThroughTheHour(ProgramCase):
    """Two pages with different base seconds, both output sets, across 10:00."""

    def test_pages_capture_copy_and_upload(self):
        cam1, cam2 = self.folder("cam1"), self.folder("cam2")
        ftp = self.start_ftp()
        for remote in ("pub1", "pub2"):
            os.makedirs(os.path.join(ftp.home, remote))
        self.camera.route("/cam1.jpg", "jpeg", self.still)
        self.camera.route("/snap/cam2.jpg", "basic", self.still, h.basic("viewer", "s3cret"))
        sections = [("WINDOW", [("L", 10), ("T", 20)])]
        sections += h.page_sections(1, cam1, self.camera.url("/cam1.jpg"), 45, sizes=(1, 2, 3, 4),
                                    hourly=True, yearly=True, timestamp=True, caption="ライブカメラ(東口)")
        sections += h.ftp_section(1, self.ftp_address(), "uploader", "p@ss:w0rd!", folder="pub1", delete=True)
        sections += h.page_sections(2, cam2, self.camera.url("/snap/cam2.jpg", "viewer:s3cret"), 50,
                                    sizes=(1, 3), hourly=True, yearly=True, turn180=True)
        sections += h.ftp_section(2, self.ftp_address(), "uploader", "p@ss:w0rd!", folder="pub2", interval=2,
                                  passive=False)
        # Target 3 is off; its password only has to survive the close.
        sections += h.ftp_section(3, "ftp.example.invalid", "ユーザー", "秘密の合言葉", enabled=False)
        sections += [("LOCAL_NOTES", [("OWNER", "広報課"), "; a comment line the program does not know"])]
        self.app.write_ini(sections)

        self.app.start(h.fake("2026-12-16 09:59:35"), rate=5)
        # Page 1 at 09:59:45, 10:00:45, 10:01:45; page 2 at 09:59:50, 10:00:50, 10:01:50 and
        # its interval upload (next minute (59 + 2) mod 60 = 01) after the last of them.
        self.app.wait_for(lambda: "image2b.jpg" in ftp.stored_names(), h.fake("2026-12-16 10:02:05"))
        self.app.wait_until(h.fake("2026-12-16 10:02:00"))
        took = self.stop_program()
        self.assertLess(took, 2.0)

        # The camera saw each page once a minute; page 2 with Basic authorization taken out of the URL,
        # first only after the camera's challenge, then at once.
        reqs1 = self.camera.requests_for("/cam1.jpg")
        reqs2 = self.camera.requests_for("/snap/cam2.jpg")
        self.assertEqual(len(reqs1), 3, self.fake_times(reqs1))
        self.assertTrue(all(auth is None for _, _, auth in reqs1))
        self.assertEqual([auth for _, _, auth in reqs2], [None] + [h.basic("viewer", "s3cret")] * 3)
        self.assert_on_time(reqs1, 45)
        self.assert_on_time(reqs2[1:], 50)

        # Page 1 uploads after every capture and deletes what it sent: its folder is empty,
        # and the server holds all twelve files of 10:00 and the latest main files.
        self.assertEqual(h.listing(cam1), [])
        names1 = ["image1s", "image1m", "image1b", "image1k"]
        expected1 = sorted([n + ".jpg" for n in names1] + [n + "10.jpg" for n in names1]
                           + [n + "2026121610.jpg" for n in names1])
        self.assertEqual(h.listing(os.path.join(ftp.home, "pub1")), expected1)
        stored = ftp.stored_names()
        for n in names1:
            self.assertEqual(stored.count(n + ".jpg"), 3, stored)
            self.assertEqual(stored.count(n + "10.jpg"), 1, stored)
            self.assertEqual(stored.count(n + "2026121610.jpg"), 1, stored)
        self.assertNotIn("image1s09.jpg", stored)
        pub1 = os.path.join(ftp.home, "pub1")
        self.assert_image(os.path.join(pub1, "image1s.jpg"), 120, 90, left=h.RED, right=h.BLUE)
        self.assert_image(os.path.join(pub1, "image1m10.jpg"), 320, 240, left=h.RED, right=h.BLUE)
        self.assert_image(os.path.join(pub1, "image1b2026121610.jpg"), 640, 480, left=h.RED, right=h.BLUE)
        # Size 4 is turned clockwise: the still's left (red) half becomes the top.
        self.assert_image(os.path.join(pub1, "image1k.jpg"), 240, 320, top=h.RED, bottom=h.BLUE)
        for n in names1:
            with open(os.path.join(pub1, n + "10.jpg"), "rb") as a, \
                    open(os.path.join(pub1, n + "2026121610.jpg"), "rb") as b:
                self.assertEqual(a.read(), b.read(), "hourly and year-round copies of %s differ" % n)

        # Page 2 keeps its files; its hourly and year-round copies come from 10:00 only.
        self.assertEqual(h.listing(cam2), sorted(["image2s.jpg", "image2b.jpg", "image2s10.jpg", "image2b10.jpg",
                                                  "image2s2026121610.jpg", "image2b2026121610.jpg"]))
        self.assert_image(os.path.join(cam2, "image2b.jpg"), 640, 480, left=h.BLUE, right=h.RED)
        self.assert_image(os.path.join(cam2, "image2s10.jpg"), 120, 90, left=h.BLUE, right=h.RED)
        # Its interval upload came once, at 10:01, with every file of the folder.
        self.assertEqual(sorted(h.listing(os.path.join(ftp.home, "pub2"))), h.listing(cam2))
        for name in h.listing(cam2):
            self.assertEqual(stored.count(name), 1, stored)

        # The transcript: both targets logged in with the password from its stored form,
        # changed to their folder and sent in binary type; target 2 over active connections.
        commands = ftp.commands()
        self.assertIn(("USER", "uploader"), commands)
        self.assertIn(("PASS", "p@ss:w0rd!"), commands)
        self.assertIn(("CWD", "pub1"), commands)
        self.assertIn(("CWD", "pub2"), commands)
        self.assertIn(("TYPE", "I"), commands)
        verbs = [v for v, _ in commands]
        self.assertTrue("PASV" in verbs or "EPSV" in verbs, verbs)
        self.assertTrue("PORT" in verbs or "EPRT" in verbs, verbs)

        # The settings file after the close: Shift-JIS, CR LF, every key, unknown lines kept.
        data = self.app.read_ini()
        self.assertNotIn(b"\n", data.replace(b"\r\n", b""))
        ini = h.parse_ini(data)
        self.assertEqual(ini["PAGE1"]["CAPTION"], "ライブカメラ(東口)")
        self.assertEqual(ini["PAGE1"]["BOOT"], "45")
        self.assertEqual(ini["PAGE2"]["BOOT"], "50")
        self.assertEqual(ini["PAGE2_FTP"]["INTERVAL"], "2")
        self.assertEqual(ini["PAGE1_FTP"]["DELETE"], "1")
        self.assertEqual(h.decode_pass(ini["PAGE1_FTP"]["PASS"]), "p@ss:w0rd!")
        self.assertEqual(h.decode_pass(ini["PAGE3_FTP"]["PASS"]), "秘密の合言葉")
        self.assertEqual(ini["PAGE3_FTP"]["ID"], "ユーザー")
        self.assertNotIn("秘密", data.decode("cp932"), "the password is stored in clear")
        self.assertEqual(ini["LOCAL_NOTES"]["OWNER"], "広報課")
        self.assertIn("; a comment line the program does not know", data.decode("cp932"))
        self.assertEqual(ini["WINDOW"], {"L": "10", "T": "20"})
        self.assertEqual(ini["PAGE5_I4"]["ROT"], "1")
        self.assertEqual(len(ini["PAGE4"]), 22)
        self.assertEqual(ini["PAGE4"]["KEEPDAYS"], "0")
        self.assertEqual({k: ini["PAGE4"][k] for k in ("TIMELAPSE", "TL_SIZE", "TL_FPS", "TL_HOUR", "TL_NAME")},
                         {"TIMELAPSE": "0", "TL_SIZE": "2", "TL_FPS": "24", "TL_HOUR": "0", "TL_NAME": "image4m_day"})
        self.assertEqual(ini["PAGE4"]["CERTPIN"], "")
        self.assertEqual({k: ini["PAGE4"][k] for k in ("MASK", "MASK_STYLE")}, {"MASK": "", "MASK_STYLE": "0"})
        self.assertEqual({k: ini["PAGE1_FTP"][k] for k in ("PROTOCOL", "VERIFY", "PIN", "KEY", "REPLACE", "CHARSET")},
                         {"PROTOCOL": "0", "VERIFY": "1", "PIN": "", "KEY": "", "REPLACE": "1", "CHARSET": "0"})
        self.assertEqual({k: ini["PAGE1_FTP"][k] for k in ("SENDNEW", "MAKEDIR")}, {"SENDNEW": "0", "MAKEDIR": "0"})
        self.assertEqual(ini["STORAGE"], {"MINFREE_MB": "100", "IMAGE_MEMORY_MB": "512"})


class YearRoundRetention(ProgramCase):
    """Old year-round copies go after the copies of 10:00 are written; nothing else does."""

    def test_old_copies_removed_after_the_hour(self):
        cam = self.folder("cam1")
        self.camera.route("/cam1.jpg", "jpeg", self.still)
        old = ["image1s2026121409.jpg", "image1m2026121309_2.jpg", "image1k2025010100.jpg"]
        kept = ["image1s2026121410.jpg", "image1s09.jpg", "image1s2026121409.txt", "other2026010100.jpg"]
        for name in old + kept:
            with open(os.path.join(cam, name), "wb") as f:
                f.write(b"old")
        os.makedirs(os.path.join(cam, "image1b2025010100.jpg"))
        self.app.write_ini(h.page_sections(1, cam, self.camera.url("/cam1.jpg"), 5, sizes=(1, 2), yearly=True,
                                           keep_days=2))

        self.app.start(h.fake("2026-12-16 09:59:50"), rate=2)
        self.app.wait_for(lambda: not any(os.path.exists(os.path.join(cam, n)) for n in old),
                          h.fake("2026-12-16 10:00:40"))
        self.stop_program()

        written = ["image1s.jpg", "image1m.jpg", "image1s2026121610.jpg", "image1m2026121610.jpg"]
        self.assertEqual(h.listing(cam), sorted(written + kept + ["image1b2025010100.jpg"]))


class FailingPeers(ProgramCase):

    def test_hanging_camera_does_not_hold_up_another_page(self):
        """Page 1's camera never answers; page 2 keeps publishing on time; SIGTERM mid-hang."""
        cam1, cam2 = self.folder("cam1"), self.folder("cam2")
        self.camera.route("/hang.jpg", "hang")
        self.camera.route("/ok.jpg", "jpeg", self.still)
        sections = h.page_sections(1, cam1, self.camera.url("/hang.jpg"), 42, sizes=(1,))
        sections += h.page_sections(2, cam2, self.camera.url("/ok.jpg"), 44, sizes=(1,), hourly=True)
        self.app.write_ini(sections)
        self.app.start(h.fake("2026-12-16 09:59:35"), rate=5)
        # The download of 09:59:42 waits for its 10 s stall limit; page 2 is captured at 09:59:44
        # and 10:00:44 meanwhile. Page 1 hangs again every minute.
        self.app.wait_until(h.fake("2026-12-16 10:01:50"))
        self.assertEqual(h.listing(cam1), [])
        self.assertEqual(h.listing(cam2), ["image2s.jpg", "image2s10.jpg"])
        reqs2 = self.camera.requests_for("/ok.jpg")
        self.assertEqual(len(reqs2), 3, self.fake_times(reqs2))
        self.assert_on_time(reqs2, 44)
        # Page 1 tried again after its time-out, in a later minute.
        self.assertGreaterEqual(len(self.camera.requests_for("/hang.jpg")), 2)

        # SIGTERM while page 1's download hangs: the settings are saved at once, the run in
        # progress gets its 10 s (2 s here) to end, then it is dropped and the program ends.
        os.remove(self.app.ini_path)
        took = self.stop_program()
        self.assertLess(took, 12 / 5)
        ini = h.parse_ini(self.app.read_ini())
        self.assertEqual(ini["PAGE1"]["URL"], self.camera.url("/hang.jpg"))
        self.assertEqual(ini["PAGE2"]["HISTORYFILE"], "1")

    def test_camera_answering_with_a_web_page_replaces_nothing(self):
        """An HTML page or a 404 instead of a still: the files of the previous capture stay whole."""
        cam1, cam2 = self.folder("cam1"), self.folder("cam2")
        old = h.make_still(self.dir, "old", 64, 48)
        previous = {}
        for folder, n in ((cam1, 1), (cam2, 2)):
            for suffix in ("s", "m", "s10", "m10", "s2026121610", "m2026121610"):
                name = "image%d%s.jpg" % (n, suffix)
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(old)
                previous[os.path.join(folder, name)] = old
        self.camera.route("/login.html", "html")
        sections = h.page_sections(1, cam1, self.camera.url("/login.html"), 2, sizes=(1, 2), hourly=True,
                                   yearly=True)
        sections += h.page_sections(2, cam2, self.camera.url("/missing.jpg"), 3, sizes=(1, 2), hourly=True,
                                    yearly=True)
        self.app.write_ini(sections)
        self.app.start(h.fake("2026-12-16 09:59:52"), rate=5)
        self.app.wait_until(h.fake("2026-12-16 10:00:06"))
        self.assertEqual(len(self.camera.requests_for("/login.html")), 1)
        self.assertEqual(len(self.camera.requests_for("/missing.jpg")), 1)
        self.stop_program()
        for path, content in previous.items():
            with open(path, "rb") as f:
                self.assertEqual(f.read(), content, path)
        self.assertEqual(h.listing(cam1), sorted(os.path.basename(p) for p in previous if p.startswith(cam1)))
        self.assertEqual(h.listing(cam2), sorted(os.path.basename(p) for p in previous if p.startswith(cam2)))

    def test_refused_store_deletes_nothing(self):
        """The server refuses STOR in the target's folder: the files stay in the camera folder."""
        cam1 = self.folder("cam1")
        ftp = self.start_ftp(read_only=["locked"])
        self.camera.route("/cam.jpg", "jpeg", self.still)
        sections = h.page_sections(1, cam1, self.camera.url("/cam.jpg"), 45, sizes=(1, 2))
        sections += h.ftp_section(1, self.ftp_address(), "uploader", "p@ss:w0rd!", folder="locked", delete=True)
        self.app.write_ini(sections)
        self.app.start(h.fake("2026-12-16 12:30:35"), rate=5)
        self.app.wait_for(lambda: len(ftp.stored_names()) >= 3, h.fake("2026-12-16 12:30:52"))
        self.app.wait_until(h.fake("2026-12-16 12:30:52"))
        self.stop_program()
        stores = [arg for verb, arg in ftp.commands() if verb == "STOR"]
        # Each file under its temporary name; the first refusal is tried once more under the
        # file's own name (a server may refuse only the temporary name), and no more after that.
        self.assertEqual(sorted(a for a in stores if a.startswith(".")), [".image1m.jpg.part", ".image1s.jpg.part"])
        self.assertEqual(len([a for a in stores if not a.startswith(".")]), 1, stores)
        self.assertEqual(h.listing(os.path.join(ftp.home, "locked")), [])
        self.assertEqual(h.listing(cam1), ["image1m.jpg", "image1s.jpg"])
        self.assert_image(os.path.join(cam1, "image1s.jpg"), 120, 90, left=h.RED, right=h.BLUE)

    def test_ftp_server_back_after_a_stop(self):
        """The FTP server goes away between two runs and comes back: later runs publish again."""
        cam1 = self.folder("cam1")
        ftp = self.start_ftp()
        self.camera.route("/cam.jpg", "jpeg", self.still)
        sections = h.page_sections(1, cam1, self.camera.url("/cam.jpg"), 45, sizes=(1,))
        sections += h.ftp_section(1, self.ftp_address(), "uploader", "p@ss:w0rd!")
        self.app.write_ini(sections)
        self.app.start(h.fake("2026-12-16 12:30:35"), rate=5)
        self.assertTrue(self.app.wait_for(lambda: ftp.stored_names() == ["image1s.jpg"],
                                          h.fake("2026-12-16 12:31:00")), ftp.commands())
        ftp.stop()
        sessions_before = ftp.commands().count(("USER", "uploader"))
        # 12:31:45: the capture works, the upload finds no server.
        self.app.wait_until(h.fake("2026-12-16 12:32:00"))
        self.assertEqual(len(self.camera.requests_for("/cam.jpg")), 2)
        ftp.start()  # the same port
        self.assertTrue(self.app.wait_for(lambda: ftp.commands().count(("USER", "uploader")) > sessions_before,
                                          h.fake("2026-12-16 12:33:00")))
        self.app.wait_for(lambda: ftp.stored_names().count("image1s.jpg") == 2, h.fake("2026-12-16 12:33:00"))
        self.stop_program()
        self.assertEqual(ftp.stored_names(), ["image1s.jpg", "image1s.jpg"])
        self.assertEqual(h.listing(cam1), ["image1s.jpg"])
        self.assertEqual(h.listing(os.path.join(ftp.home)), ["image1s.jpg"])


class HeldUpPeers(ProgramCase):
    """Slow and silent peers never cost another page its second."""

    def five_pages(self, seconds, uploading, sizes=(1,), remote="."):
        """Pages at `seconds` (page n at seconds[n-1], None: off); page `uploading`
        uploads after every capture to the FTP server."""
        sections = []
        for n, second in enumerate(seconds, start=1):
            if second is None:
                continue
            self.camera.route("/cam%d.jpg" % n, "jpeg", self.still)
            sections += h.page_sections(n, self.folder("cam%d" % n), self.camera.url("/cam%d.jpg" % n), second,
                                        sizes=sizes if n == uploading else (1,))
        sections += h.ftp_section(uploading, self.ftp_address(), "uploader", "p@ss:w0rd!", folder=remote,
                                  delete=True)
        return sections

    def assert_each_minute_on_its_second(self, n, second, minutes):
        reqs = self.camera.requests_for("/cam%d.jpg" % n)
        self.assertEqual(len(reqs), minutes, "page %d at %s" % (n, self.fake_times(reqs)))
        self.assert_on_time(reqs, second)
        for when, _, _ in reqs:
            t = self.app.fake_at(when)
            late = t.second + t.microsecond / 1e6 - second
            self.assertTrue(-0.6 <= late <= 1.4, "page %d fetched at %s" % (n, self.fake_times(reqs)))

    def test_slow_store_confirmations_hold_up_no_other_page(self):
        """Every STOR is confirmed 2.5 s late; pages due 1, 3 and 5 s after the uploading
        page are each fetched on their second, every minute."""
        rate = 2
        ftp = self.start_ftp(misbehave=("--reply-delay", "STOR", "%g" % (2.5 / rate)))
        self.app.write_ini(self.five_pages((20, 21, None, 23, 25), uploading=1, sizes=(1, 2, 3)))
        self.app.start(h.fake("2026-12-16 09:59:55"), rate=rate)
        self.app.wait_until(h.fake("2026-12-16 10:01:40"))
        self.stop_program()
        for n, second in ((1, 20), (2, 21), (4, 23), (5, 25)):
            self.assert_each_minute_on_its_second(n, second, 2)
        # Every file was confirmed and so deleted: nothing was given up for lateness.
        stored = ftp.stored_names()
        self.assertEqual(sorted(set(stored)), ["image1b.jpg", "image1m.jpg", "image1s.jpg"])
        self.assertEqual(len(stored), 6, stored)
        self.assertEqual(h.listing(self.folder("cam1")), [])

    def test_server_silent_after_login_stops_only_its_uploads(self):
        """The server accepts the login and then never answers (the features asked after it):
        the camera is captured every minute and the target tries again every minute."""
        ftp = self.start_ftp(misbehave=("--silent-after", "PWD"))
        self.app.write_ini(self.five_pages((30, 31, None, None, None), uploading=1, remote="pub"))
        self.app.start(h.fake("2026-12-16 11:59:25"), rate=5)
        self.app.wait_until(h.fake("2026-12-16 12:02:45"))
        self.stop_program()
        # 11:59:30, 12:00:30, 12:01:30, 12:02:30.
        for n, second in ((1, 30), (2, 31)):
            self.assert_each_minute_on_its_second(n, second, 4)
        commands = ftp.commands()
        self.assertEqual(commands.count(("USER", "uploader")), 4, commands)
        self.assertEqual(commands.count(("FEAT", "")), 4, commands)
        self.assertNotIn("STOR", [v for v, _ in commands])
        self.assertEqual(h.listing(self.folder("cam1")), ["image1s.jpg"])

    def test_large_still_holds_up_no_other_page(self):
        """A 48-megapixel still on page 1, written again at full size: pages due 1 and 2 s
        later keep their seconds."""
        big = h.make_striped_still(self.dir, "big", 8000, 6000)
        self.camera.route("/big.jpg", "jpeg", big)
        sections = h.page_sections(1, self.folder("cam1"), self.camera.url("/big.jpg"), 40, sizes=(1, 2))
        sections[[name for name, _ in sections].index("PAGE1_I2")][1].extend([("W", 8000), ("H", 6000)])
        for n, second in ((2, 41), (3, 42)):
            self.camera.route("/cam%d.jpg" % n, "jpeg", self.still)
            sections += h.page_sections(n, self.folder("cam%d" % n), self.camera.url("/cam%d.jpg" % n), second,
                                        sizes=(1,))
        self.app.write_ini(sections)
        self.app.start(h.fake("2026-12-16 13:59:35"), rate=2)
        self.app.wait_until(h.fake("2026-12-16 14:00:50"))
        self.stop_program()
        for n, second in ((2, 41), (3, 42)):
            self.assert_each_minute_on_its_second(n, second, 2)
        self.assertEqual(h.listing(self.folder("cam1")), ["image1m.jpg", "image1s.jpg"])
        self.assert_image(os.path.join(self.folder("cam1"), "image1m.jpg"), 8000, 6000)

    def test_closing_lets_an_upload_in_flight_finish(self):
        """SIGTERM while a STOR waits for its late confirmation: the upload completes and the
        program ends within 12 s; "終了" is its last log line."""
        self.close_with_an_upload_in_flight(())

    def test_closing_the_service_lets_an_upload_in_flight_finish(self):
        """The same for the service: its end line follows the upload's lines."""
        self.close_with_an_upload_in_flight(("--headless",))

    def close_with_an_upload_in_flight(self, args):
        rate = 2
        ftp = self.start_ftp(misbehave=("--reply-delay", "STOR", "%g" % (2.5 / rate)))
        self.app.write_ini(self.five_pages((10, None, None, None, None), uploading=1, sizes=(1, 2)))
        self.app.start(h.fake("2026-12-16 08:00:05"), rate=rate, args=args)
        # SIGTERM as soon as the first file is on its way: its confirmation and the second
        # file are still to come.
        self.assertTrue(self.app.wait_for(lambda: len(ftp.stored_names()) == 1,
                                          h.fake("2026-12-16 08:00:20")), ftp.commands())
        took = self.stop_program()
        self.assertLess(took, 12 / rate)
        # Both files went out and were confirmed before the end; the sent files are gone.
        self.assertEqual(sorted(ftp.stored_names()), ["image1m.jpg", "image1s.jpg"])
        self.assertEqual(sorted(h.listing(ftp.home)), ["image1m.jpg", "image1s.jpg"])
        self.assertEqual(h.listing(self.folder("cam1")), [])
        self.assertIn(("QUIT", ""), ftp.commands())
        stamped = re.compile(r"^(<\d>)?\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ")
        lines = [stamped.sub("", line) for line in self.app.output_text().splitlines() if stamped.match(line)]
        self.assertEqual(lines[-1], "終了", lines[-6:])
        self.assertIn("[1]FTP 2個のファイル転送完了", lines)


class StoredSettingsKeepWorking(ProgramCase):

    def test_raw_slash_password_and_upper_case_wildcard(self):
        """A camera password with a raw "/" (as stored by earlier versions) still authorizes,
        and a "*.JPG" wildcard migrated from Windows selects the program's own files."""
        cam1 = self.folder("cam1")
        ftp = self.start_ftp()
        self.camera.route("/snap.jpg", "basic", self.still, h.basic("viewer", "pa/ss"))
        url = "http://viewer:pa/ss@127.0.0.1:%d/snap.jpg" % self.camera.port
        sections = h.page_sections(1, cam1, url, 25, sizes=(1, 2))
        sections += h.ftp_section(1, self.ftp_address(), "uploader", "p@ss:w0rd!", wild="*.JPG", delete=True)
        self.app.write_ini(sections)
        self.app.start(h.fake("2026-12-16 12:10:18"), rate=5)
        self.assertTrue(self.app.wait_for(lambda: len(ftp.stored_names()) == 2, h.fake("2026-12-16 12:10:40")),
                        ftp.commands())
        self.stop_program()
        reqs = self.camera.requests_for("/snap.jpg")
        # The password goes out after the camera's challenge.
        self.assertEqual([auth for _, _, auth in reqs], [None, h.basic("viewer", "pa/ss")])
        self.assertEqual(sorted(ftp.stored_names()), ["image1m.jpg", "image1s.jpg"])
        self.assertEqual(h.listing(cam1), [])


class HandWrittenSettings(ProgramCase):

    def test_plain_passwords_in_a_utf8_file_without_bom(self):
        """A settings file as a Linux editor writes it by hand: UTF-8 without a BOM, LF line
        ends, the FTP and status page passwords as themselves. The caption is drawn as the same
        caption from a Shift-JIS file, the upload logs in, the status page asks for that
        password, and the save at the close keeps every line but the passwords, which it
        stores in their form."""
        cam1 = self.folder("cam1")
        ftp = self.start_ftp()
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        self.camera.route("/cam.jpg", "jpeg", self.still)
        caption = "駅前カメラ"

        def page(folder):
            return h.page_sections(1, folder, self.camera.url("/cam.jpg"), 5, sizes=(2,), caption=caption)

        sections = page(cam1) + [
            ("PAGE1_FTP", [("ENA", 1), ("URL", self.ftp_address()), ("ID", "uploader"), ("PASS", "p@ss:w0rd!")]),
            ("MONITOR", [("STATUS_ADDR", "127.0.0.1"), ("STATUS_PORT", port), ("STATUS_PASS", "見る:pw")])]
        lines = ["; 手で書いた設定"]
        for name, entries in sections:
            lines += ["[%s]" % name] + ["%s=%s" % entry for entry in entries]
        original = ("\n".join(lines) + "\n").encode("utf-8")
        self.app.write_ini(original)
        # The same camera page from a Shift-JIS file, in a program of its own.
        reference = h.Picwell(BINARY, self.folder("reference"))
        self.addCleanup(reference.kill)
        cam_ref = self.folder("cam_ref")
        reference.write_ini(page(cam_ref))
        start = h.fake("2026-12-16 12:10:00")
        self.app.start(start, rate=2)
        reference.start(start, rate=2)

        published = lambda: "image1m.jpg" in ftp.stored_names()  # noqa: E731
        self.assertTrue(self.app.wait_for(lambda: published() and h.listing(cam_ref) == ["image1m.jpg"],
                                          h.fake("2026-12-16 12:10:50")), self.app.output_text()[-2000:])
        with open(os.path.join(cam1, "image1m.jpg"), "rb") as a, open(os.path.join(cam_ref, "image1m.jpg"), "rb") as b:
            self.assertTrue(a.read() == b.read(), "the caption is not drawn as from the Shift-JIS file")

        def status(credentials=None):
            request = urllib.request.Request("http://127.0.0.1:%d/health" % port)
            if credentials:
                request.add_header("Authorization", h.basic(*credentials))
            try:
                with urllib.request.urlopen(request, timeout=30) as r:
                    return r.status
            except urllib.error.HTTPError as e:
                return e.code

        self.assertEqual(status(), 401)
        self.assertEqual(status(("picwell", "wrong")), 401)
        self.assertEqual(status(("picwell", "見る:pw")), 200)
        self.stop_program()
        reference.terminate()

        output = self.app.output_text()
        self.assertEqual(output.count("設定ファイルをUTF-8 (BOMなし) として読みました"), 1)
        self.assertEqual(output.count("[1]FTP パスワードを平文で読みました (次の保存で保存形式にします)"), 1)
        self.assertEqual(output.count("[監視] STATUS_PASS を平文で読みました (次の保存で保存形式にします)"), 1)
        self.assertNotIn("p@ss:w0rd!", output)
        # Saved as it came: UTF-8 without a BOM, each line as it was but the passwords, now in
        # their stored form; the keys the file did not hold follow their sections.
        saved = self.app.read_ini()
        self.assertFalse(saved.startswith(b"\xef\xbb\xbf"))
        saved_lines = saved.decode("utf-8").replace("\r\n", "\n").split("\n")
        at = 0
        for line in original.decode("utf-8").split("\n")[:-1]:
            if "PASS=" in line:
                continue
            self.assertIn(line, saved_lines[at:], "line %r not kept in its place" % line)
            at = saved_lines.index(line, at) + 1
        self.assertIn("CAPTION=駅前カメラ\n".encode("utf-8"), saved)
        values = {}
        for line in saved_lines:
            key, _, value = line.partition("=")
            values.setdefault(key, value)
        self.assertRegex(values["PASS"], r"^([0-9]{4})+$")
        self.assertEqual(h.decode_pass(values["PASS"]), "p@ss:w0rd!")
        self.assertRegex(values["STATUS_PASS"], r"^([0-9]{4})+$")
        self.assertEqual(h.decode_pass(values["STATUS_PASS"]), "見る:pw")


class SecurePublishing(ProgramCase):

    def test_ftps_key_learnt_on_first_use_by_the_service(self):
        """Headless, an FTPS target without verification: the first run records the server's
        key in the settings file and publishes through temporary names; after the server's
        key changes, the next run is refused with both keys named and sends no password."""
        cam1 = self.folder("cam1")
        ftp = h.FtpServer(self.folder("ftp"), "uploader", "p@ss:w0rd!")
        self.ftp = ftp
        first_pin = ftp.use_tls()
        ftp.start()
        self.camera.route("/cam.jpg", "jpeg", self.still)
        sections = h.page_sections(1, cam1, self.camera.url("/cam.jpg"), 45, sizes=(1,))
        sections += h.ftp_section(1, self.ftp_address(), "uploader", "p@ss:w0rd!",
                                  more=(("PROTOCOL", 1), ("VERIFY", 0)))
        self.app.write_ini(sections)
        self.app.start(h.fake("2026-12-16 12:30:35"), rate=5, args=["--headless"])
        self.assertTrue(self.app.wait_for(lambda: "[1]FTP 1個のファイル転送完了" in self.app.output_text(),
                                          h.fake("2026-12-16 12:31:00")), self.app.output_text())
        self.assertIn("[1]FTP サーバーの鍵を記録しました " + first_pin, self.app.output_text())
        self.assertEqual(h.parse_ini(self.app.read_ini())["PAGE1_FTP"]["PIN"], first_pin)
        commands = ftp.commands()
        self.assertEqual(commands[0], ("AUTH", "TLS"))
        self.assertIn(("PROT", "P"), commands)
        self.assertEqual([c for c in commands if c[0] in ("STOR", "RNFR", "RNTO")],
                         [("STOR", ".image1s.jpg.part"), ("RNFR", ".image1s.jpg.part"), ("RNTO", "image1s.jpg")])
        self.assertEqual(h.listing(ftp.home), ["image1s.jpg"])

        ftp.stop()
        second_pin = ftp.use_tls()
        ftp.start()
        logins = ftp.commands().count(("USER", "uploader"))
        self.assertTrue(self.app.wait_for(lambda: "サーバーの鍵が記録と違います" in self.app.output_text(),
                                          h.fake("2026-12-16 12:32:00")), self.app.output_text())
        self.stop_program()
        self.assertIn("[1]FTP 理由: サーバーの鍵が記録と違います (記録: %s, 今回: %s)" % (first_pin, second_pin),
                      self.app.output_text())
        self.assertEqual(ftp.commands().count(("USER", "uploader")), logins)
        self.assertNotIn("p@ss:w0rd!", self.app.output_text())
        self.assertEqual(h.parse_ini(self.app.read_ini())["PAGE1_FTP"]["PIN"], first_pin)


class StreamCameras(ProgramCase):

    def test_mjpeg_and_rtsps_cameras_published_by_the_service(self):
        """Headless: page 1 takes its still from an MJPEG stream, page 2 from an rtsps://
        camera with its own certificate behind Digest. The camera's key is recorded in the
        settings file at once, the password never shows, and both publish the still."""
        cam1, cam2 = self.folder("cam1"), self.folder("cam2")
        self.camera.route("/video.mjpg", "mjpeg", self.still)
        keys = self.folder("rtsp")
        still = os.path.join(keys, "still.jpg")
        with open(still, "wb") as f:
            f.write(self.still)
        cert, key, pin = h.make_certificate(keys)
        rtsp = h.RtspCamera(still, cert, key, "cam", "s3cret")
        self.addCleanup(rtsp.stop)
        sections = h.page_sections(1, cam1, self.camera.url("/video.mjpg"), 20, sizes=(2,))
        sections += h.page_sections(2, cam2, rtsp.url("cam:s3cret"), 25, sizes=(2,))
        self.app.write_ini(sections)
        self.app.start(h.fake("2026-12-16 12:30:17"), rate=2, args=["--headless"])
        done = lambda: all("[%d]画像処理終了" % n in self.app.output_text() for n in (1, 2))  # noqa: E731
        self.assertTrue(self.app.wait_for(done, h.fake("2026-12-16 12:31:15")), self.app.output_text())
        self.stop_program()
        self.assertIn("[2]カメラの証明書を記録しました " + pin, self.app.output_text())
        self.assertEqual(h.parse_ini(self.app.read_ini())["PAGE2"]["CERTPIN"], pin)
        self.assertNotIn("s3cret", self.app.output_text())
        self.assert_image(os.path.join(cam1, "image1m.jpg"), 320, 240, left=h.RED, right=h.BLUE)
        self.assert_image(os.path.join(cam2, "image2m.jpg"), 320, 240, left=h.RED, right=h.BLUE)


class HealthAlerts(ProgramCase):

    def test_failing_camera_told_once_then_recovered(self):
        """ALERT_MINUTES failed minutes in a row after a good capture: one failing alert on the
        webhook and one mail, none again while the camera keeps failing, one recovered alert
        at its first good capture."""
        cam1 = self.folder("cam1")
        hook = h.WebhookReceiver(self.folder("hook"))
        mail = h.MailServer(self.folder("mail"))
        for receiver in (hook, mail):
            receiver.start()
            self.addCleanup(receiver.stop)
        self.camera.route("/cam.jpg", "jpeg", self.still)
        sections = h.page_sections(1, cam1, self.camera.url("/cam.jpg"), 5, sizes=(1,))
        sections += [("MONITOR", [("STATUS_PORT", 0), ("ALERT_MINUTES", 2), ("WEBHOOK", hook.url()),
                                  ("MAIL_URL", mail.url()), ("MAIL_FROM", "picwell@example.com"),
                                  ("MAIL_TO", "watch@example.com")])]
        self.app.write_ini(sections)
        self.app.start(h.fake("2026-12-16 10:59:55"), rate=6)
        requests = lambda: len(self.camera.requests_for("/cam.jpg"))  # noqa: E731
        # 11:00:05 good; from 11:01:05 on the camera answers 404.
        self.assertTrue(self.app.wait_for(lambda: requests() == 1, h.fake("2026-12-16 11:00:20")))
        self.camera.route("/cam.jpg", "404")
        # Failing from its second failed minute, 11:02:05.
        self.assertTrue(self.app.wait_for(lambda: len(hook.records()) == 1 and len(mail.records()) == 1,
                                          h.fake("2026-12-16 11:02:50")), self.app.output_text()[-2000:])
        self.assertEqual(requests(), 3)
        # 11:03:05 fails again and tells nobody; then the camera is back.
        self.assertTrue(self.app.wait_for(lambda: requests() == 4, h.fake("2026-12-16 11:03:20")))
        self.app.wait_until(h.fake("2026-12-16 11:03:30"))
        self.assertEqual((len(hook.records()), len(mail.records())), (1, 1))
        self.camera.route("/cam.jpg", "jpeg", self.still)
        self.assertTrue(self.app.wait_for(lambda: len(hook.records()) == 2 and len(mail.records()) == 2,
                                          h.fake("2026-12-16 11:04:50")), self.app.output_text()[-2000:])
        # A good minute more: nothing else.
        self.assertTrue(self.app.wait_for(lambda: requests() == 6, h.fake("2026-12-16 11:05:20")))
        self.app.wait_until(h.fake("2026-12-16 11:05:30"))
        self.stop_program()

        host = socket.gethostname()
        events = hook.events()
        self.assertEqual([(e["event"], e["kind"], e["number"]) for e in events],
                         [("failing", "camera", 1), ("recovered", "camera", 1)])
        for e in events:
            self.assertRegex(e["since"], r"^2026-12-16T11:01:05(Z|[+-]00:00)$")
            self.assertEqual(e["host"], host)
            self.assertEqual(e["instance"], host)  # no NAME, imgrelay.ini: the host alone
            self.assertTrue(e["reason"].startswith("[1]"), e["reason"])
        for r in hook.records():
            self.assertEqual(r["headers"]["content-type"], "application/json")
        messages = mail.records()
        self.assertEqual([m["subject"] for m in messages],
                         ["Picwell: カメラ1 異常 (%s)" % host, "Picwell: カメラ1 復旧 (%s)" % host])
        self.assertEqual([m["rcpt_tos"] for m in messages], [["watch@example.com"]] * 2)
        output = self.app.output_text()
        self.assertEqual(output.count("通知送信 (Webhook): カメラ1 異常"), 1)
        self.assertEqual(output.count("通知送信 (メール): カメラ1 復旧"), 1)
        self.assertNotIn("通知エラー", output)


class DaylightSchedule(ProgramCase):
    """A page with DAYLIGHT=1 across a short summer night at 65.6 degrees north on the
    meridian (sunset about 23:36, sunrise about 00:28 UTC; 20 minutes on each side): the last
    capture of the evening, one resting line, the state `resting` on the status page, in
    /health and in status.json, no alert and no offline mark through the night, one waking
    line and the first capture of the morning."""

    def test_page_rests_through_the_night(self):
        cam1 = self.folder("cam1")
        hook = h.WebhookReceiver(self.folder("hook"))
        hook.start()
        self.addCleanup(hook.stop)
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        self.camera.route("/cam.jpg", "jpeg", self.still)
        sections = h.page_sections(1, cam1, self.camera.url("/cam.jpg"), 25, sizes=(1,),
                                   more=(("DAYLIGHT", 1), ("SUN_BEFORE", 20), ("SUN_AFTER", 20)))
        sections += [("MONITOR", [("STATUS_ADDR", "127.0.0.1"), ("STATUS_PORT", port), ("ALERT_MINUTES", 1),
                                  ("OFFLINE_MINUTES", 3), ("WEBHOOK", hook.url())]),
                     ("SITE", [("LAT", "65.6"), ("LON", "0")])]
        self.app.write_ini(sections)
        self.app.start(h.fake("2026-06-21 23:54:50"), rate=15)
        requests = lambda: len(self.camera.requests_for("/cam.jpg"))  # noqa: E731
        output = self.app.output_text
        resting = re.compile(r"\[1\]夜間のため取得を休止します \(日の出 (00:2[789])\)")

        # The evening's captures; from about 23:56 (sunset + 20) on, rest. Each base second is
        # half a minute or less from the window's edges, so the case waits for the lines.
        self.assertTrue(self.app.wait_for(lambda: requests() >= 1, h.fake("2026-06-21 23:55:40")))
        self.assertTrue(self.app.wait_for(lambda: resting.search(output()), h.fake("2026-06-21 23:58:30")),
                        output()[-2000:])
        evening = requests()
        sunrise = resting.search(output()).group(1)

        def read(path):
            with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=30) as r:
                return r.status, r.read().decode("utf-8")

        def json_state():
            try:
                with open(os.path.join(self.app.folder, "status.json"), encoding="utf-8") as f:
                    return json.load(f)["cameras"][0]["state"]
            except (OSError, ValueError):
                return None

        self.assertTrue(self.app.wait_for(lambda: json_state() == "resting", h.fake("2026-06-21 23:59:30")))
        code, health = read("/health")
        self.assertEqual(code, 200)  # resting is as it should be
        self.assertEqual(json.loads(health)["cameras"][0]["state"], "resting")
        self.assertIn("夜間休止 (日の出 %s)" % sunrise, read("/")[1])

        # Deep in the night: nothing was asked of the camera.
        self.app.wait_until(h.fake("2026-06-22 00:04:00"))
        self.assertEqual(requests(), evening)
        self.assertEqual(json_state(), "resting")

        # The morning: from sunrise - 20 (about 00:08) on it captures again.
        self.assertTrue(self.app.wait_for(lambda: "[1]取得を再開します" in output(), h.fake("2026-06-22 00:10:00")),
                        output()[-2000:])
        self.assertTrue(self.app.wait_for(lambda: requests() == evening + 1, h.fake("2026-06-22 00:10:30")))
        self.assertTrue(self.app.wait_for(lambda: json_state() == "ok", h.fake("2026-06-22 00:11:30")))
        self.stop_program()
        text = output()
        self.assertEqual(len(resting.findall(text)), 1)
        self.assertEqual(text.count("[1]取得を再開します"), 1)
        self.assertNotIn("オフライン表示", text)
        self.assertNotIn("エラー", text)
        self.assertEqual(hook.records(), [])


class DailyFilm(ProgramCase):
    """The day before as a film at TL_HOUR:05, made by the real ffmpeg from the day's frames
    (seeded, so that a case takes seconds), published through the FTP target's wildcard."""

    def seed_frames(self, cam, day, count, still):
        folder = os.path.join(cam, "timelapse", day)
        os.makedirs(folder)
        for i in range(count):
            with open(os.path.join(folder, "%02d%02d.jpg" % (i // 60, i % 60)), "wb") as f:
                f.write(still)
        return folder

    def probe(self, film):
        out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                              "-show_entries", "stream=codec_name,width,height,nb_read_frames:format=duration",
                              "-of", "default=noprint_wrappers=1", film],
                             check=True, capture_output=True, text=True).stdout
        return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)

    def test_day_of_frames_becomes_a_published_film(self):
        cam = self.folder("cam1")
        self.camera.route("/cam1.jpg", "jpeg", self.still)
        day = self.seed_frames(cam, "20261215", 300, self.still)
        for name in ("image1m_day_20261201.mp4", "image1m_day_20261214.mp4"):
            with open(os.path.join(cam, name), "wb") as f:
                f.write(b"an older film")
        ftp = self.start_ftp()
        self.app.write_ini(h.page_sections(1, cam, self.camera.url("/cam1.jpg"), 5, sizes=(2,), keep_days=2,
                                           more=(("TIMELAPSE", 1), ("TL_SIZE", 2), ("TL_FPS", 24), ("TL_HOUR", 0)))
                           + h.ftp_section(1, self.ftp_address(), ftp.user, ftp.password, wild="*.[jm]p[g4]"))

        self.app.start(h.fake("2026-12-16 00:04:50"), rate=2)
        self.assertTrue(self.app.wait_for(lambda: "image1m_day.mp4" in ftp.stored_names(),
                                          h.fake("2026-12-16 00:08:00")), self.app.output_text()[-3000:])
        self.stop_program()

        film = os.path.join(cam, "image1m_day.mp4")
        found = self.probe(film)
        self.assertEqual((found["codec_name"], found["width"], found["height"], found["nb_read_frames"]),
                         ("h264", "320", "240", "300"))
        self.assertAlmostEqual(float(found["duration"]), 300 / 24, delta=0.05)
        with open(film, "rb") as f:
            made = f.read()
        with open(os.path.join(cam, "image1m_day_20261215.mp4"), "rb") as f:
            self.assertEqual(f.read(), made)
        with open(os.path.join(ftp.home, "image1m_day.mp4"), "rb") as f:
            self.assertEqual(f.read(), made)
        # Through the atomic replace, as every file; no frame ever went up.
        commands = ftp.commands()
        self.assertIn(("RNFR", ".image1m_day.mp4.part"), commands)
        self.assertIn(("RNTO", "image1m_day.mp4"), commands)
        self.assertFalse([n for n in ftp.stored_names() if not n.startswith("image1m")], ftp.stored_names())
        # The frames of the day went with their film; today's captures keep theirs.
        self.assertFalse(os.path.exists(day))
        self.assertIn("0005.jpg", h.listing(os.path.join(cam, "timelapse", "20261216")))
        self.assertEqual(h.listing(cam), ["image1m.jpg", "image1m_day.mp4", "image1m_day_20261214.mp4",
                                          "image1m_day_20261215.mp4", "timelapse"])
        log = self.app.output_text()
        self.assertIn("[1]タイムラプス作成開始 (2026/12/15, 300枚)", log)
        self.assertRegex(log, r"\[1\]タイムラプス作成完了 image1m_day\.mp4 \(\d+秒\)")
        self.assertIn("[1]タイムラプス削除 1個 (20261201〜20261201)", log)

    def test_no_frames_no_film_and_no_error(self):
        cam = self.folder("cam1")
        self.camera.route("/cam1.jpg", "jpeg", self.still)
        self.app.write_ini(h.page_sections(1, cam, self.camera.url("/cam1.jpg"), 5, sizes=(2,),
                                           more=(("TIMELAPSE", 1), ("TL_HOUR", 0))))
        self.app.start(h.fake("2026-12-16 00:04:50"), rate=2)
        self.assertTrue(self.app.wait_for(lambda: "0005.jpg" in h.listing(os.path.join(cam, "timelapse", "20261216")),
                                          h.fake("2026-12-16 00:06:00")))
        self.stop_program()
        self.assertEqual(h.listing(cam), ["image1m.jpg", "timelapse"])
        self.assertNotIn("タイムラプス", self.app.output_text())

    def test_closing_during_a_build_leaves_no_half_film(self):
        cam = self.folder("cam1")
        self.camera.route("/cam1.jpg", "jpeg", self.still)
        day = self.seed_frames(cam, "20261215", 1440, self.still)
        # The real encoder, made to read its frames at the film's own pace (a minute for the
        # day), so that the close surely comes while it works.
        tools = self.folder("tools")
        with open(os.path.join(tools, "ffmpeg"), "w") as f:
            f.write("#!/bin/sh\nexec /usr/bin/ffmpeg -re \"$@\"\n")
        os.chmod(os.path.join(tools, "ffmpeg"), 0o755)
        self.app.write_ini(h.page_sections(1, cam, self.camera.url("/cam1.jpg"), 5, sizes=(2,),
                                           more=(("TIMELAPSE", 1), ("TL_HOUR", 0))))
        self.app.start(h.fake("2026-12-16 00:04:55"), rate=1,
                       extra_env={"PATH": tools + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")})
        self.assertTrue(self.app.wait_for(lambda: "タイムラプス作成開始" in self.app.output_text(),
                                          h.fake("2026-12-16 00:05:30")))
        self.assertTrue(self.app.wait_for(lambda: os.path.exists(os.path.join(cam, "timelapse", ".image1m_day.mp4.part")),
                                          h.fake("2026-12-16 00:05:30")))
        took = self.stop_program()
        self.assertLess(took, 10)
        self.assertIn("[1]タイムラプス作成を中断しました", self.app.output_text())
        self.assertEqual([n for n in h.listing(cam) if n.endswith(".mp4")], [])
        self.assertEqual([n for n in h.listing(os.path.join(cam, "timelapse")) if n.startswith(".")], [])
        self.assertEqual(len(h.listing(day)), 1440)
        # No encoder outlives the program.
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    self.assertNotIn(cam.encode(), f.read())
            except OSError:
                pass  # ended meanwhile


class DamagedSettings(ProgramCase):

    def test_damaged_values_fall_back_to_defaults(self):
        cam = self.folder("cam")
        self.camera.route("/cam.jpg", "jpeg", self.still)
        raw = "\r\n".join([
            "[PAGE1]", "ENABLED=2", "URL=" + self.camera.url("/cam.jpg"), "DIR=" + cam, "BOOT=5x",
            "HISTORYFILE=yes", "NENDOFILE=", "180REVERSE=0x0",
            "[PAGE1_I1]", "ENA=1", "W=abc", "H=0x3C", "COMP=zz", "FILENAME=small",
            "[PAGE1_I4]", "ENA=$1", "W=", "H=-", "ROT=??",
            "[PAGE1_FTP]", "ENA=1", "URL=", "PASS=abcdefgh", "INTERVAL=zz", "DIR",
            "garbage line without an equals sign",
            "[PAGE2]", "BOOT=99", "ENABLED=0",
            "[WINDOW]", "L=left", "T=0x10",
        ]) + "\r\n"
        self.app.write_ini(raw.encode("cp932"))
        self.app.start(h.fake("2026-12-16 10:19:55"), rate=5)
        self.app.wait_until(h.fake("2026-12-16 10:20:08"))
        self.assertEqual(len(self.camera.requests_for("/cam.jpg")), 1)
        self.stop_program()
        # W fell back to 120, H read as hexadecimal 60; size 4 at its default 240 x 320, turned.
        self.assertEqual(h.listing(cam), ["image1k.jpg", "small.jpg"])
        self.assert_image(os.path.join(cam, "small.jpg"), 120, 60, left=h.RED, right=h.BLUE)
        self.assert_image(os.path.join(cam, "image1k.jpg"), 240, 320, top=h.RED, bottom=h.BLUE)
        ini = h.parse_ini(self.app.read_ini())
        self.assertEqual(ini["PAGE1"]["ENABLED"], "1")
        self.assertEqual(ini["PAGE1"]["BOOT"], "05")
        self.assertEqual(ini["PAGE1"]["HISTORYFILE"], "0")
        self.assertEqual(ini["PAGE1_I1"]["W"], "120")
        self.assertEqual(ini["PAGE1_I1"]["H"], "60")
        self.assertEqual(ini["PAGE1_I1"]["COMP"], "70")
        self.assertEqual(ini["PAGE1_I4"]["ROT"], "1")
        self.assertEqual(ini["PAGE1_FTP"]["INTERVAL"], "0")
        # Not in the stored form: a password written by hand, stored in its form now.
        self.assertEqual(h.decode_pass(ini["PAGE1_FTP"]["PASS"]), "abcdefgh")
        self.assertEqual(ini["PAGE2"]["BOOT"], "")
        self.assertEqual(ini["PAGE3"]["BOOT"], "30")  # absent: the page's default
        self.assertEqual(ini["WINDOW"]["T"], "16")
        self.assertEqual(ini["WINDOW"]["L"], "0")


if __name__ == "__main__":
    BINARY = os.path.abspath(h.binary_from_argv())
    unittest.main(verbosity=2)

#!/usr/bin/python3
"""The status page in a real browser: the real picwell program (headless) with one good
and one failing camera, its page loaded by Debian's chromium (headless, --dump-dom),
/health and /status.json through a plain HTTP client; the small site (status and
settings pages) on a phone's width in chromium driven by chromium-driver and selenium; a
save from the settings page compared with the command line's save, then TLS turned on.

Run: /usr/bin/python3 test_status_browser.py PATH-TO-picwell [--screenshot FILE.png] [unittest arguments]
With --screenshot the page is also saved as a picture, as the README shows it.
"""

import datetime
import hashlib
import html
import json
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

BINARY = None
SCREENSHOT = None
CHROMIUM = "chromium"
# A loaded machine can make each of these slow; none of them is a measurement.
PROGRAM_DEADLINE = 120  # s until the failing camera shows failing
BROWSER_DEADLINE = 180  # s for one chromium run


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(url):
    """(status, content type, body) of a GET; an error status is an answer too."""
    try:
        with urllib.request.urlopen(url, timeout=30) as r:
            return r.status, r.headers.get("Content-Type"), r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.headers.get("Content-Type"), e.read()


def gradient_still(folder, name, width, height):
    """A JPEG still of a soft gradient, made by cjpeg."""
    ppm = os.path.join(folder, name + ".ppm")
    jpg = os.path.join(folder, name + ".jpg")
    h.write_ppm(ppm, width, height,
                lambda x, y: (60 + 120 * x // width, 110 + 100 * y // height, 200 - 80 * x // width))
    subprocess.run(["cjpeg", "-quality", "90", "-outfile", jpg, ppm], check=True)
    os.remove(ppm)
    with open(jpg, "rb") as f:
        return f.read()


def submit(driver, send):
    """Sends the page's form (`send` clicks or types) and waits for the answer's page, so
    that what is read next is never the page before it."""
    from selenium.webdriver.support.expected_conditions import staleness_of
    from selenium.webdriver.support.ui import WebDriverWait
    page = driver.find_element("tag name", "html")
    send()
    WebDriverWait(driver, PROGRAM_DEADLINE).until(staleness_of(page))


class StatusPageInBrowser(unittest.TestCase):
    def setUp(self):
        self.dir = h.new_workspace("picwell-browser-")
        os.makedirs(os.path.join(self.dir, "app"))
        self.app = h.Picwell(BINARY, os.path.join(self.dir, "app"))
        self.camera = h.CameraServer()

    def tearDown(self):
        self.app.kill()
        self.camera.stop()
        if not getattr(self._outcome, "success", True) or os.environ.get("PICWELL_E2E_KEEP"):
            print("\n[kept workspace %s]\n%s" % (self.dir, self.app.output_text()[-3000:]), file=sys.stderr)
        else:
            shutil.rmtree(self.dir, ignore_errors=True)

    def chromium(self, *args):
        """One headless chromium run in a profile and home of its own; its stdout."""
        profile = tempfile.mkdtemp(prefix="chromium-", dir=self.dir)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update({"HOME": profile, "XDG_CONFIG_HOME": os.path.join(profile, "config"),
                    "XDG_CACHE_HOME": os.path.join(profile, "cache"), "LC_ALL": "C.UTF-8"})
        done = subprocess.run([CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                               "--disable-extensions", "--disable-dev-shm-usage",
                               "--user-data-dir=" + os.path.join(profile, "data")] + list(args),
                              env=env, capture_output=True, timeout=BROWSER_DEADLINE)
        self.assertEqual(done.returncode, 0, done.stderr.decode("utf-8", "replace")[-3000:])
        return done.stdout

    def test_good_and_failing_camera(self):
        port = free_port()
        base = "http://127.0.0.1:%d" % port
        good = os.path.join(self.dir, "good")
        bad = os.path.join(self.dir, "bad")
        self.camera.route("/good.jpg", "jpeg", gradient_still(self.dir, "still", 640, 480))
        self.camera.route("/bad.jpg", "html")
        # Both pages two seconds after the start; one failed minute makes a page failing.
        start = datetime.datetime(2026, 12, 17, 9, 41, 50)
        self.app.write_ini(
            h.page_sections(1, good, self.camera.url("/good.jpg"), 52, sizes=(1, 2), timestamp=True)
            + h.page_sections(2, bad, self.camera.url("/bad.jpg"), 52, sizes=(1,))
            + [("MONITOR", [("STATUS_ADDR", "127.0.0.1"), ("STATUS_PORT", port), ("ALERT_MINUTES", 1)])])
        os.makedirs(good)
        os.makedirs(bad)
        self.app.start(start, args=("--headless",))

        status = {}

        def shows_failing():
            try:
                code, _, body = get(base + "/status.json")
            except OSError:
                return False
            if code != 200:
                return False
            status.update(json.loads(body))
            states = [c["state"] for c in status["cameras"][:2]]
            return states == ["ok", "failing"] and bool(status["cameras"][0]["last_capture"])

        self.assertTrue(self.app.wait_for(shows_failing, start + datetime.timedelta(seconds=PROGRAM_DEADLINE)),
                        "camera 2 never showed failing: %r" % status)
        reason = status["cameras"][1]["reason"]
        self.assertTrue(reason.startswith("[2]理由: "), reason)

        # /health: 503 while a camera fails, with the same JSON.
        code, kind, body = get(base + "/health")
        self.assertEqual(code, 503)
        self.assertEqual(kind, "application/json")
        self.assertEqual([c["state"] for c in json.loads(body)["cameras"]],
                         ["ok", "failing", "off", "off", "off"])
        # The page's still is camera 1's smallest output as written.
        code, kind, body = get(base + "/still/1.jpg")
        self.assertEqual((code, kind), (200, "image/jpeg"))
        with open(os.path.join(good, "image1s.jpg"), "rb") as f:
            self.assertEqual(body, f.read())

        dom = self.chromium("--dump-dom", base + "/").decode("utf-8")
        self.assertIn("<title>Picwell 状態</title>", dom)
        self.assertIn("カメラ 1/2 正常, FTP 0/0 正常", dom)
        card1 = dom[dom.index('<article class="card" id="camera1">'):]
        card1 = card1[:card1.index("</article>")]
        card2 = dom[dom.index('<article class="card" id="camera2">'):]
        card2 = card2[:card2.index("</article>")]
        self.assertIn('<img src="/still/1.jpg" alt="カメラ1">', card1)
        self.assertIn('<span class="state ok">正常</span>', card1)
        self.assertIn('<span class="state failing">異常</span>', card2)
        # Never captured: no picture rather than a broken one.
        self.assertIn('<div class="still">画像なし</div>', card2)
        self.assertIn(html.escape(reason, quote=False), card2)
        # The pages that are off: one line, no card.
        self.assertNotIn('id="camera3"', dom)
        self.assertIn('<p id="disabled" class="off">無効: カメラ 3, 4, 5 / FTP 1, 2, 3</p>', dom)
        self.assertIn("[2]画像取得／リサイズ作業　エラー", dom)

        if SCREENSHOT:
            self.chromium("--hide-scrollbars", "--window-size=1000,720", "--screenshot=" + SCREENSHOT, base + "/")
            self.assertTrue(os.path.getsize(SCREENSHOT) > 0)
        code, _ = self.app.terminate(30)
        self.assertEqual(code, 0)


class SiteOnAPhone(unittest.TestCase):
    """The status page and the settings page at 375 px: one header, nothing wider than the
    screen, a long reason and log line wrapped rather than scrolled."""

    WIDTH = 375

    def setUp(self):
        self.dir = h.new_workspace("picwell-phone-")
        os.makedirs(os.path.join(self.dir, "app"))
        self.app = h.Picwell(BINARY, os.path.join(self.dir, "app"))
        self.camera = h.CameraServer()
        self.driver = None

    def tearDown(self):
        if self.driver:
            self.driver.quit()
        self.app.kill()
        self.camera.stop()
        if not getattr(self._outcome, "success", True) or os.environ.get("PICWELL_E2E_KEEP"):
            print("\n[kept workspace %s]\n%s" % (self.dir, self.app.output_text()[-3000:]), file=sys.stderr)
        else:
            shutil.rmtree(self.dir, ignore_errors=True)

    def browser(self, password):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        profile = tempfile.mkdtemp(prefix="chromium-", dir=self.dir)
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-extensions",
                    "--disable-dev-shm-usage", "--hide-scrollbars", "--user-data-dir=" + os.path.join(profile, "data"),
                    "--window-size=%d,800" % self.WIDTH):
            options.add_argument(arg)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update({"HOME": profile, "XDG_CONFIG_HOME": os.path.join(profile, "config"),
                    "XDG_CACHE_HOME": os.path.join(profile, "cache")})
        service = Service("/usr/bin/chromedriver", env=env)
        self.driver = webdriver.Chrome(service=service, options=options)
        self.driver.set_page_load_timeout(BROWSER_DEADLINE)
        # A phone's screen: headless chromium keeps its window at least 500 px wide.
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                    {"width": self.WIDTH, "height": 800, "deviceScaleFactor": 2, "mobile": True})
        # The password as a header of every request, as after the browser's login box.
        self.driver.execute_cdp_cmd("Network.enable", {})
        self.driver.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {"Authorization": h.basic("picwell", password)}})
        return self.driver

    def test_status_and_settings_at_375_px(self):
        port = free_port()
        base = "http://127.0.0.1:%d" % port
        folder = os.path.join(self.dir, "out")
        os.makedirs(folder)
        # A camera whose failure leaves a long reason without blanks.
        self.camera.route("/still.jpg", "jpeg", gradient_still(self.dir, "still", 640, 480))
        start = datetime.datetime(2026, 12, 17, 9, 41, 50)
        self.app.write_ini(
            h.page_sections(1, folder, self.camera.url("/still.jpg"), 52, sizes=(1, 2), timestamp=True)
            + h.page_sections(2, folder, self.camera.url("/" + "x" * 300 + ".jpg"), 52, sizes=(1,))
            + [("MONITOR", [("STATUS_ADDR", "127.0.0.1"), ("STATUS_PORT", port), ("ALERT_MINUTES", 1),
                            ("STATUS_PASS", h.encode_pass("phone-pw"))])])
        self.app.start(start, args=("--headless",))

        def page_failing():
            try:
                request = urllib.request.Request(base + "/status.json",
                                                 headers={"Authorization": h.basic("picwell", "phone-pw")})
                code, _, body = get(request)
            except OSError:
                return False
            return code == 200 and json.loads(body)["cameras"][1]["state"] == "failing"

        self.assertTrue(self.app.wait_for(page_failing, start + datetime.timedelta(seconds=PROGRAM_DEADLINE)))
        driver = self.browser("phone-pw")
        for path, title in (("/", "Picwell 状態"), ("/settings", "Picwell 設定")):
            driver.get(base + path)
            self.assertEqual(driver.title, title)
            nav = [a.text for a in driver.find_elements("css selector", "header nav a")]
            self.assertEqual(nav, ["状態", "設定", "/health", "/status.json"])
            width = driver.execute_script("return document.documentElement.clientWidth")
            self.assertEqual(width, self.WIDTH)
            widest = driver.execute_script(
                "return Math.max(document.documentElement.scrollWidth, document.body.scrollWidth)")
            self.assertLessEqual(widest, width, "%s scrolls sideways at %d px" % (path, self.WIDTH))
            # No resource from elsewhere: every link and picture is of this server.
            for element in driver.find_elements("css selector", "[src],link[href]"):
                self.assertTrue((element.get_attribute("src") or element.get_attribute("href")).startswith(base))
        code, _ = self.app.terminate(30)
        self.assertEqual(code, 0)


class SettingsInBrowser(unittest.TestCase):
    """The settings page driven by chromium against the real program: a wrong value shown
    beside its field, a save that changes the file as the command line's --set (which saves
    as the window does) changes a copy, the capture at the new second with the camera's
    kept password, a test capture, no password in any page, then TLS with the logged
    fingerprint after a save that turns it on."""

    WIDTH = 1000
    setUp = SiteOnAPhone.setUp
    tearDown = SiteOnAPhone.tearDown
    browser = SiteOnAPhone.browser

    def test_save_from_the_page(self):
        from selenium.webdriver.common.by import By
        from selenium.webdriver.common.keys import Keys
        from selenium.webdriver.support.ui import Select
        port = free_port()
        base = "http://127.0.0.1:%d" % port
        folder = os.path.join(self.dir, "out")
        os.makedirs(folder)
        still = gradient_still(self.dir, "still", 320, 240)
        auth = h.basic("bob", "cam-pw")
        self.camera.route("/still.jpg", "basic", still, auth)
        self.camera.route("/new.jpg", "basic", still, auth)
        start = datetime.datetime(2026, 12, 17, 9, 41, 50)
        passwords = ("cam-pw", "ftp-pw", "page-pw")
        self.app.write_ini(
            h.page_sections(1, folder, self.camera.url("/still.jpg", "bob:cam-pw"), 30, sizes=(1,))
            + h.ftp_section(1, "127.0.0.1:1", "user", "ftp-pw", enabled=False)
            + [("MONITOR", [("STATUS_ADDR", "127.0.0.1"), ("STATUS_PORT", port),
                            ("STATUS_PASS", h.encode_pass("page-pw"))])])
        original = self.app.read_ini()
        self.app.start(start, args=("--headless",))
        self.assertTrue(self.app.wait_for(lambda: "監視ページ: http://" in self.app.output_text(),
                                          start + datetime.timedelta(seconds=PROGRAM_DEADLINE)))
        wrong = urllib.request.Request(base + "/settings", headers={"Authorization": h.basic("picwell", "guess")})
        self.assertEqual(get(wrong)[0], 401)

        driver = self.browser("page-pw")
        driver.get(base + "/settings")
        self.assertEqual(driver.title, "Picwell 設定")
        url_field = driver.find_element(By.ID, "PAGE1.URL")
        self.assertEqual(url_field.get_attribute("value"), self.camera.url("/still.jpg", "bob:●●●●"))
        for pw in passwords:
            self.assertNotIn(pw, driver.page_source)

        def fill(name, value):
            driver.execute_script("arguments[0].value = arguments[1]", driver.find_element(By.ID, name), value)

        # A wrong value: shown beside its field, nothing saved.
        new_url = self.camera.url("/new.jpg", "bob:●●●●")
        second = (self.app.fake_now() + datetime.timedelta(seconds=10)).second
        fill("PAGE1.URL", new_url)
        Select(driver.find_element(By.ID, "PAGE1.BOOT")).select_by_value("%02d" % second)
        fill("PAGE1_FTP.URL", "127.0.0.1:2121")
        fill("PAGE1_I1.FILENAME", "a/b")
        # Enter in a field saves (and so is refused here); it never runs camera 1's test capture.
        submit(driver, lambda: driver.find_element(By.ID, "PAGE1_I1.FILENAME").send_keys(Keys.ENTER))
        self.assertTrue(driver.find_element(By.ID, "error-PAGE1_I1.FILENAME").text)
        self.assertNotIn("テストボタン", self.app.output_text())
        self.assertEqual(self.app.read_ini(), original)

        fill("PAGE1_I1.FILENAME", "image1s")
        submit(driver, lambda: driver.find_element(By.ID, "save").click())
        self.assertEqual(driver.find_element(By.ID, "notice").text, "保存しました")
        for pw in passwords:
            self.assertNotIn(pw, driver.page_source)
        self.assertIn("設定ページから設定を保存しました (PAGE1.URL, PAGE1.BOOT, PAGE1_FTP.URL)",
                      self.app.output_text())
        # The same values through --set on a copy of the file as it was: the same bytes.
        copy = os.path.join(self.dir, "copy.ini")
        with open(copy, "wb") as f:
            f.write(original)
        env = dict(os.environ, LC_ALL="C.UTF-8", QT_QPA_PLATFORM="offscreen")
        subprocess.run([self.app.exe, "--settings", copy,
                        "--set", "PAGE1.URL=" + self.camera.url("/new.jpg", "bob:cam-pw"),
                        "--set", "PAGE1.BOOT=%02d" % second, "--set", "PAGE1_FTP.URL=127.0.0.1:2121"],
                       env=env, check=True, capture_output=True)
        with open(copy, "rb") as f:
            self.assertEqual(self.app.read_ini(), f.read())

        # The capture follows at the new second, with the stored camera password.
        deadline = self.app.fake_now() + datetime.timedelta(seconds=PROGRAM_DEADLINE)
        # The first request goes without credentials: the camera's challenge brings the second.
        self.assertTrue(self.app.wait_for(
            lambda: any(r[2] == auth for r in self.camera.requests_for("/new.jpg")), deadline))
        self.assertRegex(self.app.output_text(), r":%02d \[1\]処理開始" % second)
        for pw in passwords:
            self.assertNotIn(pw, self.app.output_text())

        # The camera's test capture: its log lines and the preview on the page.
        driver.get(base + "/settings")
        driver.find_element(By.CSS_SELECTOR, "button[value=camera1]").click()
        self.assertTrue(self.app.wait_for(lambda: driver.find_elements(By.ID, "preview")
                                          and "終了しました" in driver.find_element(By.ID, "state").text,
                                          self.app.fake_now() + datetime.timedelta(seconds=PROGRAM_DEADLINE)))
        self.assertIn("[1]テストボタン(取得)", driver.find_element(By.ID, "lines").text)
        self.assertTrue(driver.execute_script("return document.getElementById('preview').naturalWidth") > 0)

        # TLS turned on from the page: the answer comes, then the page restarts on https.
        driver.get(base + "/settings")
        driver.find_element(By.ID, "MONITOR.STATUS_TLS").click()
        submit(driver, lambda: driver.find_element(By.ID, "save").click())
        self.assertEqual(driver.find_element(By.ID, "notice").text, "保存しました")
        found = {}

        def fingerprint_logged():
            m = re.search(r"監視ページの証明書 SHA-256: ([0-9A-F:]+)", self.app.output_text())
            found["fingerprint"] = m and m.group(1)
            return bool(m)

        self.assertTrue(self.app.wait_for(fingerprint_logged,
                                          self.app.fake_now() + datetime.timedelta(seconds=PROGRAM_DEADLINE)))
        pem = ssl.get_server_certificate(("127.0.0.1", port))
        served = hashlib.sha256(ssl.PEM_cert_to_DER_cert(pem)).hexdigest().upper()
        self.assertEqual(found["fingerprint"], ":".join(served[i:i + 2] for i in range(0, len(served), 2)))
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        request = urllib.request.Request("https://127.0.0.1:%d/settings" % port,
                                         headers={"Authorization": h.basic("picwell", "page-pw")})
        with urllib.request.urlopen(request, timeout=30, context=context) as r:
            page = r.read().decode("utf-8")
        self.assertIn(found["fingerprint"], page)
        for pw in passwords:
            self.assertNotIn(pw, page)
        code, _ = self.app.terminate(30)
        self.assertEqual(code, 0)


class MaskInBrowser(unittest.TestCase):
    """The mask editor of the settings page over the page's last still, turned by 180 degrees
    as the page's outputs are (and on a second page, whose still is size 4, by 90): a rectangle
    drawn with the mouse (and a finger), moved, removed, the outlines of a typed text, a save that writes MASK
    and captures whose stills are black where it was drawn; a text the capture could not read
    refused beside its field."""

    WIDTH = 1000
    setUp = SiteOnAPhone.setUp
    tearDown = SiteOnAPhone.tearDown
    browser = SiteOnAPhone.browser

    def test_draw_move_remove_and_save(self):
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.actions import interaction
        from selenium.webdriver.common.actions.action_builder import ActionBuilder
        from selenium.webdriver.common.actions.pointer_input import PointerInput
        from selenium.webdriver.common.by import By
        port = free_port()
        base = "http://127.0.0.1:%d" % port
        folder = os.path.join(self.dir, "out")
        folder2 = os.path.join(self.dir, "out2")
        os.makedirs(folder)
        os.makedirs(folder2)
        self.camera.route("/still.jpg", "jpeg", gradient_still(self.dir, "still", 640, 480))
        start = datetime.datetime(2026, 12, 17, 9, 41, 50)
        self.app.write_ini(
            h.page_sections(1, folder, self.camera.url("/still.jpg"), 52, sizes=(1,), turn180=True)
            + h.page_sections(2, folder2, self.camera.url("/still.jpg"), 52, sizes=(4,))
            + [("MONITOR", [("STATUS_ADDR", "127.0.0.1"), ("STATUS_PORT", port),
                            ("STATUS_PASS", h.encode_pass("mask-pw"))])])
        self.app.start(start, args=("--headless",))
        login = {"Authorization": h.basic("picwell", "mask-pw")}
        still_path = os.path.join(folder, "image1s.jpg")
        still2_path = os.path.join(folder2, "image2k.jpg")
        def stills_served():
            try:
                return all(get(urllib.request.Request(base + "/still/%d.jpg" % n, headers=login))[0] == 200
                           for n in (1, 2))
            except OSError:
                return False  # not listening yet

        self.assertTrue(self.app.wait_for(stills_served, start + datetime.timedelta(seconds=PROGRAM_DEADLINE)))

        # The script is a fixed file of the server, behind the password; no script inline.
        self.assertEqual(get(base + "/settings/mask.js")[0], 401)
        with urllib.request.urlopen(urllib.request.Request(base + "/settings/mask.js", headers=login), timeout=30) as r:
            self.assertEqual(r.headers.get("Content-Type"), "text/javascript; charset=utf-8")
            policy = r.headers.get("Content-Security-Policy")
        directives = dict(d.strip().split(" ", 1) for d in policy.split(";"))
        self.assertEqual(directives["script-src"], "'self'")
        self.assertEqual(directives["default-src"], "'none'")
        # Without the script the page is the text field, the editor's place hidden.
        _, _, raw = get(urllib.request.Request(base + "/settings", headers=login))
        raw = raw.decode("utf-8")
        self.assertIn('<input type="text" id="PAGE1.MASK" name="PAGE1.MASK" value="">', raw)
        self.assertIn('data-field="PAGE1.MASK" data-still="/still/1.jpg" data-turn180="1" data-turn90="0" hidden>', raw)
        self.assertIn('data-field="PAGE2.MASK" data-still="/still/2.jpg" data-turn180="0" data-turn90="1" hidden>', raw)

        driver = self.browser("mask-pw")
        driver.get(base + "/settings")
        self.assertEqual(driver.execute_script("return document.querySelectorAll('script:not([src])').length"), 0)
        deadline = self.app.fake_now() + datetime.timedelta(seconds=BROWSER_DEADLINE)
        self.assertTrue(self.app.wait_for(lambda: len(driver.find_elements(By.CSS_SELECTOR, ".mask.has-still")) == 2,
                                          deadline), "the stills never showed on the canvases")
        canvas = driver.find_element(By.CSS_SELECTOR, "#mask-PAGE1 canvas")
        field = driver.find_element(By.ID, "PAGE1.MASK")
        # A page that has no still yet: the canvas without one, the field as ever.
        self.assertTrue(driver.find_element(By.CSS_SELECTOR, "#mask-PAGE3 canvas").is_displayed())

        def offset(fx, fy, on=None):
            """A point of a canvas as fractions of it, as an offset from its centre."""
            w, hh = driver.execute_script("const b = arguments[0].getBoundingClientRect(); return [b.width, b.height]",
                                          on or canvas)
            return round((fx - 0.5) * w), round((fy - 0.5) * hh)

        def drag(from_point, to_point, on=None):
            on = on or canvas
            driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", on)
            ActionChains(driver).move_to_element_with_offset(on, *offset(*from_point, on)).click_and_hold() \
                .move_to_element_with_offset(on, *offset(*to_point, on)).release().perform()

        def rects(of=None):
            text = (of or field).get_attribute("value")
            self.assertRegex(text, r"^(\d+(\.\d\d?)?,){3}\d+(\.\d\d?)?(;(\d+(\.\d\d?)?,){3}\d+(\.\d\d?)?)*$|^$")
            return [[float(n) for n in part.split(",")] for part in text.split(";") if part]

        def assert_rects(expected, of=None):
            got = rects(of)
            self.assertEqual(len(got), len(expected), got)
            for g, e in zip(got, expected):
                for a, b in zip(g, e):
                    self.assertAlmostEqual(a, b, delta=0.6, msg="%r, not %r" % (got, expected))

        # Drawn on the turned still at 10–40 % across, 20–50 % down: the camera's own picture
        # has it at the opposite corner.
        drag((0.1, 0.2), (0.4, 0.5))
        assert_rects([[60, 50, 30, 30]])
        # Moved by a tenth to the right (the camera's left).
        drag((0.25, 0.35), (0.35, 0.35))
        assert_rects([[50, 50, 30, 30]])
        # A second one, chosen and removed with the button; the first by a right click.
        drag((0.6, 0.6), (0.8, 0.9))
        assert_rects([[50, 50, 30, 30], [20, 10, 20, 30]])
        driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", canvas)
        ActionChains(driver).move_to_element_with_offset(canvas, *offset(0.7, 0.75)).click().perform()
        driver.find_element(By.CSS_SELECTOR, "#mask-PAGE1 .mask-remove").click()
        assert_rects([[50, 50, 30, 30]])
        ActionChains(driver).move_to_element_with_offset(canvas, *offset(0.3, 0.35)).context_click().perform()
        self.assertEqual(field.get_attribute("value"), "")
        # A finger draws as the mouse does; "すべて削除" empties the field.
        finger = ActionBuilder(driver, mouse=PointerInput(interaction.POINTER_TOUCH, "finger"))
        finger.pointer_action.move_to(canvas, *offset(0.1, 0.2)).pointer_down() \
            .move_to(canvas, *offset(0.4, 0.5)).pointer_up()
        finger.perform()
        assert_rects([[60, 50, 30, 30]])
        driver.find_element(By.CSS_SELECTOR, "#mask-PAGE1 .mask-clear").click()
        self.assertEqual(field.get_attribute("value"), "")

        # A typed text: its outlines over the still, turned as the still is.
        def brightness(fx, fy):
            return sum(driver.execute_script(
                "const c = arguments[0]; const d = c.getContext('2d').getImageData("
                "Math.floor(arguments[1] * c.width), Math.floor(arguments[2] * c.height), 1, 1).data;"
                "return [d[0], d[1], d[2]]", canvas, fx, fy))

        before = brightness(0.75, 0.75), brightness(0.25, 0.25)
        field.send_keys("0,0,50,50")
        after = brightness(0.75, 0.75), brightness(0.25, 0.25)
        self.assertLess(after[0], before[0] * 0.7)
        self.assertEqual(after[1], before[1])
        field.send_keys(";1,2")
        self.assertIn("マスクの設定が正しくありません", driver.find_element(By.CSS_SELECTOR, "#mask-PAGE1 .mask-state").text)

        # Drawn again over the typed text that cannot be read: the drawing replaces it; saved.
        drag((0.1, 0.2), (0.4, 0.5))
        assert_rects([[60, 50, 30, 30]])
        drawn = field.get_attribute("value")
        # The same place on page 2's still, size 4 turned 90 degrees clockwise.
        field2 = driver.find_element(By.ID, "PAGE2.MASK")
        drag((0.1, 0.2), (0.4, 0.5), driver.find_element(By.CSS_SELECTOR, "#mask-PAGE2 canvas"))
        assert_rects([[20, 60, 30, 30]], field2)
        drawn2 = field2.get_attribute("value")
        submit(driver, lambda: driver.find_element(By.ID, "save").click())
        self.assertEqual(driver.find_element(By.ID, "notice").text, "保存しました")
        ini = h.parse_ini(self.app.read_ini())
        self.assertEqual((ini["PAGE1"]["MASK"], ini["PAGE2"]["MASK"]), (drawn, drawn2))
        self.assertIn("設定ページから設定を保存しました (PAGE1.MASK, PAGE2.MASK)", self.app.output_text())
        self.assertEqual(driver.find_element(By.ID, "PAGE1.MASK").get_attribute("value"), drawn)

        # The next capture's stills are black where the rectangles were drawn, and only there.
        def masked_still(path):
            picture = h.decode_jpeg(path)
            inside = picture.pixel(picture.width * 25 // 100, picture.height * 35 // 100)
            outside = picture.pixel(picture.width * 70 // 100, picture.height * 70 // 100)
            return h.near(inside, (0, 0, 0), 8) and not h.near(outside, (0, 0, 0), 40)

        self.assertTrue(self.app.wait_for(lambda: masked_still(still_path) and masked_still(still2_path),
                                          self.app.fake_now() + datetime.timedelta(seconds=PROGRAM_DEADLINE)))

        # A text the capture cannot read: refused beside its field, the file as it was.
        saved = self.app.read_ini()
        for wrong in ("10,10,200,10", ";".join(["1,1,1,1"] * 9)):
            field = driver.find_element(By.ID, "PAGE1.MASK")
            driver.execute_script("arguments[0].value = arguments[1]", field, wrong)
            submit(driver, lambda: driver.find_element(By.ID, "save").click())
            self.assertIn("マスクの設定が正しくありません", driver.find_element(By.ID, "error-PAGE1.MASK").text)
            self.assertEqual(driver.find_element(By.ID, "PAGE1.MASK").get_attribute("value"), wrong)
            self.assertEqual(self.app.read_ini(), saved)
        code, _ = self.app.terminate(30)
        self.assertEqual(code, 0)


class StatusPageWidths(unittest.TestCase):
    """The status page at a phone's 375 px and a desktop's 1200 px in chromium: nothing wider
    than the window, a key fingerprint long reason wrapped without squeezing a label or a
    heading, the stale still greyed with its age, the links to /health, /status.json, the
    still and the film."""

    setUp = SiteOnAPhone.setUp
    tearDown = SiteOnAPhone.tearDown

    def browser(self, width):
        self.WIDTH = width
        return SiteOnAPhone.browser(self, "wide-pw")

    def test_at_375_and_1200_px(self):
        port = free_port()
        base = "http://127.0.0.1:%d" % port
        auth = {"Authorization": h.basic("picwell", "wide-pw")}
        stale_folder = os.path.join(self.dir, "stale")
        good_folder = os.path.join(self.dir, "good")
        os.makedirs(stale_folder)
        os.makedirs(good_folder)
        still = gradient_still(self.dir, "still", 640, 480)
        self.camera.route("/stale.jpg", "jpeg", still)
        self.camera.route("/good.jpg", "jpeg", still)
        film = b"\0\0\0\x18ftypmp42" + bytes(range(256)) * 64
        with open(os.path.join(stale_folder, "day1.mp4"), "wb") as f:
            f.write(film)
        # An FTP server that turns every login away with a key's fingerprint in its greeting:
        # the target's own long reason.
        fingerprint = "SHA256:" + ":".join("%02X" % (i * 37 % 256) for i in range(32))
        refuser = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        refuser.bind(("127.0.0.1", 0))
        refuser.listen(8)
        self.addCleanup(refuser.close)

        def refuse():
            while True:
                try:
                    conn, _ = refuser.accept()
                except OSError:
                    return
                with conn:
                    conn.sendall(b"421 host key " + fingerprint.encode() + b" not accepted\r\n")
        threading.Thread(target=refuse, daemon=True).start()
        start = datetime.datetime(2026, 12, 17, 9, 41, 50)
        self.app.write_ini(
            h.page_sections(1, stale_folder, self.camera.url("/stale.jpg"), 52, sizes=(1,),
                            more=(("TL_NAME", "day1"),))
            + h.page_sections(2, good_folder, self.camera.url("/good.jpg"), 53, sizes=(1,))
            + h.ftp_section(1, "127.0.0.1:%d" % refuser.getsockname()[1], "user", "ftp-pw")
            + [("MONITOR", [("STATUS_ADDR", "127.0.0.1"), ("STATUS_PORT", port), ("ALERT_MINUTES", 1),
                            ("OFFLINE_MINUTES", 1), ("STATUS_PASS", h.encode_pass("wide-pw"))])])
        self.app.start(start, rate=2, args=("--headless",))

        status = {}

        def fetch_status():
            try:
                code, _, body = get(urllib.request.Request(base + "/status.json", headers=auth))
            except OSError:
                return False
            if code != 200:
                return False
            status.clear()
            status.update(json.loads(body))
            return True

        # The first good capture; then camera 1 answers with a key's fingerprint in place of a still.
        self.assertTrue(self.app.wait_for(lambda: fetch_status() and status["cameras"][0]["last_capture"],
                                          start + datetime.timedelta(seconds=PROGRAM_DEADLINE)))
        self.camera.route("/stale.jpg", "typed", b"not a still", "application/x-key;fp=" + fingerprint)

        def stale_and_failing():
            if not fetch_status():
                return False
            c1 = status["cameras"][0]
            return c1["state"] == "failing" and status["targets"][0]["last_run"] == "failed" and \
                c1["last_run"] == "failed" and 'class="stale"' in page_html()

        def page_html():
            return get(urllib.request.Request(base + "/", headers=auth))[2].decode("utf-8")

        self.assertTrue(self.app.wait_for(stale_and_failing, start + datetime.timedelta(seconds=PROGRAM_DEADLINE * 2)),
                        "camera 1 never turned failing and stale: %r" % status)
        reason = status["cameras"][0]["reason"]
        self.assertIn(fingerprint, reason)
        target_reason = status["targets"][0]["reason"]
        self.assertIn(fingerprint, target_reason)
        # The film served is the page's film, byte for byte.
        self.assertEqual(get(urllib.request.Request(base + "/film/1.mp4", headers=auth))[:3:2], (200, film))

        for width in (375, 1200):
            driver = self.browser(width)
            driver.get(base + "/")
            self.assertEqual(driver.title, "Picwell 状態")
            client = driver.execute_script("return document.documentElement.clientWidth")
            self.assertEqual(client, width)
            widest = driver.execute_script(
                "return Math.max(document.documentElement.scrollWidth, document.body.scrollWidth)")
            self.assertLessEqual(widest, width, "the page scrolls sideways at %d px" % width)
            # Every element within the window.
            outside = driver.execute_script(
                "return [...document.querySelectorAll('body *')].filter(e => e.getBoundingClientRect().right > "
                "document.documentElement.clientWidth + 0.5).map(e => e.tagName + '#' + e.id + '.' + e.className)")
            self.assertEqual(outside, [], "at %d px" % width)
            # Labels, headings and states on one line each: a long reason squeezes none of them.
            lines = """
                const lines = e => { const r = document.createRange(); r.selectNodeContents(e);
                    return new Set([...r.getClientRects()].map(x => Math.round(x.top))).size; };
                return [...document.querySelectorAll(arguments[0])].filter(e => e.getClientRects().length)
                    .map(e => [e.textContent, lines(e)]);"""
            for selector in ("#targets th", ".card dt", ".card h3", "#targets td:not(.reason)", "#links a"):
                for text, count in driver.execute_script(lines, selector):
                    self.assertEqual(count, 1, "%r at %d px takes %d lines" % (text, width, count))
            # The camera's own reason, wrapped; the target's apart, in its table.
            reasons = driver.find_elements("css selector", "#camera1 dd.reason")
            self.assertEqual([r.text for r in reasons], [reason])
            self.assertGreater(driver.execute_script(lines, "#camera1 dd.reason")[0][1], 1)
            self.assertNotIn("FTP", driver.find_element("id", "camera1").text)
            self.assertEqual(driver.find_element("css selector", "#target1 td.reason").text, target_reason)
            if width == 375:
                self.assertGreater(driver.execute_script(lines, "#target1 td.reason")[0][1], 1)
            self.assertEqual(driver.find_elements("css selector", "#camera2 dd.reason"), [])
            # The stale still: greyed, with its age; the good one not.
            stale = driver.find_element("css selector", "#camera1 img")
            self.assertEqual(stale.get_attribute("class"), "stale")
            self.assertIn("grayscale", driver.execute_script("return getComputedStyle(arguments[0]).filter", stale))
            mark = driver.find_element("css selector", "#camera1 .stale-mark")
            self.assertTrue(mark.is_displayed())
            self.assertRegex(mark.text, r"^古い画像 \(\d+分前\)$")
            self.assertEqual(driver.find_elements("css selector", "#camera2 .stale-mark"), [])
            # The links: /health, /status.json, each still and the film.
            hrefs = [a.get_attribute("href") for a in driver.find_elements("css selector", "main a")]
            for path in ("/health", "/status.json", "/still/1-full.jpg", "/still/2-full.jpg", "/film/1.mp4"):
                self.assertIn(base + path, hrefs)
            self.assertNotIn(base + "/film/2.mp4", hrefs)
            # The header's facts.
            about = driver.find_element("id", "about").text
            self.assertIn("起動 2026/12/17 09:41:5", about)
            self.assertIn("ホスト " + socket.gethostname(), about)
            self.assertEqual(driver.find_element("id", "disabled").text, "無効: カメラ 3, 4, 5 / FTP 2, 3")
            if SCREENSHOT:
                driver.save_screenshot(SCREENSHOT.replace(".png", "-%d.png" % width))
            driver.quit()
            self.driver = None
        code, _ = self.app.terminate(30)
        self.assertEqual(code, 0)


if __name__ == "__main__":
    BINARY = h.binary_from_argv()
    if "--screenshot" in sys.argv:
        i = sys.argv.index("--screenshot")
        SCREENSHOT = os.path.abspath(sys.argv[i + 1])
        del sys.argv[i:i + 2]
    unittest.main()

#!/usr/bin/env python3
"""End-to-end tests of the shipped folder: build/bundle/quorvi.exe under Wine and Xvfb,
against the local document store and HTTPS servers, driven by xdotool clicks on the card.

Runs natively (ctest test e2e_launcher), with WINEPREFIX, DISPLAY and the fixtures of the
store and HTTPS servers set up by the test script. Every run of the launcher gets its own
LOCALAPPDATA and APPDATA folders through envrun.exe, so nothing leaks between cases.
A screenshot of each final state is kept in build/e2e-shots/; the run ends by naming
that folder.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
import zipfile

BUILD = os.environ.get("QV_BUILD_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "../../build"))
BUNDLE = os.path.join(BUILD, "bundle")
SHOTS = os.path.join(BUILD, "e2e-shots")
PROJECT = os.environ.get("QV_E2E_PROJECT", "quorvi-demo")
TITLE = "누비온 런처"

# Card geometry in logical pixels (the card fills the 300 x 195 window).
MAIN_BUTTON = (150, 158)
BUTTON_PROBE = (40, 146)      # inside the main button, clear of its icon and label
CLOSE_DISC = (271, 24)
TITLE_ROW = (150, 24)         # the empty middle of the title row

YELLOW = (0xFF, 0xE1, 0xA8)   # enabled, highlighted
ACCENT = (0xFF, 0xB4, 0xA2)   # enabled, not highlighted


def winpath(path):
    return "Z:" + path.replace("/", "\\")


def read_port(name):
    with open(os.path.join(BUILD, name)) as f:
        return int(f.readline().strip())


def xdotool(*args, check=True):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, check=check).stdout


def shell_values(text):
    return dict(line.split("=", 1) for line in text.split() if "=" in line)


def read_text(path):
    with open(path, errors="replace") as f:
        return f.read()


def pointer():
    vals = shell_values(xdotool("getmouselocation", "--shell"))
    return int(vals["X"]), int(vals["Y"])


def move_pointer(x, y, timeout=5):
    """Moves the pointer to the screen point and returns once the X server has it there.
    (`mousemove --sync` waits for the pointer to move, which it never does when it is
    already there, so it is not used.)"""
    if pointer() == (x, y):
        return
    xdotool("mousemove", str(x), str(y))
    end = time.time() + timeout
    while pointer() != (x, y):
        if time.time() > end:
            raise AssertionError("the pointer did not reach (%d, %d); it is at %s" % (x, y, pointer()))
        time.sleep(0.02)


class Servers:
    def __init__(self):
        self.store_port = read_port("store_server.port")
        self.https_port = read_port("https_server.port")
        self.docroot = os.path.join(BUILD, "https_docroot")
        os.makedirs(self.docroot, exist_ok=True)

    def set_document(self, fields):
        body = json.dumps({"fields": {k: {"stringValue": v} for k, v in fields.items()}}).encode()
        url = "http://127.0.0.1:%d/_control/documents/%s/app_config/desktop" % (self.store_port, PROJECT)
        urllib.request.urlopen(urllib.request.Request(url, data=body, method="PUT")).read()

    def publish_package(self, name, files):
        """files: {path in archive: bytes}. Returns the https address of the package."""
        with zipfile.ZipFile(os.path.join(self.docroot, name), "w", zipfile.ZIP_DEFLATED) as z:
            for path, data in files.items():
                z.writestr(path, data)
        return "https://localhost:%d/file/%s" % (self.https_port, name)


def companion_bytes():
    with open(os.path.join(BUILD, "bin", "support", "plimsy.exe"), "rb") as f:
        return f.read()


def wine_processes(image):
    """Process ids of Windows processes with that image name (through /proc)."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmd = f.read().split(b"\0")[0].decode(errors="replace")
        except OSError:
            continue
        if cmd.lower().replace("/", "\\").endswith("\\" + image):
            found.append(int(pid))
    return found


def wine_quietly(*args):
    """Runs a Wine command to its end. Its output goes nowhere: Wine's helper processes can
    inherit a captured pipe and keep it open long after the command has ended."""
    subprocess.run(["wine", *args], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60, check=True)


def kill_companions():
    try:
        wine_quietly("taskkill", "/F", "/IM", "plimsy.exe")
    except subprocess.CalledProcessError:
        pass  # none running
    for _ in range(50):
        if not wine_processes("plimsy.exe"):
            return
        time.sleep(0.1)


class Launcher:
    """One run of quorvi.exe with its own per-user folders."""

    def __init__(self, case, store_port, home=None):
        """home: the user folders of an earlier run, to start again as the same user."""
        self.case = case
        self.owns_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="qv-e2e-")
        self.local = os.path.join(self.home, "Local")
        self.roaming = os.path.join(self.home, "Roaming")
        os.makedirs(self.local, exist_ok=True)
        os.makedirs(self.roaming, exist_ok=True)
        env = dict(os.environ)
        env["FIRESTORE_EMULATOR_HOST"] = "127.0.0.1:%d" % store_port
        args = ["wine", os.path.join(BUILD, "bin", "envrun.exe"),
                "LOCALAPPDATA=" + winpath(self.local), "APPDATA=" + winpath(self.roaming), "--",
                winpath(os.path.join(BUNDLE, "quorvi.exe"))]
        self.log_path = os.path.join(self.home, "launcher-%d.log" % time.monotonic_ns())
        self.log = open(self.log_path, "w")
        self.proc = subprocess.Popen(args, stdout=self.log, stderr=subprocess.STDOUT, cwd=BUNDLE, env=env)
        self.window = None
        self.origin = None

    @property
    def install_dir(self):
        return os.path.join(self.local, "Plimsy")

    def find_window(self, timeout=40):
        end = time.time() + timeout
        while time.time() < end:
            out = xdotool("search", "--name", TITLE, check=False).split()
            if out:
                self.window = out[-1]
                vals = shell_values(xdotool("getwindowgeometry", "--shell", self.window, check=False))
                if vals.get("WIDTH") == "300" and vals.get("HEIGHT") == "195":
                    self.origin = (int(vals["X"]), int(vals["Y"]))
                    return
            if self.proc.poll() is not None:
                break
            time.sleep(0.3)
        self.case.fail("no 300 x 195 window titled %s appeared; log:\n%s" % (TITLE, self.read_log()))

    def pixel(self, x, y):
        gx, gy = self.origin[0] + x, self.origin[1] + y
        out = subprocess.run(["import", "-window", "root", "-crop", "1x1+%d+%d" % (gx, gy), "-depth", "8", "txt:-"],
                             capture_output=True, text=True).stdout
        # "0,0: (255,225,168)  #FFE1A8  srgb(255,225,168)"
        hexpart = [w for w in out.split() if w.startswith("#")]
        if not hexpart:
            return None
        h = hexpart[-1][1:7]
        return (int(h[0:2], 16), int(h[2:4], 16), int(h[4:6], 16))

    def wait_button(self, colour, timeout=40):
        end = time.time() + timeout
        seen = None
        while time.time() < end:
            seen = self.pixel(*BUTTON_PROBE)
            if seen and all(abs(a - b) <= 6 for a, b in zip(seen, colour)):
                return
            time.sleep(0.3)
        self.screenshot("timeout")
        self.case.fail("main button never turned %s (last %s); log:\n%s" % (colour, seen, self.read_log()))

    def differing_pixels(self, golden):
        """How many pixels of the card on screen differ from a golden picture of the
        offscreen render, laid on the black Xvfb desktop the way the window shows it."""
        shot = os.path.join(self.home, "card.png")
        subprocess.run(["import", "-window", "root", "-crop", "300x195+%d+%d" % self.origin, "+repage", shot],
                       check=True, capture_output=True)
        flat = os.path.join(self.home, "golden-on-black.png")
        subprocess.run(["convert", golden, "-background", "black", "-flatten", flat], check=True, capture_output=True)
        out = subprocess.run(["compare", "-metric", "AE", "-fuzz", "4%", shot, flat, "null:"],
                             capture_output=True, text=True)
        return int(float(out.stderr.split()[0]))

    def click(self, x, y):
        move_pointer(self.origin[0] + x, self.origin[1] + y)
        time.sleep(0.1)
        xdotool("click", "1")

    def position(self):
        vals = shell_values(xdotool("getwindowgeometry", "--shell", self.window))
        return int(vals["X"]), int(vals["Y"])

    def drag(self, x, y, moves):
        """Presses at (x, y) on the card, moves the pointer by each (dx, dy) in turn
        (relative to the press) and releases. Returns the window's position once it has
        settled, and updates the card's origin to it."""
        start = (self.origin[0] + x, self.origin[1] + y)
        move_pointer(*start)
        time.sleep(0.1)
        xdotool("mousedown", "1")
        for dx, dy in moves:
            time.sleep(0.2)
            move_pointer(start[0] + dx, start[1] + dy)
        time.sleep(0.2)
        xdotool("mouseup", "1")
        # Settled: the same position twice in a row, half a second apart.
        end = time.time() + 10
        last = self.position()
        while time.time() < end:
            time.sleep(0.5)
            now = self.position()
            if now == last:
                break
            last = now
        self.origin = last
        return last

    def screenshot(self, name):
        os.makedirs(SHOTS, exist_ok=True)
        path = os.path.join(SHOTS, "%s-%s.png" % (self.case.id().split(".")[-1], name))
        subprocess.run(["import", "-window", "root", path], capture_output=True)
        return path

    def wait_exit(self, timeout=30):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def read_log(self):
        self.log.flush()
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            try:
                wine_quietly("taskkill", "/F", "/IM", "quorvi.exe")
            except subprocess.CalledProcessError:
                pass
            self.proc.wait(10)
        self.log.close()
        if self.owns_home:
            shutil.rmtree(self.home, ignore_errors=True)


class LauncherEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.servers = Servers()

    def setUp(self):
        kill_companions()
        self.launchers = []

    def tearDown(self):
        for launcher in self.launchers:
            launcher.close()
        kill_companions()

    def start(self, home=None):
        launcher = Launcher(self, self.servers.store_port, home)
        self.launchers.append(launcher)
        launcher.find_window()
        return launcher

    def test_install_from_nothing_then_start_companion(self):
        url = self.servers.publish_package("e2e-install.zip", {"app/plimsy.exe": companion_bytes(),
                                                               "app/readme.txt": b"hello"})
        self.servers.set_document({"latest_version": "1.2.0", "download_url_win": url})
        launcher = self.start()
        launcher.wait_button(YELLOW)          # "차루네 설치하기"
        # The window shows what the offscreen renderer draws for this phase.
        golden = os.path.join(os.path.dirname(__file__), "..", "..", "app", "tests", "goldens", "install_offered@1x.png")
        self.assertLess(launcher.differing_pixels(golden), 300)  # of 58,500
        launcher.click(*MAIN_BUTTON)
        launcher.wait_button(ACCENT, timeout=60)   # installed: "차루네 실행하기"
        launcher.screenshot("installed")
        exe = os.path.join(launcher.install_dir, "app", "plimsy.exe")
        self.assertTrue(os.path.isfile(exe))
        with open(os.path.join(launcher.install_dir, "app", "readme.txt"), "rb") as f:
            self.assertEqual(f.read(), b"hello")
        self.assertFalse(os.path.exists(launcher.install_dir + "_new"))
        prefs = [os.path.join(r, f) for r, _, fs in os.walk(launcher.roaming) for f in fs]
        self.assertTrue(any("1.2.0" in read_text(p) for p in prefs), prefs)

        launcher.click(*MAIN_BUTTON)          # start the companion
        self.assertEqual(launcher.wait_exit(20), 0)
        self.assertTrue(wine_processes("plimsy.exe"), "the companion should keep running")
        with open(os.path.join(launcher.install_dir, "app", "plimsy-cwd.txt"), encoding="utf-8") as f:
            self.assertTrue(f.read().strip().lower().endswith("plimsy\\app"))

    def test_update_offered_and_completed(self):
        old = self.servers.publish_package("e2e-old.zip", {"plimsy.exe": companion_bytes(), "old.txt": b"1"})
        new = self.servers.publish_package("e2e-new.zip", {"plimsy.exe": companion_bytes(), "new.txt": b"2"})
        self.servers.set_document({"latest_version": "1.0.0", "download_url_win": old})
        first = self.start()
        first.wait_button(YELLOW)
        first.click(*MAIN_BUTTON)
        first.wait_button(ACCENT, timeout=60)
        first.click(*CLOSE_DISC)
        self.assertEqual(first.wait_exit(15), 0)

        # The same user starts again; the document now names a newer version.
        self.servers.set_document({"latest_version": "2.0.0", "download_url_win": new})
        second = self.start(home=first.home)
        second.wait_button(YELLOW)            # "v2.0.0 로 업데이트하기"
        second.screenshot("update-offered")
        second.click(*MAIN_BUTTON)
        second.wait_button(ACCENT, timeout=60)
        second.screenshot("updated")
        self.assertTrue(os.path.isfile(os.path.join(second.install_dir, "new.txt")))
        self.assertFalse(os.path.exists(os.path.join(second.install_dir, "old.txt")))

    def test_companion_that_exits_at_once_keeps_launcher_open(self):
        url = self.servers.publish_package("e2e-quick.zip", {"plimsy.exe": companion_bytes(), "exit-at-once": b""})
        self.servers.set_document({"latest_version": "1.0.0", "download_url_win": url})
        launcher = self.start()
        launcher.wait_button(YELLOW)
        launcher.click(*MAIN_BUTTON)
        launcher.wait_button(ACCENT, timeout=60)
        launcher.click(*MAIN_BUTTON)
        time.sleep(4)                          # 1.5 s confirmation plus slack
        self.assertIsNone(launcher.proc.poll(), "the launcher must stay open")
        launcher.screenshot("ended-at-once")
        launcher.click(*CLOSE_DISC)
        self.assertEqual(launcher.wait_exit(15), 0)

    def test_launcher_too_old_opens_the_page(self):
        record = os.path.join(tempfile.mkdtemp(prefix="qv-browser-"), "urls.txt")
        browser = os.path.join(os.path.dirname(record), "browser.sh")
        with open(browser, "w") as f:
            f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n" % record)
        os.chmod(browser, 0o755)
        wine_quietly("reg", "add", "HKCU\\Software\\Wine\\WineBrowser", "/v", "Browsers",
                     "/t", "REG_SZ", "/d", browser, "/f")
        page = "https://example.invalid/new-launcher?from=quorvi"
        self.servers.set_document({"min_launcher_version": "9.0.0", "launcher_download_url": page})
        launcher = self.start()
        launcher.wait_button(YELLOW)          # "새 런처 받으러 가기"
        launcher.click(*MAIN_BUTTON)
        end = time.time() + 20
        while time.time() < end and not os.path.exists(record):
            time.sleep(0.2)
        launcher.screenshot("too-old")
        self.assertTrue(os.path.exists(record), "no address reached the URL handler")
        with open(record) as f:
            self.assertIn(page, f.read())
        self.assertIsNone(launcher.proc.poll(), "the launcher stays open")

    def test_dragging_keeps_the_grabbed_point_under_the_pointer(self):
        url = self.servers.publish_package("e2e-drag.zip", {"plimsy.exe": companion_bytes()})
        self.servers.set_document({"latest_version": "1.0.0", "download_url_win": url})
        launcher = self.start()
        launcher.wait_button(YELLOW)
        # The drag is recognised only after some movement: the window still takes all of it.
        for grabbed in (TITLE_ROW, CLOSE_DISC):
            before = launcher.origin
            after = launcher.drag(*grabbed, moves=[(2, 1), (102, 51)])
            self.assertLessEqual(abs(after[0] - before[0] - 102), 2, (grabbed, before, after))
            self.assertLessEqual(abs(after[1] - before[1] - 51), 2, (grabbed, before, after))
        # A press on the close button that turned into a drag did not close the launcher.
        self.assertIsNone(launcher.proc.poll(), "the launcher must stay open")
        launcher.wait_button(YELLOW)           # the card is drawn where the window went
        launcher.screenshot("dragged")
        launcher.click(*CLOSE_DISC)            # a click without movement still closes it
        self.assertEqual(launcher.wait_exit(15), 0)

    def test_close_during_download(self):
        url = "https://localhost:%d/bytes/400000?chunks=40&pause=500" % self.servers.https_port
        self.servers.set_document({"latest_version": "1.0.0", "download_url_win": url})
        launcher = self.start()
        launcher.wait_button(YELLOW)
        launcher.click(*MAIN_BUTTON)
        time.sleep(2.5)                        # the download is under way
        launcher.screenshot("downloading")
        started = time.time()
        launcher.click(*CLOSE_DISC)
        self.assertEqual(launcher.wait_exit(10), 0)
        self.assertLess(time.time() - started, 8)
        self.assertFalse(os.path.exists(os.path.join(launcher.install_dir, "plimsy.exe")))


if __name__ == "__main__":
    outcome = unittest.main(verbosity=2, exit=False).result
    print("screenshots: " + SHOTS, flush=True)
    sys.exit(0 if outcome.wasSuccessful() else 1)

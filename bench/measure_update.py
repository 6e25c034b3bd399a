#!/usr/bin/env python3
"""Times the update flow through the card the user clicks, side by side with plain tools
on the same package, server and disk; run by bench/update.sh, which builds, makes the Wine
prefix, the Xvfb display, the local servers and the package, and sets the environment.

    measure_update.py RUN_DIR BUNDLE_DIR BIN_DIR PACKAGE URL ROUNDS

Each round (the first one is a warm-up and not counted) runs these by turns, in an order
that moves on by one each round, with a sync and the outputs removed, untimed, before
each of them:
  card         build/bundle/quorvi.exe with empty per-user folders; once the main button
               shows the install offer (yellow), a click on it and, polled from Linux
               every 2 ms: the package file Plimsy_download.zip appears (before the
               download: the launcher ends the companion with taskkill, pauses 800 ms and
               asks for the package), it reaches the package's size (download), the main
               button turns the accent colour of the installed state (install); when the
               install folder received the companion is noted too, and so is the moment
               the local server accepted the card's connection for the package (the end
               of the launcher's own steps before the download: taskkill and its pause)
  curl         curl downloads the same address to a file
  winhttp      bench/winhttp_read.cpp under the same Wine prefix: synchronous WinHTTP,
               WinHttpReadData into one 1 MiB buffer, each read written to a file at once
               as the launcher stores the package; its body time (headers received to last
               byte written) is set against the card's download phase, which likewise
               starts once the headers are in and the package file is created
  unzip+sync   Info-ZIP unzip of the package, then sync of that file system
  unzip+fsync  Info-ZIP unzip, then an fsync of every file it wrote (the launcher flushes
               every file it installs)
  curl+unzip+sync  the three in a row
Wine's taskkill is timed once (started from Linux, as the launcher starts it from Windows)
for the before-download phase.

Also, for the card, at the phase boundaries:
  UI thread CPU  utime + stime of the launcher's UI thread. wWinMain creates the window
                 and runs the message loop on the process's main thread, and Wine runs a
                 Windows process's main thread on the process's first Linux thread, so the
                 UI thread is the task whose id equals the process id
                 (/proc/<pid>/task/<pid>/stat). The other threads' CPU is printed beside.
  frames         lines of the frame log (QV_FRAME_LOG, one line per presented frame),
                 "n/a" when the engine writes none
  peak WS        VmHWM of the launcher's process
and the load average with every round.
"""
import ctypes
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from measure_startup import CLK_TCK, cpu_ticks, prefix_processes, visible_window, vm_hwm_kib, winpath  # noqa: E402

TITLE = "누비온 런처"
MAIN_BUTTON = (150, 158)
BUTTON_PROBE = (40, 146)  # inside the main button, clear of its icon and label
YELLOW = (0xFF, 0xE1, 0xA8)  # enabled and highlighted: install offered
ACCENT = (0xFF, 0xB4, 0xA2)  # enabled, not highlighted: installed, start offered
POLL = 0.002
TIMEOUT = 180.0
CORES = os.cpu_count() or 1


class Screen:
    """Pixels and clicks through Xlib and XTest directly: a pixel read costs a round trip
    to the X server instead of an ImageMagick start, so polling it does not load the
    machine that is being measured."""

    def __init__(self):
        x = ctypes.CDLL("libX11.so.6")
        t = ctypes.CDLL("libXtst.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.c_void_p
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XGetPixel.restype = ctypes.c_ulong
        x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        t.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
        t.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.x, self.t = x, t
        self.dpy = x.XOpenDisplay(None)
        if not self.dpy:
            raise RuntimeError("cannot open the X display %s" % os.environ.get("DISPLAY"))
        self.root = x.XDefaultRootWindow(self.dpy)

    def pixel(self, gx, gy):
        image = self.x.XGetImage(self.dpy, self.root, gx, gy, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return None
        value = self.x.XGetPixel(image, 0, 0)
        self.x.XDestroyImage(image)
        return (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF

    def move(self, gx, gy):
        self.t.XTestFakeMotionEvent(self.dpy, -1, gx, gy, 0)
        self.x.XSync(self.dpy, 0)

    def click(self):
        self.t.XTestFakeButtonEvent(self.dpy, 1, 1, 0)
        self.t.XTestFakeButtonEvent(self.dpy, 1, 0, 0)
        self.x.XSync(self.dpy, 0)


def near(seen, colour):
    return seen is not None and all(abs(a - b) <= 6 for a, b in zip(seen, colour))


def task_ticks(pid):
    """{task id: (name, utime + stime)} of every thread of the process."""
    found = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                name = f.read().strip()
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            found[int(tid)] = (name, int(fields[11]) + int(fields[12]))
        except OSError:
            pass
    return found


def line_count(path):
    try:
        with open(path, "rb") as f:
            return f.read().count(b"\n")
    except FileNotFoundError:
        return None


def timed(*commands):
    t0 = time.monotonic()
    for cmd in commands:
        subprocess.run(cmd, check=True, stdin=subprocess.DEVNULL)
    return time.monotonic() - t0


def fsync_tree(folder):
    for root, _, files in os.walk(folder):
        for name in files:
            fd = os.open(os.path.join(root, name), os.O_RDONLY)
            try:
                os.fsync(fd)
            finally:
                os.close(fd)


class Bench:
    def __init__(self, run, bundle, bin_dir, package, url):
        self.run, self.bundle, self.bin, self.package, self.url = run, bundle, bin_dir, package, url
        self.size = os.path.getsize(package)
        self.out = os.path.join(run, "out")
        self.home = os.path.join(run, "home")
        self.ca = os.path.join(run, "testca", "ca.pem")
        self.screen = Screen()
        entries = subprocess.run(["unzip", "-Z1", package], capture_output=True, text=True, check=True).stdout.split()
        self.companion = next(e for e in entries if e.lower().endswith("plimsy.exe"))
        self.round = 0

    def clean(self):
        """Before each measurement, untimed: no output of an earlier one on disk and no
        dirty page of it left for this one's sync to write."""
        shutil.rmtree(self.out, ignore_errors=True)
        shutil.rmtree(self.home, ignore_errors=True)
        os.makedirs(self.out)
        os.sync()

    # --- the references -------------------------------------------------------------

    def curl(self):
        return {"s": timed(self.curl_cmd())}

    def curl_cmd(self):
        return ["curl", "-sS", "--fail", "--cacert", self.ca, "-o", os.path.join(self.out, "curl.zip"), self.url]

    def winhttp(self):
        report = os.path.join(self.run, "winhttp_read.txt")
        target = os.path.join(self.out, "winhttp.zip")
        with open(report, "w") as f:
            # Output to a file: a Wine helper process may keep a captured pipe open.
            subprocess.run(["wine", os.path.join(self.bin, "winhttp_read.exe"), self.url, winpath(target)],
                           stdin=subprocess.DEVNULL, stdout=f, stderr=subprocess.STDOUT, check=True, timeout=TIMEOUT)
        values = dict(line.strip().split("=", 1) for line in open(report) if "=" in line)
        if int(values["bytes"]) != self.size or os.path.getsize(target) != self.size:
            raise RuntimeError("winhttp_read got %s bytes of %d" % (values["bytes"], self.size))
        return {"s": float(values["body_s"]), "headers": float(values["headers_s"]), "total": float(values["total_s"])}

    def unzip_cmd(self, archive):
        return ["unzip", "-q", archive, "-d", os.path.join(self.out, "tree")]

    def unzip_sync(self):
        return {"s": timed(self.unzip_cmd(self.package), ["sync", "-f", self.out])}

    def unzip_fsync(self):
        t0 = time.monotonic()
        subprocess.run(self.unzip_cmd(self.package), check=True)
        fsync_tree(os.path.join(self.out, "tree"))
        return {"s": time.monotonic() - t0}

    def curl_unzip_sync(self):
        return {"s": timed(self.curl_cmd(), self.unzip_cmd(os.path.join(self.out, "curl.zip")),
                           ["sync", "-f", self.out])}

    # --- the card -------------------------------------------------------------------

    def card(self):
        local, roaming = os.path.join(self.home, "Local"), os.path.join(self.home, "Roaming")
        os.makedirs(local)
        os.makedirs(roaming)
        frames = os.path.join(self.out, "frames.log")
        log = open(os.path.join(self.run, "launcher-%d.log" % self.round), "w")
        cmd = ["wine", os.path.join(self.bin, "envrun.exe"), "LOCALAPPDATA=" + winpath(local),
               "APPDATA=" + winpath(roaming), "QV_FRAME_LOG=" + winpath(frames), "--",
               winpath(os.path.join(self.bundle, "quorvi.exe"))]
        proc = subprocess.Popen(cmd, cwd=self.bundle, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        try:
            return self.drive_card(proc, local, frames, log.name)
        finally:
            proc.kill()
            proc.wait()
            for pid in prefix_processes("quorvi.exe"):
                try:
                    os.kill(pid, 9)
                except OSError:
                    pass
            log.close()

    def drive_card(self, proc, local, frames, log_path):
        def fail(why):
            raise RuntimeError("%s; launcher log %s:\n%s" % (why, log_path, open(log_path, errors="replace").read()))

        end = time.monotonic() + TIMEOUT
        origin = None
        while origin is None or not near(self.screen.pixel(origin[0] + BUTTON_PROBE[0], origin[1] + BUTTON_PROBE[1]),
                                         YELLOW):
            if time.monotonic() > end or proc.poll() is not None:
                fail("the card never offered the install")
            origin = origin or visible_window(TITLE)
            time.sleep(0.05)
        ids = prefix_processes("quorvi.exe")
        if len(ids) != 1:
            fail("expected one quorvi.exe process, found %s" % ids)
        pid = ids[0]
        probe = (origin[0] + BUTTON_PROBE[0], origin[1] + BUTTON_PROBE[1])
        download = os.path.join(local, "Plimsy_download.zip")
        placed = os.path.join(local, "Plimsy", *self.companion.split("/"))

        marks = {}

        def mark(name):
            t = time.monotonic()
            tasks = task_ticks(pid)
            # The process's own figure also counts the threads that ended meanwhile.
            marks[name] = {"t": t, "ui": tasks[pid][1], "process": cpu_ticks(pid), "tasks": tasks,
                           "frames": line_count(frames)}

        self.screen.move(origin[0] + MAIN_BUTTON[0], origin[1] + MAIN_BUTTON[1])
        time.sleep(0.1)
        mark("click")
        self.screen.click()
        # The button is polled every 50 ms until the download is whole (to see a failure
        # that offers the install again) and every poll afterwards.
        next_look = 0.0
        end = time.monotonic() + TIMEOUT
        while "done" not in marks:
            now = time.monotonic()
            if now > end:
                fail("no installed state within %d s (reached: %s)" % (TIMEOUT, ", ".join(marks)))
            if now >= next_look and "업데이트 실패" in open(log_path, encoding="utf-8", errors="replace").read():
                fail("the update failed")
            if "file" not in marks and os.path.exists(download):
                mark("file")
            if "file" in marks and "full" not in marks:
                try:
                    if os.path.getsize(download) >= self.size:
                        mark("full")
                except FileNotFoundError:
                    pass
            if "full" in marks and "placed" not in marks and os.path.exists(placed):
                marks["placed"] = {"t": time.monotonic()}
            if "full" in marks or now >= next_look:
                seen = self.screen.pixel(*probe)
                if "full" in marks and near(seen, ACCENT):
                    mark("done")
                    break
                if "file" in marks and near(seen, YELLOW):
                    fail("the update failed (the install is offered again)")
                next_look = now + 0.05
            time.sleep(POLL)
        if "full" not in marks or "placed" not in marks:
            fail("the installed state showed before every phase was seen (%s)" % ", ".join(marks))
        connected = [t for t in arrival_times() if t > marks["click"]["t"]]
        if not connected:
            fail("the server saw no connection for the package")
        r = {
            "before": marks["file"]["t"] - marks["click"]["t"],
            "connect": connected[0] - marks["click"]["t"],
            "download": marks["full"]["t"] - marks["file"]["t"],
            "install": marks["done"]["t"] - marks["full"]["t"],
            "placed": marks["placed"]["t"] - marks["full"]["t"],
            "s": marks["done"]["t"] - marks["click"]["t"],
            "peak": vm_hwm_kib(pid) / 1024,
            "ui_cpu": (marks["full"]["ui"] - marks["file"]["ui"]) / CLK_TCK,
            "process_cpu": (marks["full"]["process"] - marks["file"]["process"]) / CLK_TCK,
        }
        before, after = marks["file"]["tasks"], marks["full"]["tasks"]
        r["threads"] = sorted(((after[t][1] - before.get(t, ("", 0))[1]) / CLK_TCK, t, after[t][0])
                              for t in after if t != pid)[::-1]
        r["ui_thread"] = "%d %s" % (pid, after[pid][0])
        f0, f1 = marks["file"]["frames"], marks["full"]["frames"]
        r["frames"] = None if f1 is None else f1 - (f0 or 0)
        r["fps"] = None if r["frames"] is None else r["frames"] / r["download"]
        return r


def arrival_times():
    """When the local HTTPS server accepted each connection (QV_HTTPS_ARRIVALS, written by
    the server on the same monotonic clock as time.monotonic() here)."""
    try:
        return [float(line) for line in open(os.environ["QV_HTTPS_ARRIVALS"]) if line.strip()]
    except (KeyError, FileNotFoundError):
        return []


def load_line():
    one, five, fifteen = os.getloadavg()
    warn = "   WARNING: load above 1 per core, figures are not those of a quiet machine" if one > CORES else ""
    return "load average %.2f %.2f %.2f on %d cores%s" % (one, five, fifteen, CORES, warn)


def stats(values):
    return statistics.median(values), min(values), max(values)


def main():
    run, bundle, bin_dir, package, url, rounds = sys.argv[1:7]
    rounds = int(rounds)
    if rounds < 1:
        sys.exit("measure_update.py: at least one counted round is needed")
    bench = Bench(run, bundle, bin_dir, package, url)
    names = ["card", "curl", "winhttp", "unzip_sync", "unzip_fsync", "curl_unzip_sync"]
    methods = {"card": bench.card, "curl": bench.curl, "winhttp": bench.winhttp, "unzip_sync": bench.unzip_sync,
               "unzip_fsync": bench.unzip_fsync, "curl_unzip_sync": bench.curl_unzip_sync}
    results = {n: [] for n in names}
    loads = []

    bench.clean()
    t0 = time.monotonic()
    subprocess.run(["wine", "taskkill", "/F", "/IM", "plimsy.exe"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)  # nothing to end, as in every round
    taskkill = time.monotonic() - t0
    print("Wine's taskkill (once): %.3f s, + 800 ms pause = %.3f s" % (taskkill, taskkill + 0.8))
    print(load_line(), flush=True)

    for i in range(rounds + 1):
        bench.round = i
        order = names[i % len(names):] + names[:i % len(names)]
        row = {}
        for name in order:
            bench.clean()
            row[name] = methods[name]()
        loads.append(os.getloadavg()[0])
        c = row["card"]
        frames = "n/a" if c["frames"] is None else "%d (%.1f/s)" % (c["frames"], c["fps"])
        print("%s %d: card %.2f s = before %.2f (connects at %.2f) + download %.2f + install %.2f (companion in place at +%.2f); "
              "UI thread %.2f s CPU in the download (process %.2f s), frames %s, peak WS %.1f MiB"
              % ("warm-up" if i == 0 else "round", i, c["s"], c["before"], c["connect"], c["download"], c["install"], c["placed"],
                 c["ui_cpu"], c["process_cpu"], frames, c["peak"]))
        print("  curl %.2f s | winhttp body %.2f s (headers %.2f) | unzip+sync %.2f s | unzip+fsync %.2f s | "
              "curl+unzip+sync %.2f s | %s"
              % (row["curl"]["s"], row["winhttp"]["s"], row["winhttp"]["headers"], row["unzip_sync"]["s"],
                 row["unzip_fsync"]["s"], row["curl_unzip_sync"]["s"], load_line()), flush=True)
        if i > 0:
            for name in names:
                results[name].append(row[name])
    last = results["card"][-1]
    print("  CPU of the launcher's threads in the download (last round): UI thread %s %.2f s; others: %s"
          % (last["ui_thread"], last["ui_cpu"],
             ", ".join("%d %s %.2f s" % (tid, comm, s) for s, tid, comm in last["threads"][:6])))

    def figure(name, key="s"):
        return stats([r[key] for r in results[name]])

    print()
    print("%d rounds (after one warm-up), package %.1f MB: median (min - max)" % (rounds, bench.size / 1e6))
    rows = [
        ("card: click -> installed", figure("card")),
        ("  before the download", figure("card", "before")),
        ("    until it connects for the package", figure("card", "connect")),
        ("  download", figure("card", "download")),
        ("  install", figure("card", "install")),
        ("curl download", figure("curl")),
        ("WinHTTP 1 MiB reads to a file (body)", figure("winhttp")),
        ("unzip + sync", figure("unzip_sync")),
        ("unzip + fsync of every file", figure("unzip_fsync")),
        ("curl + unzip + sync", figure("curl_unzip_sync")),
    ]
    for label, (m, lo, hi) in rows:
        print("  %-38s %7.2f s  (%.2f - %.2f)" % (label, m, lo, hi))
    med = {n: figure(n)[0] for n in names}
    print("ratios of the medians:")
    print("  card download / WinHTTP read          %6.2f" % (figure("card", "download")[0] / med["winhttp"]))
    print("  card install / unzip + fsync          %6.2f" % (figure("card", "install")[0] / med["unzip_fsync"]))
    print("  card click->connect / taskkill+0.8 s  %6.2f   (%.2f s against %.2f s; then the request to the headers: "
          "card %.2f s, bare WinHTTP %.2f s)"
          % (figure("card", "connect")[0] / (taskkill + 0.8), figure("card", "connect")[0], taskkill + 0.8,
             figure("card", "before")[0] - figure("card", "connect")[0], figure("winhttp", "headers")[0]))
    print("  card click->installed / curl+unzip+sync %4.2f" % (med["card"] / med["curl_unzip_sync"]))
    m, lo, hi = figure("card", "peak")
    print("launcher peak working set (VmHWM)      %7.1f MiB (%.1f - %.1f)" % (m, lo, hi))
    m, lo, hi = figure("card", "ui_cpu")
    print("UI thread CPU during the download      %7.2f s   (%.2f - %.2f); whole process %.2f s"
          % (m, lo, hi, figure("card", "process_cpu")[0]))
    if any(r["frames"] is None for r in results["card"]):
        print("frames presented during the download     n/a (no frame log written)")
    else:
        m, lo, hi = figure("card", "frames")
        print("frames presented during the download  %7d     (%d - %d), %.1f per second"
              % (m, lo, hi, figure("card", "fps")[0]))
    print("load average (1 min) over the rounds: %.2f - %.2f; at the end: %s" % (min(loads), max(loads), load_line()))


if __name__ == "__main__":
    main()

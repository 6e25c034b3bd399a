#!/usr/bin/env python3
"""Measures start-up, idle CPU and peak memory of the shipped launcher against a minimal
MinGW program that shows one layered window; run by bench/startup.sh, which sets up Wine,
Xvfb, the local document store and the environment.

    measure_startup.py BUNDLE_DIR MINIMAL_EXE RUNS IDLE_SECONDS

The two programs start by turns, RUNS times each. For every start it records:
  visible   start -> the window is mapped and most of its pixels are drawn
  final     start -> the window's picture last changed (it then stays the same for 3 s)
  idle CPU  CPU time over IDLE_SECONDS after the final state, of the program alone and
            of the processes of the Wine prefix that appeared after its start (Wine detaches
            the processes a program starts from it, so they are found by their prefix;
            sampled from /proc every 50 ms: a process that lives shorter than that is
            missed, so the children's figure is a lower bound)
  peak WS   VmHWM of the program's process (its peak resident set, Wine's working set)
and prints the medians and the launcher's ratios to the minimal program.
"""
import hashlib
import os
import statistics
import subprocess
import sys
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")
PREFIX = os.environ["WINEPREFIX"]
STABLE_SECONDS = 3.0
TIMEOUT = 90.0


def winpath(path):
    return "Z:" + path.replace("/", "\\")


def prefix_processes(image):
    """Linux ids of this Wine prefix's processes that run `image`."""
    found = []
    for pid in sorted(prefix_pids()):
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                cmd = f.read().split(b"\0")[0].decode(errors="replace")
        except OSError:
            continue
        if cmd.lower().replace("/", "\\").endswith("\\" + image.lower()):
            found.append(pid)
    return found


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def prefix_pids():
    """Every process of this Wine prefix (the environment names the prefix)."""
    found = set()
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if ("WINEPREFIX=" + PREFIX).encode() in f.read().split(b"\0"):
                        found.add(int(pid))
            except OSError:
                pass
    return found


def vm_hwm_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def visible_window(title):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                         capture_output=True, text=True).stdout.split()
    for wid in reversed(out):
        geo = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid],
                             capture_output=True, text=True).stdout
        vals = dict(line.split("=", 1) for line in geo.split() if "=" in line)
        if vals.get("WIDTH") == "300" and vals.get("HEIGHT") == "195":
            return int(vals["X"]), int(vals["Y"])
    return None


def capture(origin):
    """The window's 300 x 195 pixels as raw RGB."""
    return subprocess.run(["import", "-window", "root", "-crop", "300x195+%d+%d" % origin, "+repage",
                           "-depth", "8", "rgb:-"], capture_output=True).stdout


def drawn(pixels):
    # Xvfb's root is black: the card is up once most of its area is not.
    dark = sum(1 for i in range(0, len(pixels), 3 * 7) if pixels[i] + pixels[i + 1] + pixels[i + 2] < 24)
    return len(pixels) == 300 * 195 * 3 and dark < len(pixels) / (3 * 7) / 4


def one_start(cmd, cwd, image, title, idle_seconds):
    before = prefix_pids()
    t0 = time.monotonic()
    proc = subprocess.Popen(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        pid = None
        origin = None
        visible = None
        while time.monotonic() - t0 < TIMEOUT:
            if pid is None:
                ids = prefix_processes(image)
                pid = ids[0] if ids else None
            origin = origin or visible_window(title)
            if origin:
                pixels = capture(origin)
                if drawn(pixels):
                    visible = time.monotonic() - t0
                    break
            if proc.poll() is not None:
                raise RuntimeError("%s ended early" % image)
            time.sleep(0.02)
        if visible is None:
            raise RuntimeError("%s never showed its window" % image)
        last, last_change, final = hashlib.sha1(pixels).digest(), time.monotonic(), visible
        while time.monotonic() - last_change < STABLE_SECONDS and time.monotonic() - t0 < TIMEOUT:
            now = time.monotonic()
            h = hashlib.sha1(capture(origin)).digest()
            if h != last:
                last, last_change, final = h, now, now - t0
            time.sleep(0.05)
        while pid is None:
            ids = prefix_processes(image)
            pid = ids[0] if ids else None
        # Idle: CPU of the program and of every process started since (but the launching
        # helpers, which only wait for the program).
        helpers = {pid, proc.pid} | set(prefix_processes("envrun.exe"))

        def children():
            return prefix_pids() - before - helpers

        own0 = cpu_ticks(pid)
        seen = {}
        for child in children():
            try:
                seen[child] = (cpu_ticks(child), cpu_ticks(child))
            except OSError:
                pass
        end = time.monotonic() + idle_seconds
        while time.monotonic() < end:
            for child in children():
                try:
                    ticks = cpu_ticks(child)
                except OSError:
                    continue
                first = seen.get(child, (0, 0))[0]
                seen[child] = (first, ticks)
            time.sleep(0.05)
        own = (cpu_ticks(pid) - own0) / CLK_TCK / idle_seconds * 100
        children = sum(b - a for a, b in seen.values()) / CLK_TCK / idle_seconds * 100
        peak = vm_hwm_kib(pid) / 1024
        return {"visible": visible, "final": final, "cpu": own, "cpu_children": children, "peak": peak,
                "children": len(seen)}
    finally:
        proc.kill()
        proc.wait()
        for pid in prefix_processes(image):  # the Windows process, when Wine's loader was a separate one
            try:
                os.kill(pid, 9)
            except OSError:
                pass


def main():
    bundle, minimal, runs, idle = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
    env_runner = os.path.join(os.path.dirname(minimal), "envrun.exe")
    home = os.path.join(os.path.dirname(bundle), "bench-home")
    # Both start through the same runner, which gives each start empty per-user folders:
    # the runner's own process start then weighs on both figures alike.
    runner = ["wine", env_runner, "LOCALAPPDATA=" + winpath(home + "/Local"),
              "APPDATA=" + winpath(home + "/Roaming"), "--"]
    programs = {
        # The launcher as a new user sees it: no companion installed, an install offered.
        "quorvi": (runner + [winpath(bundle + "/quorvi.exe")], bundle, "quorvi.exe", "누비온 런처"),
        "minimal": (runner + [winpath(minimal)], os.path.dirname(minimal), "minimal_window.exe",
                    "qv minimal window"),
    }
    results = {name: [] for name in programs}
    for i in range(runs):
        for name, (cmd, cwd, image, title) in programs.items():
            subprocess.run(["rm", "-rf", home])
            os.makedirs(home + "/Local")
            os.makedirs(home + "/Roaming")
            r = one_start(cmd, cwd, image, title, idle)
            results[name].append(r)
            print("run %d %-8s visible %.2f s  final %.2f s  idle CPU %.2f %% (+ %.2f %% in %d children)  "
                  "peak WS %.1f MiB" % (i + 1, name, r["visible"], r["final"], r["cpu"], r["cpu_children"],
                                         r["children"], r["peak"]), flush=True)

    def med(name, key):
        return statistics.median(r[key] for r in results[name])

    print()
    print("medians over %d starts each        quorvi    minimal   ratio" % runs)
    rows = [("start -> card visible (s)", "visible"), ("start -> final state (s)", "final"),
            ("idle CPU, program (%%, %g s)" % idle, "cpu"), ("idle CPU, its children (%)", "cpu_children"),
            ("peak working set (MiB)", "peak")]
    for label, key in rows:
        q, m = med("quorvi", key), med("minimal", key)
        ratio = "%.2f" % (q / m) if m > 0 else "-"
        print("%-32s %8.2f  %8.2f  %6s" % (label, q, m, ratio))
    size = 0
    for root, _, files in os.walk(bundle):
        size += sum(os.path.getsize(os.path.join(root, f)) for f in files)
    print("%-32s %8.2f MB (%d bytes)" % ("build/bundle folder size", size / 1e6, size))


if __name__ == "__main__":
    main()

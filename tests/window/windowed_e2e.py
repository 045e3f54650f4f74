#!/usr/bin/env python3
"""The windowed installer and uninstaller of the host build, driven as a user would:
real pointer clicks (xdotool) on the controls of the page in the real window, on a
fresh stand-in machine. Needs an X display (run under xvfb-run -a).

  windowed_e2e.py PROGRAM OUT_DIR CLOSE_REQUEST

Screenshots of every screen land in OUT_DIR. CLOSE_REQUEST is the program that sends a
window the close request of a window manager (WM_DELETE_WINDOW, as Alt+F4 or the
taskbar's close) and tells whether the window stayed. The script is the parent of every process
it starts, and the subreaper of their children, so the exit code of the relocated
uninstaller (a grandchild) is seen too.
"""
import ctypes
import fcntl
import os
import subprocess
import sys
import time
from pathlib import Path

PAGE_W, PAGE_H = 1120, 720

# Centres of the controls in the page (CSS pixels = window pixels), as laid out by the
# page's fixed sizes with the machine's fonts.
INSTALL_BUTTON = (560, 521)
FINISH_BUTTON = (560, 505)
UNINSTALL_BUTTON = (560, 440)
CLOSE_BUTTON = (560, 489)
CLOSE_GLYPH = (1096, 19)
BROWSE_LINK = (668, 397)

PRODUCT = "Korvalen Connect"
UNINSTALL_KEY = "registry/HKLM/Software/Microsoft/Windows/CurrentVersion/Uninstall/KorvalenConnect"
USER_SID = "S-1-5-21-1000-1000-1000-1001"
RUN_VALUES = f"registry/HKU/{USER_SID}/Software/Microsoft/Windows/CurrentVersion/Run/#values"

# Every wait is for a condition; its limit only says when to give up. A loaded 2-core
# machine can take minutes to paint a window, so each limit is stretched this much.
SLACK = 4

failures = []
passes = []
CLOSE_REQUEST = None
LOG = None


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what, flush=True)
    (passes if ok else failures).append(what)
    return ok


def become_subreaper():
    PR_SET_CHILD_SUBREAPER = 36
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


class Reaper:
    """Collects the exit status of every descendant that ends."""

    def __init__(self):
        self.status = {}

    def poll(self):
        while True:
            try:
                pid, st = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                return
            if pid == 0:
                return
            self.status[pid] = os.waitstatus_to_exitcode(st)

    def wait(self, pid, timeout):
        end = time.monotonic() + timeout * SLACK
        while time.monotonic() < end:
            self.poll()
            if pid in self.status:
                return self.status[pid]
            time.sleep(0.05)
        return None


reaper = Reaper()


# --- the screen -------------------------------------------------------------------

def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout


def find_window(pid, timeout=30):
    """The main window of process pid: (id, x, y) once it is mapped at the page's size."""
    end = time.monotonic() + timeout * SLACK
    while time.monotonic() < end:
        for wid in xdotool("search", "--onlyvisible", "--pid", str(pid), "--name", PRODUCT).split():
            geo = dict(
                line.split("=", 1)
                for line in xdotool("getwindowgeometry", "--shell", wid).split()
                if "=" in line
            )
            if int(geo.get("WIDTH", 0)) == PAGE_W and int(geo.get("HEIGHT", 0)) == PAGE_H:
                return wid, int(geo["X"]), int(geo["Y"])
        reaper.poll()
        if pid in reaper.status:
            return None
        time.sleep(0.1)
    return None


class Window:
    def __init__(self, wid, x, y):
        self.wid, self.x, self.y = wid, x, y

    def grab(self):
        """The window's pixels, RGB rows of the page's size."""
        raw = subprocess.run(
            ["import", "-window", "root", "-crop", f"{PAGE_W}x{PAGE_H}+{self.x}+{self.y}",
             "-depth", "8", "rgb:-"],
            capture_output=True, check=True).stdout
        return raw

    @staticmethod
    def pixel(raw, x, y):
        i = (y * PAGE_W + x) * 3
        return raw[i], raw[i + 1], raw[i + 2]

    def save(self, path):
        subprocess.run(["import", "-window", "root", "-crop",
                        f"{PAGE_W}x{PAGE_H}+{self.x}+{self.y}", "+repage", str(path)], check=True)

    def click(self, at):
        # Above any folder picker: without a window manager nothing else raises it.
        xdotool("windowraise", self.wid)
        x, y = self.x + at[0], self.y + at[1]
        xdotool("mousemove", "--sync", str(x), str(y))
        time.sleep(0.1)
        xdotool("click", "1")


# What tells the screens apart, sampled from the window's pixels.
def primary_button_at(raw, centre):
    """The accent gradient's violet left end of a 320-wide button centred there."""
    r, g, b = Window.pixel(raw, centre[0] - 140, centre[1])
    return b > 200 and g < 110 and r > 80


def backdrop(raw):
    """The page's dark violet backdrop, not the empty window's white or black."""
    r, g, b = Window.pixel(raw, 200, 150)
    return b > r > g and 20 < b < 140


def done_badge(raw):
    """The green badge of the done screen, somewhere in the centre column."""
    for y in range(300, 420, 2):
        r, g, b = Window.pixel(raw, 545, y)
        if g > r + 25 and g > b + 10:
            return True
    return False


def close_glyph(raw):
    x0, y0 = CLOSE_GLYPH
    return any(
        sum(Window.pixel(raw, x, y)) > 200
        for x in range(x0 - 6, x0 + 7) for y in range(y0 - 6, y0 + 7)
    )


def progress_track(raw):
    """The progress bar's empty track: a run of the track colour right of the fill."""
    track = (0x26, 0x1A, 0x4C)
    for y in range(300, 440):
        if all(all(abs(a - b) < 14 for a, b in zip(Window.pixel(raw, x, y), track))
               for x in range(640, 717, 4)):
            return True
    return False


def failure_text(raw):
    """The rejection text under the bar, in its pink."""
    pink = (0xFF, 0x9A, 0xA6)
    return any(all(abs(a - b) < 30 for a, b in zip(Window.pixel(raw, x, y), pink))
               for y in range(360, 470) for x in range(400, 720, 2))


def progress_screen(raw):
    return progress_track(raw) and not close_glyph(raw)


def wait_screen(win, test, timeout):
    end = time.monotonic() + timeout * SLACK
    while time.monotonic() < end:
        raw = win.grab()
        if test(raw):
            return raw
        time.sleep(0.1)
    return None


def pickers(pid, main_wid):
    """The visible windows of process pid other than its main window: folder pickers."""
    return [w for w in xdotool("search", "--onlyvisible", "--pid", str(pid)).split()
            if w != main_wid and xdotool("getwindowname", w).strip()]


def wait_pickers(pid, main_wid, timeout=30):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        found = pickers(pid, main_wid)
        if found:
            return found
        time.sleep(0.1)
    return []


def close_request(wid):
    """Sends the window manager's close request; "kept" or "closed" once it is handled."""
    r = subprocess.run([CLOSE_REQUEST, str(wid)], capture_output=True, text=True, timeout=60)
    return r.stdout.strip() if r.returncode == 0 else f"error {r.returncode}: {r.stderr.strip()}"


def choose_in_picker(wid, folder):
    """Types the folder's path into the GTK folder picker and accepts it."""
    xdotool("windowraise", wid)
    xdotool("windowfocus", "--sync", wid)
    xdotool("key", "--clearmodifiers", "ctrl+l")
    xdotool("type", "--delay", "20", str(folder))
    xdotool("key", "--clearmodifiers", "Return")


# --- the stand-in machine ---------------------------------------------------------

def hold_engine_lock(root):
    """The machine-wide lock that each engine run takes first, as the stand-in keeps it:
    flock on a file under the machine's root. Released when the file is closed."""
    f = open(root / "KorvalenConnectSetupEngine.lock", "a+")
    fcntl.flock(f, fcntl.LOCK_EX)
    return f


def read_values(path):
    """A key's values as {name: text} from the stand-in registry's file."""
    values = {}
    if not path.exists():
        return values
    for line in path.read_text().splitlines():
        kind, data, name = line.split(" ", 2)
        if kind == "1":
            values[name] = bytes.fromhex(data).decode("utf-16-le").rstrip("\0")
        else:
            values[name] = data
    return values


def product_traces(root):
    c = root / "drive_c"
    traces = []
    for p in [c / "Program Files" / PRODUCT,
              c / "ProgramData/Microsoft/Windows/Start Menu/Programs" / f"{PRODUCT}.lnk",
              c / "users/Public/Desktop" / f"{PRODUCT}.lnk",
              root / UNINSTALL_KEY]:
        if p.exists():
            traces.append(str(p.relative_to(root)))
    if "KorvalenConnect" in read_values(root / RUN_VALUES):
        traces.append("autostart value")
    return traces


def start(program, args, env, cpus=None):
    """cpus: the set of cores the program (and what it starts) runs on. Its output goes
    to programs.log in the output folder: a pipe nobody reads would fill and stall it."""
    t0 = time.monotonic()
    pin = (lambda: os.sched_setaffinity(0, cpus)) if cpus else None
    with open(LOG, "ab") as log:
        proc = subprocess.Popen([program, *args], env=env, stdout=log, stderr=log, preexec_fn=pin)
    return proc, t0


def open_window(proc, t0, name, out):
    found = find_window(proc.pid)
    if not check(found is not None, f"{name}: window 'main' of {PAGE_W} x {PAGE_H} appears"):
        return None
    return Window(*found)


def main():
    global CLOSE_REQUEST, LOG
    program = Path(sys.argv[1]).resolve()
    out = Path(sys.argv[2]).resolve()
    CLOSE_REQUEST = str(Path(sys.argv[3]).resolve())
    out.mkdir(parents=True, exist_ok=True)
    LOG = out / "programs.log"
    LOG.unlink(missing_ok=True)
    become_subreaper()
    root = out / "machine"
    subprocess.run(["rm", "-rf", str(root)], check=True)
    root.mkdir()
    env = dict(os.environ, KORVALEN_HOST_ROOT=str(root))
    install_dir = root / "drive_c/Program Files" / PRODUCT
    install_dir.mkdir(parents=True)

    # 1. The windowed installer, on one core, with a folder picker left open all along.
    proc, t0 = start(program, [], env, cpus={0})
    win = open_window(proc, t0, "install", out)
    if win is None:
        return finish(proc)
    print(f"note  window mapped {1000 * (time.monotonic() - t0):.0f} ms after process start")
    if wait_screen(win, backdrop, 30) is not None:
        print(f"note  first paint of the page {1000 * (time.monotonic() - t0):.0f} ms after process start")
    raw = wait_screen(win, lambda r: primary_button_at(r, INSTALL_BUTTON), 30)
    if check(raw is not None, "install: welcome screen with \"Установить\""):
        print(f"note  welcome screen complete {1000 * (time.monotonic() - t0):.0f} ms after process start")
        check(close_glyph(raw), "install: close glyph on the welcome screen")
    win.save(out / "1-install-welcome.png")
    win.click(BROWSE_LINK)
    picker = wait_pickers(proc.pid, win.wid)
    check(len(picker) == 1, "install: \"Обзор…\" opens one folder picker")
    win.save(out / "1-install-picker.png")
    win.click(BROWSE_LINK)  # while the first one is open
    # The install waits for the engine's lock before its first step: held here, it keeps
    # the engine's worker running and the progress screen up until both are seen.
    lock = hold_engine_lock(root)
    win.click(INSTALL_BUTTON)
    raw = wait_screen(win, progress_screen, 30)
    check(raw is not None, "install: progress screen, without the close glyph")
    # While the engine runs, the window manager asks the window to close. The request is
    # handled before close_request answers, and the hold ends only with the engine, so
    # "kept" says it was refused mid-run.
    answer = close_request(win.wid)
    check(answer == "kept", f"install: a close request during the run is refused ({answer})")
    reaper.poll()
    check(proc.pid not in reaper.status, "install: the process runs on after the close request")
    win.save(out / "2-install-progress.png")
    lock.close()
    raw = wait_screen(win, done_badge, 60)
    check(raw is not None, "install: done screen, the install's events arrived on one core with a picker open")
    win.save(out / "3-install-done.png")
    if raw is not None:
        check(close_glyph(raw), "install: close glyph on the done screen")
    check(pickers(proc.pid, win.wid) == picker, "install: the second \"Обзор…\" opened no second picker")

    c = root / "drive_c"
    check((install_dir / "korvalen-connect.exe").is_file(), "installed: client program")
    check((install_dir / "binaries/korvalen-service.exe").is_file(), "installed: service program")
    check((install_dir / "uninstall.exe").is_file(), "installed: uninstall.exe")
    for link in [c / "ProgramData/Microsoft/Windows/Start Menu/Programs" / f"{PRODUCT}.lnk",
                 c / "users/Public/Desktop" / f"{PRODUCT}.lnk"]:
        check(link.is_file() and "korvalen-connect.exe" in link.read_text(),
              f"installed: shortcut {link.relative_to(root)}")
    entry = read_values(root / UNINSTALL_KEY / "#values")
    check(entry.get("InstallLocation") == f"C:\\Program Files\\{PRODUCT}",
          "installed: uninstall entry with InstallLocation")
    check(read_values(root / RUN_VALUES).get("KorvalenConnect")
          == f"\"C:\\Program Files\\{PRODUCT}\\korvalen-connect.exe\"", "installed: autostart value")

    # The stand-in payload's client is a placeholder; one that leaves a mark shows the launch.
    marker = out / "client-launched"
    marker.unlink(missing_ok=True)
    client = install_dir / "korvalen-connect.exe"
    # The removal takes a file only when its content is the product's: the client's own
    # bytes go back once the launch is seen.
    client_bytes = client.read_bytes()
    client.write_text(f"#!/bin/sh\necho \"$0\" > '{marker}'\n")
    client.chmod(0o755)
    # A folder chosen in the picker now, with a client of its own, changes nothing.
    late = c / "Late"
    late.mkdir()
    (late / "korvalen-connect.exe").write_text(f"#!/bin/sh\necho \"$0\" > '{marker}'\n")
    (late / "korvalen-connect.exe").chmod(0o755)
    if picker:
        choose_in_picker(picker[0], late)
        end = time.monotonic() + 30
        while pickers(proc.pid, win.wid) and time.monotonic() < end:
            time.sleep(0.1)
        check(not pickers(proc.pid, win.wid), "install: a folder chosen in the picker after the install")
    wait_screen(win, done_badge, 30)  # repainted where the picker was
    win.save(out / "3-install-done-late-pick.png")
    win.click(FINISH_BUTTON)
    code = reaper.wait(proc.pid, 30)
    check(code == 0, f"install: \"Завершить\" ends the process with 0 (got {code})")
    end = time.monotonic() + 10 * SLACK
    while not marker.exists() and time.monotonic() < end:
        reaper.poll()
        time.sleep(0.1)
    check(marker.exists() and marker.read_text().strip() == str(client),
          "install: the box ticked, the client was started from the install folder")
    client.write_bytes(client_bytes)

    # 2. The installed uninstaller, without switches: it relocates, then opens its window.
    proc, t0 = start(str(install_dir / "uninstall.exe"), [], env)
    code = reaper.wait(proc.pid, 30)
    check(code == 0, f"uninstall.exe: the first process ends with 0 once relocated (got {code})")
    copy = find_copy(root)
    if not check(copy is not None, "uninstall.exe: the relocated copy runs"):
        return finish(None)
    found = find_window(copy)
    if not check(found is not None, "uninstall: window of the relocated copy appears"):
        return finish(None)
    win = Window(*found)
    raw = wait_screen(win, lambda r: primary_button_at(r, UNINSTALL_BUTTON), 30)
    check(raw is not None, "uninstall: confirmation screen with \"Удалить\"")
    win.save(out / "4-uninstall-welcome.png")
    win.click(UNINSTALL_BUTTON)
    raw = wait_screen(win, done_badge, 60)
    check(raw is not None, "uninstall: done screen")
    win.save(out / "5-uninstall-done.png")
    traces = product_traces(root)
    check(not traces, f"uninstalled: nothing of the product is left {traces}")
    win.click(CLOSE_BUTTON)
    code = reaper.wait(copy, 30)
    check(code == 0, f"uninstall: \"Закрыть\" ends the process with 0 (got {code})")

    # 3. An install folder that is a file: the rejection shows, the glyph closes.
    subprocess.run(["rm", "-rf", str(root)], check=True)
    (root / "drive_c/Program Files").mkdir(parents=True)
    install_dir.write_text("not a folder\n")
    proc, t0 = start(program, [], env)
    win = open_window(proc, t0, "failing install", out)
    if win is None:
        return finish(proc)
    raw = wait_screen(win, lambda r: primary_button_at(r, INSTALL_BUTTON), 30)
    check(raw is not None, "failing install: welcome screen")
    win.click(INSTALL_BUTTON)
    raw = wait_screen(win, lambda r: progress_track(r) and failure_text(r) and close_glyph(r), 60)
    check(raw is not None, "failing install: the rejection text under the bar, the close glyph back")
    win.save(out / "6-install-failed.png")
    check(install_dir.is_file() and not (root / UNINSTALL_KEY).exists(),
          "failing install: the file is left alone, nothing registered")
    win.click(CLOSE_GLYPH)
    code = reaper.wait(proc.pid, 30)
    check(code == 0, f"failing install: the close glyph ends the process with 0 (got {code})")

    # 4. Once the command has answered, the window manager's close request ends the
    # process with 0.
    proc, t0 = start(program, [], env)
    win = open_window(proc, t0, "failing install, closed by the system", out)
    if win is None:
        return finish(proc)
    if wait_screen(win, lambda r: primary_button_at(r, INSTALL_BUTTON), 30) is None:
        check(False, "failing install, closed by the system: welcome screen")
        return finish(proc)
    win.click(INSTALL_BUTTON)
    raw = wait_screen(win, lambda r: progress_track(r) and failure_text(r) and close_glyph(r), 60)
    check(raw is not None, "failing install, closed by the system: the rejection shows")
    answer = close_request(win.wid)
    code = reaper.wait(proc.pid, 30)
    check(answer == "closed" and code == 0,
          f"failing install: after the answer a close request ends the process with 0 ({answer}, {code})")
    return finish(None)


def find_copy(root, timeout=15):
    """The relocated uninstaller's process, started from the temporary folder."""
    end = time.monotonic() + timeout * SLACK
    while time.monotonic() < end:
        for d in Path("/proc").iterdir():
            if d.name.isdigit():
                try:
                    exe = os.readlink(d / "exe")
                except OSError:
                    continue
                if exe.startswith(str(root)) and exe.endswith("korvalen-uninstall.exe"):
                    return int(d.name)
        time.sleep(0.1)
    return None


def finish(proc):
    if proc is not None and proc.poll() is None:
        proc.kill()
    reaper.poll()
    print(f"windowed: {len(passes)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

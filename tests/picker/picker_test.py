#!/usr/bin/env python3
"""The Windows folder picker in Wine's real folder dialog, driven with real keys.

  picker_test.py PROBE OUT_DIR WINE_RUN

PROBE is picker_probe.exe: it serves the page's browse_dir command through the dialog
service with the system's folder dialog. This script plays the page (requests on the
probe's standard input) and the user (xdotool keys on the dialog). It needs an X display
(run under xvfb-run -a) and runs a Wine session of its own on it, in the prefix
OUT_DIR/wineprefix (made on first use), so that Wine's windows land on this display.
A screenshot of the open dialog lands in OUT_DIR.
"""
import json
import os
import queue
import shutil
import subprocess
import sys
import threading
import time
from pathlib import Path

# Every wait is for a condition; its limit only says when to give up, stretched for a
# loaded machine.
SLACK = 4
WINDOW_LIMIT = 30 * SLACK
ANSWER_LIMIT = 15 * SLACK

failures = []
passes = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what, flush=True)
    (passes if ok else failures).append(what)
    return ok


def xdotool(*args, timeout=WINDOW_LIMIT):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=timeout)


class Probe:
    """One run of picker_probe.exe: requests in, answers out."""

    def __init__(self, session):
        self.proc = subprocess.Popen([session.wine_run, session.probe], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=session.log, env=session.env)
        self.lines = queue.Queue()
        self.answers = {}
        self.next_id = 0
        threading.Thread(target=self._read, daemon=True).start()
        first = self.lines.get(timeout=WINDOW_LIMIT)
        if first != "started":
            raise RuntimeError(f"probe did not start: {first!r}")

    def _read(self):
        for raw in self.proc.stdout:
            text = raw.decode("utf-8", "replace").strip()
            if text:
                self.lines.put(json.loads(text))
        self.lines.put(None)

    def send(self, **request):
        self.next_id += 1
        request["id"] = self.next_id
        self.proc.stdin.write((json.dumps(request) + "\n").encode())
        self.proc.stdin.flush()
        return self.next_id

    def answer(self, request_id, limit=ANSWER_LIMIT):
        """The answer to one request, waited for; None when none came in time."""
        end = time.monotonic() + limit
        while request_id not in self.answers:
            left = end - time.monotonic()
            if left <= 0:
                return None
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                return None
            if line is None:
                raise RuntimeError("the probe ended")
            self.answers[line.get("id")] = line
        return self.answers.pop(request_id)

    def browse(self, current):
        return self.send(current=current)

    def reply(self, request_id, limit=ANSWER_LIMIT):
        """The reply of a browse_dir call as (resolved, value), or None."""
        a = self.answer(request_id, limit)
        return None if a is None else (a["resolved"], a["value"])

    def dialogs(self):
        return self.answer(self.send(dialogs=True))["dialogs"]

    def close(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(timeout=ANSWER_LIMIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class Session:
    """The suite's own Wine session on this display."""

    def __init__(self, probe, out_dir, wine_run):
        self.probe = probe
        self.out = out_dir
        self.wine_run = wine_run
        self.prefix = out_dir / "wineprefix"
        build = Path(probe).resolve().parent
        while not (build / "CMakeCache.txt").exists() and build != build.parent:
            build = build.parent
        self.env = dict(os.environ, WINEPREFIX=str(self.prefix), WINEDEBUG="-all", KORVALEN_WINE_BUILD=str(build))
        self.log = open(out_dir / "wine.log", "wb")
        # A server of this prefix left by an earlier run may serve another display.
        self.stop()
        self.drive_c = self.prefix / "drive_c"

    def keyboard(self):
        """A US keyboard with a Russian second group, set before Wine reads the keyboard:
        xdotool types Cyrillic letters in that group, as a user with both layouts does.
        (A key that xdotool binds only while it types reaches no Wine program.)"""
        subprocess.run(["setxkbmap", "-layout", "us,ru"], check=True, timeout=WINDOW_LIMIT)

    def wine(self, *args):
        subprocess.run([self.wine_run, *args], env=self.env, stdout=self.log, stderr=self.log,
                       timeout=WINDOW_LIMIT * 2, check=True)

    def start(self):
        """Makes the prefix on first use. Its windows are not left to a window manager:
        there is none on this display, and Wine would wait two seconds for one at every
        dialog's close."""
        self.wine("reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed", "/d", "N", "/f")

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True)



def until(condition, limit=WINDOW_LIMIT, step=0.05):
    """Polls the condition until it holds (its value) or the limit passes (None)."""
    end = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= end:
            return None
        time.sleep(step)


def visible_windows():
    """The probe's mapped X windows."""
    found = xdotool("search", "--onlyvisible", "--classname", "picker_probe.exe")
    return found.stdout.split()


class User:
    """The user at the dialog: waits for it, types into it, presses its keys."""

    def __init__(self, probe, out_dir):
        self.probe = probe
        self.out = out_dir

    def wait_open(self):
        """The X window of the open dialog, once the dialog is up in the probe too."""
        found = xdotool("search", "--sync", "--onlyvisible", "--classname", "picker_probe.exe")
        windows = found.stdout.split()
        if found.returncode != 0 or len(windows) != 1:
            return None
        if not until(lambda: len(self.probe.dialogs()) == 1):
            return None
        window = windows[0]
        if xdotool("windowfocus", "--sync", window).returncode != 0:
            return None
        return window

    def name_field(self):
        dialogs = self.probe.dialogs()
        return dialogs[0]["name"] if len(dialogs) == 1 else None

    def type_name(self, text):
        """Types into the name field; true once the field shows exactly the text."""
        xdotool("type", "--delay", "20", text)
        return until(lambda: self.name_field() == text) is not None

    def press(self, key):
        xdotool("key", key)

    def wait_closed(self):
        return until(lambda: not visible_windows() and not self.probe.dialogs()) is not None

    def screenshot(self, name):
        path = self.out / name
        subprocess.run(["import", "-window", "root", str(path)], check=True, timeout=WINDOW_LIMIT)
        return path


def dismiss(user, probe, request):
    """After a failed case: Escape until the call answers (a message box of the dialog
    goes first), so that the next case starts with no dialog open."""
    for _ in range(3):
        user.press("Escape")
        if probe.reply(request, limit=5 * SLACK) is not None:
            break
    user.wait_closed()


def pick(session, probe, current, typed, key="Return", screenshot=None):
    """One browse_dir call answered at the dialog: the text typed into its name field,
    then the key. Gives the call's reply, or a text that says what went wrong."""
    user = User(probe, session.out)
    request = probe.browse(current)
    if not user.wait_open():
        return "no dialog opened"
    if typed and not user.type_name(typed):
        shown = user.name_field()
        dismiss(user, probe, request)
        return f"the name field shows {shown!r}, not {typed!r}"
    if screenshot:
        print(f"screenshot: {user.screenshot(screenshot)} (the dialog's title: {probe.dialogs()[0]['title']!r})")
    user.press(key)
    reply = probe.reply(request)
    if reply is None:
        dismiss(user, probe, request)
        return "no answer"
    if not user.wait_closed():
        return "the dialog stayed open after its answer"
    return reply


# The folders of the cases, under C:\picker-cases: made afresh each run.
ROOT = "C:\\picker-cases"
START = ROOT + "\\Start"
FOLDERS = ["Start\\Inner", "Start\\Вложенная папка", "Папка", "With spaces", "Новая папка 2"]


def make_folders(session):
    root = session.drive_c / "picker-cases"
    shutil.rmtree(root, ignore_errors=True)
    for folder in FOLDERS:
        (root / folder.replace("\\", "/")).mkdir(parents=True)
    (root / "file.txt").write_text("not a folder\n")
    # A link to the start folder: Wine shows a host link as the folder it names.
    (root / "Start link").symlink_to(root / "Start", target_is_directory=True)


def test_opens_in_the_starting_folder(session):
    # A name typed into the field is taken in the folder that the dialog shows, so the
    # answer says where the dialog opened.
    cases = [
        (START, "Inner", START + "\\Inner"),
        (START + "\\", "Inner", START + "\\Inner"),
        (START, "Вложенная папка", START + "\\Вложенная папка"),
        (ROOT + "\\Start link", "Inner", ROOT + "\\Start link\\Inner"),
    ]
    probe = Probe(session)
    try:
        for i, (current, typed, expected) in enumerate(cases):
            shot = "picker-dialog.png" if i == 0 else None
            reply = pick(session, probe, current, typed, screenshot=shot)
            check(reply == (True, expected), f"started in {current!r}, {typed!r} + Return: {reply!r}")
    finally:
        probe.close()


def test_typed_full_path_is_answered(session):
    probe = Probe(session)
    try:
        for folder in ["Папка", "With spaces", "Новая папка 2"]:
            path = ROOT + "\\" + folder
            reply = pick(session, probe, START, path)
            check(reply == (True, path), f"{path!r} typed + Return: {reply!r}")
    finally:
        probe.close()


def test_escape_answers_null(session):
    probe = Probe(session)
    try:
        reply = pick(session, probe, START, "Inner", key="Escape")
        check(reply == (True, None), f"Escape with a name typed: {reply!r}")
        reply = pick(session, probe, "", None, key="Escape")
        check(reply == (True, None), f"Escape straight away: {reply!r}")
    finally:
        probe.close()


def test_no_usable_start_opens_at_the_default_place(session):
    # Wine's dialog answers "." typed into the field as the shown folder followed by "\.".
    probe = Probe(session)
    try:
        default = pick(session, probe, "", ".")
        check(isinstance(default, tuple) and default[0] and isinstance(default[1], str)
              and not default[1].lower().startswith(ROOT.lower()),
              f"no starting folder: the dialog shows {default!r}")
        for current in [ROOT + "\\file.txt", ROOT + "\\missing", ROOT + "\\file.txt\\"]:
            reply = pick(session, probe, current, ".")
            check(reply == default, f"started with {current!r}: the dialog shows {reply!r}")
    finally:
        probe.close()


def test_second_request_while_open_answers_null_at_once(session):
    probe = Probe(session)
    user = User(probe, session.out)
    try:
        first = probe.browse(START)
        if not check(user.wait_open() is not None, "the first request opens a dialog"):
            return
        second = probe.browse(ROOT + "\\Папка")
        check(probe.reply(second) == (True, None), "the second request answers null")
        check(probe.answer(first, limit=0) is None, "... while the first dialog stays open")
        check(len(visible_windows()) == 1 and len(probe.dialogs()) == 1, "... and no second dialog opened")
        workers = probe.answer(probe.send(workers=True))
        check(workers is not None and workers["free"], "every runtime worker is free while the dialog is open")
        check(user.type_name("Inner"), "the first dialog still takes keys")
        user.press("Return")
        check(probe.reply(first) == (True, START + "\\Inner"), "the first request answers its folder")
        check(user.wait_closed(), "... and its dialog closes")
        # Answered: the next request opens a dialog again.
        reply = pick(session, probe, START, None, key="Escape")
        check(reply == (True, None), f"a request after the answer opens a dialog: {reply!r}")
    finally:
        probe.close()


TESTS = [
    test_opens_in_the_starting_folder,
    test_typed_full_path_is_answered,
    test_escape_answers_null,
    test_no_usable_start_opens_at_the_default_place,
    test_second_request_while_open_answers_null_at_once,
]


def main():
    probe_exe, out_dir, wine_run = sys.argv[1], Path(sys.argv[2]).resolve(), sys.argv[3]
    out_dir.mkdir(parents=True, exist_ok=True)
    session = Session(probe_exe, out_dir, wine_run)
    try:
        session.keyboard()
        session.start()
        make_folders(session)
        for test in TESTS:
            print(f"== {test.__name__}", flush=True)
            try:
                test(session)
            except Exception as e:  # one broken case does not hide the others
                check(False, f"{test.__name__} raised {e!r}")
    finally:
        session.stop()
    print(f"{len(passes)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

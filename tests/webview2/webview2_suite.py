#!/usr/bin/env python3
"""The Windows backend in real Wine windows under Xvfb, over the scripted web view.

webview2_page.exe runs the product's windowed start with the stand-in in place of the
WebView2 runtime and plays the page on our command (one JSON line each way). This driver
runs it in a Wine prefix of its own, copied from a template, and checks what the page,
the window, the X server and the Wine machine show.

  webview2_suite.py prepare TEMPLATE
  webview2_suite.py SUITE --exe PAGE_EXE --template TEMPLATE --work DIR --dist WEB_DIST --payload FOLDER
      SUITE: windowed (install, then removal), dpi144, startup

Run under an X server of its own (xvfb-run). Exit code 0 when every check held.
"""
import argparse
import base64
import ctypes
import fnmatch
import json
import os
import pathlib
import queue
import re
import shutil
import subprocess
import sys
import threading

APP = "https://trellis.localhost"
PAGE = APP + "/index.html"
WAIT = 150  # seconds for one answer of the page program; a hang fails, it never waits forever
INSTALL_DIR = "C:\\korvalen-wv2\\Korvalen Connect"

failures = []
machines = []  # removed after a suite whose every check held; kept for a look otherwise


class Ended(Exception):
    """The page program is gone: the rest of the suite cannot run."""


def check(ok, what, seen=None):
    if ok:
        print("ok:", what)
    else:
        failures.append(what)
        print("FAIL:", what, "" if seen is None else "-- saw: " + json.dumps(seen, ensure_ascii=False)[:2000])
    sys.stdout.flush()
    return ok


# ---- the Wine machine ----


def wine_env(prefix, work):
    env = dict(os.environ)
    env.update(WINEPREFIX=str(prefix), WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=", HOME=str(work / "home"))
    (work / "home").mkdir(parents=True, exist_ok=True)
    return env


def prepare(template):
    template = pathlib.Path(template)
    if (template / ".korvalen-ready").exists():
        return 0
    shutil.rmtree(template, ignore_errors=True)
    template.mkdir(parents=True)
    env = wine_env(template, template.parent)
    subprocess.run(["wineboot", "-i"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    subprocess.run(["wineserver", "-w"], env=env, check=True)
    (template / ".korvalen-ready").touch()
    return 0


class Machine:
    """A fresh copy of the template prefix, with its own wineserver."""

    def __init__(self, template, work, name, dpi=96):
        self.work = pathlib.Path(work)
        self.prefix = self.work / ("prefix-" + name)
        shutil.rmtree(self.prefix, ignore_errors=True)
        self.work.mkdir(parents=True, exist_ok=True)
        subprocess.run(["cp", "-a", str(template), str(self.prefix)], check=True)
        self.env = wine_env(self.prefix, self.work)
        machines.append(self)
        if dpi != 96:
            subprocess.run(["wine", "reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                            "/d", str(dpi), "/f"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           check=True)
            self.stop()

    def path(self, windows_path):
        """The host path of a C: path of this machine."""
        assert windows_path[:3].upper() == "C:\\", windows_path
        return self.prefix / "drive_c" / windows_path[3:].replace("\\", "/")

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self.env, stderr=subprocess.DEVNULL)


class Page:
    """One run of the page program."""

    def __init__(self, machine, exe, mode, *flags, env=None):
        self.proc = subprocess.Popen(["wine", exe, mode, *flags], env=env or machine.env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.lines = queue.Queue()
        self.stderr = b""
        threading.Thread(target=self._read, daemon=True).start()
        self._stderr_reader = threading.Thread(target=self._read_stderr, daemon=True)
        self._stderr_reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.decode("utf-8", "replace"))
        self.lines.put(None)

    def _read_stderr(self):
        self.stderr = self.proc.stderr.read()

    def do(self, op, **args):
        try:
            self.proc.stdin.write((json.dumps({"op": op, **args}) + "\n").encode())
            self.proc.stdin.flush()
            line = self.lines.get(timeout=WAIT)
        except (BrokenPipeError, queue.Empty):
            line = None
        if line is None:
            code = self.exit_code(timeout=5)
            raise Ended(f"the page program gave no answer to {op}: exit {code}, standard error: "
                        + self.stderr.decode("utf-8", "replace")[-2000:])
        out = json.loads(line)
        if "failure" in out:
            check(False, f"{op} {args} carried out", out)
        return out

    def done(self):
        self.do("done")
        self.proc.stdin.close()

    def exit_code(self, timeout=WAIT):
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            code = "still running"
        self._stderr_reader.join(timeout=WAIT)
        return code


# ---- X11 ----


def x11_close_request(window):
    """What a window manager sends for Alt+F4 or the close button: WM_DELETE_WINDOW."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 24)]

    d = x.XOpenDisplay(None)
    e = ClientMessage()
    e.type = 33  # ClientMessage
    e.window = window
    e.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
    e.format = 32
    e.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
    e.data[1] = 0  # CurrentTime
    x.XSendEvent(d, window, 0, 0, ctypes.byref(e))
    x.XFlush(d)
    x.XCloseDisplay(d)


def xwininfo(window):
    out = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True).stdout
    get = lambda key: int(re.search(key + r":\s+(-?\d+)", out).group(1))
    return {"x": get("Absolute upper-left X"), "y": get("Absolute upper-left Y"), "width": get("Width"),
            "height": get("Height"), "viewable": "IsViewable" in out}


def motif_decorations(window):
    """The decorations field of _MOTIF_WM_HINTS, or None when the hint says nothing of them."""
    out = subprocess.run(["xprop", "-id", str(window), "_MOTIF_WM_HINTS"], capture_output=True, text=True).stdout
    m = re.search(r"=\s*(.*)", out)
    if not m:
        return None
    fields = [int(v.strip(), 0) for v in m.group(1).split(",")]
    if len(fields) < 3 or not fields[0] & 2:  # MWM_HINTS_DECORATIONS
        return None
    return fields[2]


def screenshot(path):
    subprocess.run(["import", "-window", "root", str(path)], check=False)
    print("screenshot:", path)


# ---- what the page expects ----

# content_type_for of the framework, by extension.
CONTENT_TYPES = {"html": "text/html", "css": "text/css", "js": "text/javascript", "png": "image/png",
                 "svg": "image/svg+xml", "json": "application/json", "ico": "image/x-icon"}
CONTEXTS = {"html": 1, "css": 2, "png": 3, "js": 6}  # COREWEBVIEW2_WEB_RESOURCE_CONTEXT

VK = {"F3": 0x72, "F5": 0x75, "LEFT": 0x25, "RIGHT": 0x27, "BROWSER_BACK": 0xA6, "BROWSER_FORWARD": 0xA7,
      "BROWSER_REFRESH": 0xA8, "OEM_PLUS": 0xBB, "OEM_MINUS": 0xBD, "ADD": 0x6B, "SUBTRACT": 0x6D}
CTRL, SHIFT, ALT = 1, 2, 4

# (name, virtual key, modifiers, what the browser would do: "browser", "zoom" or "edit").
KEYS = [
    ("F5 reload", VK["F5"], 0, "browser"),
    ("Ctrl+R reload", ord("R"), CTRL, "browser"),
    ("Ctrl+Shift+R reload", ord("R"), CTRL | SHIFT, "browser"),
    ("Ctrl+F5 reload", VK["F5"], CTRL, "browser"),
    ("Browser refresh key", VK["BROWSER_REFRESH"], 0, "browser"),
    ("Alt+Left back", VK["LEFT"], ALT, "browser"),
    ("Alt+Right forward", VK["RIGHT"], ALT, "browser"),
    ("Browser back key", VK["BROWSER_BACK"], 0, "browser"),
    ("Ctrl+P print", ord("P"), CTRL, "browser"),
    ("Ctrl+F find", ord("F"), CTRL, "browser"),
    ("F3 find next", VK["F3"], 0, "browser"),
    ("Ctrl+plus zoom", VK["OEM_PLUS"], CTRL, "zoom"),
    ("Ctrl+minus zoom", VK["OEM_MINUS"], CTRL, "zoom"),
    ("Ctrl+0 zoom reset", ord("0"), CTRL, "zoom"),
    ("Ctrl+numpad plus zoom", VK["ADD"], CTRL, "zoom"),
    ("Ctrl+numpad minus zoom", VK["SUBTRACT"], CTRL, "zoom"),
    ("Ctrl+C copy", ord("C"), CTRL, "edit"),
    ("Ctrl+V paste", ord("V"), CTRL, "edit"),
    ("Ctrl+A select all", ord("A"), CTRL, "edit"),
    ("Ctrl+Z undo", ord("Z"), CTRL, "edit"),
]

OTHER_ORIGINS = ["https://evil.example/index.html", "http://trellis.localhost/index.html",
                 "https://trellis.localhost.evil.example/index.html", "trellis://localhost/index.html"]
AWAY = ["https://example.com/", "http://trellis.localhost/index.html", "https://trellis.localhost.evil.example/",
        "file:///C:/windows/win.ini"]


def header(headers, name):
    values = [v for n, v in headers if n.lower() == name.lower()]
    return values[0] if values else None


def check_page_start(page, mode):
    loaded = page.do("loaded")
    check(loaded.get("loaded") is True and loaded.get("page") == PAGE, f"the page {PAGE} loads", loaded)
    facts = page.do("facts")
    env = facts.get("environment", {})
    check(env.get("calls") == 1 and not env.get("browser_folder"), "the environment is asked once, no browser folder",
          env)
    data = env.get("user_data_folder") or ""
    check(data != "" and env.get("user_data_folder_existed") is True, "a data folder of the run's own, made before",
          env)
    check(not data.lower().endswith(".webview2") and "downloads" not in data.lower(),
          "the data folder is not the default beside the program", data)
    check(env.get("webview2_variables") == {}, "no WEBVIEW2_* variable is left for the loader to read",
          env.get("webview2_variables"))
    check("--remote-debugging-port" not in (env.get("additional_browser_arguments") or ""),
          "the user's browser arguments do not reach the runtime", env)
    s = facts.get("settings", {})
    check(s.get("AreDefaultContextMenusEnabled") is False, "the default context menu is off", s)
    check(s.get("AreDevToolsEnabled") is False, "developer tools are off (the window settings ask none)", s)
    check(s.get("IsWebMessageEnabled") is True and s.get("IsScriptEnabled") is True, "scripts and messages are on", s)
    check(s.get("IsGeneralAutofillEnabled") is True, "general autofill stays on, as the window settings say", s)
    scripts = facts.get("document_scripts_at_load", [])
    check(any("__TRELLIS_INTERNALS__" in t and "chrome.webview" in t for t in scripts),
          "the bridge script is added at document creation", [t[:80] for t in scripts])
    filters = [f["uri"] for f in facts.get("filters", []) if f["context"] in (0, 1)]
    check(any(fnmatch.fnmatchcase(PAGE, f) for f in filters), "a resource filter covers the app's pages", filters)
    doc = facts.get("document") or {}
    check(doc.get("status") == 200 and header(doc.get("headers", []), "Content-Type") == "text/html",
          "the document is served as text/html", doc)
    check(facts.get("navigate_calls") == [PAGE], "the window navigates once, to the app's page",
          facts.get("navigate_calls"))
    controllers = facts.get("controllers", [])
    check(len(controllers) == 1, "one web view for window main", controllers)
    win = page.do("window")
    check(win.get("exists") and win.get("visible"), "the window is visible", win)
    check(win.get("title") == ("Установка Korvalen Connect" if mode == "install" else "Удаление Korvalen Connect"),
          "the window's title", win.get("title"))
    check(win.get("thick_frame") is False and win.get("maximize_box") is False and win.get("minimize_box") is True,
          "not resizable or maximizable, minimizable", win)
    check(win.get("active") is True, "the window is active (focused)", win)
    if controllers:
        client = win.get("client_rect")
        check(controllers[0]["bounds"][-1:] == [client], "the web view fills the client area",
              {"bounds": controllers[0]["bounds"], "client": client})
        check(controllers[0]["visible"][-1:] != [False], "the web view is visible", controllers[0]["visible"])
    return facts, win


def check_geometry(win, dpi, shots, name):
    scale = dpi / 96
    w, h = round(1120 * scale), round(720 * scale)
    r, c, work = win.get("window_rect", [0] * 4), win.get("client_rect", [0] * 4), win.get("work_area", [0] * 4)
    check(win.get("dpi") == dpi, f"the window's DPI is {dpi}", win.get("dpi"))
    check(r[2] - r[0] == w and r[3] - r[1] == h, f"the window is {w} x {h}", r)
    check(c == [0, 0, w, h], "the client area is the whole window", c)
    x, y = work[0] + (work[2] - work[0] - w) // 2, work[1] + (work[3] - work[1] - h) // 2
    check(abs(r[0] - x) <= 1 and abs(r[1] - y) <= 1, "the window is centred on the work area", {"rect": r, "work": work})
    xid = win.get("x11", 0)
    if check(xid != 0, "the window has an X11 window", win):
        info = xwininfo(xid)
        check(info["width"] == w and info["height"] == h and info["viewable"], f"X11 sees {w} x {h}, mapped", info)
        check(abs(info["x"] - x) <= 1 and abs(info["y"] - y) <= 1, "X11 sees it centred", info)
        decorations = motif_decorations(xid)
        check(decorations == 0, "_MOTIF_WM_HINTS asks for no decorations", decorations)
    screenshot(shots / f"{name}.png")


def check_assets(page, dist):
    files = sorted(p for p in dist.rglob("*") if p.is_file())
    check(len(files) >= 4, "the page's files", [str(p) for p in files])
    for path in files:
        rel = path.relative_to(dist).as_posix()
        ext = path.suffix[1:].lower()
        r = page.do("request", uri=f"{APP}/{rel}", context=CONTEXTS.get(ext, 8))
        body = base64.b64decode(r.get("body", ""))
        check(r.get("filtered") and r.get("status") == 200 and body == path.read_bytes(),
              f"/{rel} is served with the bytes of web/dist", {k: r.get(k) for k in ("filtered", "status", "reason")})
        check(header(r.get("headers", []), "Content-Type") == CONTENT_TYPES.get(ext, "application/octet-stream"),
              f"/{rel} has the content type of the GTK backend", r.get("headers"))
        check(header(r.get("headers", []), "Content-Security-Policy") is None,
              f"/{rel} carries no policy header (none is configured)", r.get("headers"))
    index = (dist / "index.html").read_bytes()
    for uri, what in [(APP + "/", "the root"), (APP + "/%69ndex.html", "an escaped path"),
                      (APP + "/index.html?v=1", "a path with a query")]:
        r = page.do("request", uri=uri, context=1)
        check(r.get("status") == 200 and base64.b64decode(r.get("body", "")) == index,
              f"{what} names the page shell, as on GTK", {k: r.get(k) for k in ("status", "headers")})
    r = page.do("request", uri=APP + "/assets/missing.js", context=6)
    check(r.get("status") == 404, "a file that is not in the table is 404", {k: r.get(k) for k in ("status", "reason")})


def check_refusals(page, mode):
    a = page.do("invoke", cmd="app_mode", args={})
    check(a == {"resolved": True, "value": mode}, "app_mode from the app's page", a)
    for origin in OTHER_ORIGINS:
        for cmd, args in [("app_mode", {}), ("plugin:event|listen", {"event": "x", "target": {"kind": "Any"},
                                                                       "handler": 1})]:
            a = page.do("invoke", cmd=cmd, args=args, source=origin)
            check(a == {"resolved": False, "value": f"Command {cmd} not allowed by ACL"},
                  f"{cmd} from {origin} is refused by the ACL", a)
    for uri in AWAY:
        check(page.do("navigate", uri=uri).get("cancelled") is True, f"navigation to {uri} is cancelled")
    check(page.do("loaded").get("page") == PAGE, "the page stays")
    for uri in ["https://example.com/", PAGE]:
        r = page.do("new_window", uri=uri)
        check(r.get("handled") is True and r.get("new_window") is False, f"a new window for {uri} is refused", r)
    for kind, name in [(1, "microphone"), (2, "camera"), (3, "geolocation"), (4, "notifications"),
                       (6, "clipboard read")]:
        r = page.do("permission", kind=kind)
        check(r.get("state") == 2, f"the {name} permission is denied", r)
    r = page.do("download", uri=APP + "/assets/index.js")
    check(r.get("cancelled") is True, "a download is cancelled", r)
    settings = page.do("facts").get("settings", {})
    for name, vk, mods, kind in KEYS:
        handled = page.do("key", vk=vk, mods=mods).get("handled")
        # The runtime itself leaves out browser keys with those keys off, and zoom keys with zoom off.
        swallowed = handled or (kind in ("browser", "zoom") and settings.get("AreBrowserAcceleratorKeysEnabled") is False) \
            or (kind == "zoom" and settings.get("IsZoomControlEnabled") is False)
        if kind == "edit":
            check(not handled, f"{name} still reaches the page", handled)
        else:
            check(swallowed, f"{name} does nothing", {"handled": handled, "settings": settings})
    # Messages that are not the bridge's JSON text are dropped, and the channel keeps working.
    for text in ['{"cmd":"app_mode","callback":1,"error":2,"payload":{}}', '"not json"', '"[1,2]"']:
        page.do("post_json", text=text)
    a = page.do("invoke", cmd="app_mode", args={})
    check(a == {"resolved": True, "value": mode}, "the bridge still answers after malformed messages", a)


def run_with_close_hold(page, cmd, args, event, x11_window=0):
    listen = page.do("listen", event=event)
    check(listen.get("answer", {}).get("resolved") is True, f"the page listens to {event}", listen)
    check(page.do("lock").get("held") is True, "the test holds the engine's lock, so the run waits in its first step")
    pending = page.do("send", cmd=cmd, args=args)
    for message in ["close", "syscommand"]:
        r = page.do("close", message=message)
        check(r.get("window") == "kept", f"a close request ({message}) while {cmd} runs is refused", r)
    if x11_window:
        # The window manager's close request, and Alt+F4 pressed as a user would; the page
        # call that follows reaches the loop after both have been taken from the display.
        x11_close_request(x11_window)
        subprocess.run(["xdotool", "windowfocus", "--sync", str(x11_window)], check=False, timeout=WAIT)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+F4"], check=True, timeout=WAIT)
    check(page.do("window").get("visible") is True, "the window stays visible")
    page.do("unlock")
    answer = page.do("wait", **pending)
    check(answer == {"resolved": True, "value": None}, f"{cmd} answers null", answer)
    events = [e for e in page.do("events").get("events", []) if e["handler"] == listen.get("handler")]
    fractions = [e["payload"].get("fraction") for e in events]
    check(len(events) >= 3 and all(e["event"] == event for e in events)
          and all(e["id"] == listen.get("answer", {}).get("value") for e in events),
          f"progress arrives as {event} to the listener", events[:3])
    check(fractions == sorted(fractions) and fractions[-1:] == [1.0], "progress fractions rise to 1.0 in order",
          fractions)
    logs = [len(e["payload"].get("log", [])) for e in events]
    check(logs == sorted(logs), "the log grows from event to event", logs)
    return events


def files_under(root):
    return {p.relative_to(root).as_posix(): p.read_bytes() for p in root.rglob("*") if p.is_file()}


def suite_windowed(a, shots):
    m = Machine(a.template, a.work, "windowed")
    env = dict(m.env)
    # The user's environment reaches an elevated process; none of it may steer the runtime.
    env.update(WEBVIEW2_BROWSER_EXECUTABLE_FOLDER="C:\\evil", WEBVIEW2_USER_DATA_FOLDER="C:\\evil-data",
               WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS="--remote-debugging-port=9222",
               WEBVIEW2_RELEASE_CHANNEL_PREFERENCE="1")
    try:
        page = Page(m, a.exe, "install", env=env)
        facts, win = check_page_start(page, "install")
        check_geometry(win, 96, shots, "webview2-install")
        check_assets(page, pathlib.Path(a.dist))
        check_refusals(page, "install")
        run_with_close_hold(page, "install", {"opts": {"dir": INSTALL_DIR, "desktopShortcut": False,
                                                       "autostart": False}}, "install://progress",
                            win.get("x11", 0))
        installed = m.path(INSTALL_DIR)
        want = files_under(pathlib.Path(a.payload))
        got = files_under(installed) if installed.exists() else {}
        check(all(got.get(k) == v for k, v in want.items()), "every payload file is installed with its bytes",
              sorted(set(want) - set(k for k in got if got[k] == want.get(k))))
        check("uninstall.exe" in got, "the uninstaller is installed", sorted(got))
        after = page.do("facts")
        print("info: interfaces the backend asked for and the stand-in lacks:", after.get("refused_interfaces"))
        print("info: stand-in methods the backend called that it does not implement:", after.get("not_implemented"))
        check(after.get("off_loop") == [], "the backend used the web view on the loop thread only", after.get("off_loop"))
        check(after.get("dropped_messages") == [], "every script the backend ran was readable",
              after.get("dropped_messages"))
        screenshot(shots / "webview2-install-done.png")
        page.done()
        x11_close_request(win.get("x11", 0))
        check(page.exit_code() == 0, "a close request after the run ends the program with 0", page.stderr[-2000:])
        data = (facts.get("environment") or {}).get("user_data_folder") or ""
        if check(data[:3].upper() == "C:\\", "the data folder is on the machine's drive C:", data):
            check(not m.path(data).exists(), "the data folder is removed when the window is gone", data)

        page = Page(m, a.exe, "uninstall")
        facts, win = check_page_start(page, "uninstall")
        check(page.do("invoke", cmd="app_mode", args={}) == {"resolved": True, "value": "uninstall"},
              "app_mode answers uninstall")
        run_with_close_hold(page, "uninstall", {}, "uninstall://progress", win.get("x11", 0))
        check(not installed.exists(), "the removal took the install folder", str(installed))
        page.do("post_close")
        closed = page.exit_code()
        check(closed == 0, "WM_CLOSE after the removal ends the program with 0", closed)
    finally:
        m.stop()


def suite_dpi144(a, shots):
    m = Machine(a.template, a.work, "dpi144", dpi=144)
    try:
        page = Page(m, a.exe, "install")
        facts, win = check_page_start(page, "install")
        check_geometry(win, 144, shots, "webview2-144dpi")
        # What the page learns of its window through the framework, in physical pixels.
        r = win.get("window_rect", [0] * 4)
        for cmd, want in [("scale_factor", 1.5), ("inner_size", {"width": 1680, "height": 1080}),
                          ("outer_size", {"width": 1680, "height": 1080}), ("outer_position", {"x": r[0], "y": r[1]}),
                          ("is_visible", True), ("is_maximized", False), ("is_minimized", False)]:
            a = page.do("invoke", cmd="plugin:window|" + cmd, args={"label": "main"})
            check(a == {"resolved": True, "value": want}, f"the page's {cmd} is {json.dumps(want)}", a)
        # The page's close glyph, with nothing running.
        page.do("send", cmd="plugin:window|close", args={"label": "main"})
        check(page.exit_code() == 0, "the page's close ends the program with 0", page.stderr[-2000:])
    finally:
        m.stop()


# (flag, HRESULT as the program reports it)
STARTUP_FAILURES = [
    ("--environment-returns", "0x80070002"),
    ("--environment-invokes", "0x8000FFFF"),
    ("--controller-invokes", "0x8007000E"),
]


def suite_startup(a, shots):
    m = Machine(a.template, a.work, "startup")
    try:
        for flag, hr in STARTUP_FAILURES:
            page = Page(m, a.exe, "install", flag, hr)
            page.proc.stdin.close()
            code = page.exit_code()
            err = page.stderr.decode("utf-8", "replace")
            check(code == 101, f"{flag} {hr}: the program ends with 101", {"exit": code, "stderr": err})
            prefix = "ошибка запуска установщика Korvalen Connect: "
            check(prefix in err and hr in err and hr.lower() not in err.replace(hr, ""),
                  f"{flag} {hr}: the report names the cause with its HRESULT in upper-case hex", err)
    finally:
        m.stop()


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "prepare":
        return prepare(sys.argv[2])
    p = argparse.ArgumentParser()
    p.add_argument("suite", choices=["windowed", "dpi144", "startup"])
    for flag in ["--exe", "--template", "--work", "--dist", "--payload"]:
        p.add_argument(flag, required=True)
    a = p.parse_args()
    shots = pathlib.Path(a.work) / "screenshots"
    shots.mkdir(parents=True, exist_ok=True)
    # A root of another colour than the window's black, so that screenshots show the window.
    subprocess.run(["xsetroot", "-solid", "#3a6ea5"], check=False)
    try:
        {"windowed": suite_windowed, "dpi144": suite_dpi144, "startup": suite_startup}[a.suite](a, shots)
    except Ended as e:
        check(False, str(e))
    if not failures:
        for m in machines:
            shutil.rmtree(m.prefix, ignore_errors=True)
    print(f"{len(failures)} failed" if failures else "all checks held")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

"""The progress window of a slow first start, seen on a virtual X display.

Launchers of an application that takes seconds to unpack run under Wine on
an Xvfb display of the test's own; xdotool finds their windows by title and
ImageMagick's `import` takes screenshots, read here as PPM. Cases:
- a slow start shows the window after the delay and before the application
  runs, with the product's name, a line of text and a bar that grows
  between two screenshots; the window is gone once the application runs;
- a small application never shows one (polled through the whole run), and
  its launcher loads neither USER32 nor GDI32;
- a build with --progress-after never, and a console launcher, never show
  one however slow they are;
- closing the window (its close box, and Alt+F4) cancels the start:
  the documented exit code, no run or staging directory left, the
  application never started; a reusing launcher's first start shows it
  too, a later start does not.

usage: progress_window_test.py E2E_DIR SCREENSHOT_DIR   (QORVEL_WINEPREFIX set)
Skips (exit 0 with a message) when Xvfb, xdotool or import is missing.
"""
import ctypes
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

PRODUCT = "Qorvel Progress Probe"
SMALL_PRODUCT = "Marrowfield Lanternkeep"  # the probe application's default build
DELAY_S = 0.7  # the default --progress-after
# launcher/progress/progress_window.h: a cancelled start.
CANCELLED = 1223
BAR_COLOUR = (6, 176, 37)
WINE = next((p for p in ["/usr/lib/wine/wine64", "/usr/bin/wine64", "/usr/bin/wine"]
             if os.path.exists(p)), "wine")
TOOLS = ["Xvfb", "xdotool", "import"]


class Display:
    """An Xvfb display of its own, and a Wine prefix whose desktop uses it:
    Wine's desktop process takes the display of the process that starts it,
    so the shared test prefix (started without one) would never show a
    window on X."""

    def __init__(self, prefix):
        read, write = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=[write], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as number:
            self.name = ":" + number.readline().strip()
        self.env = dict(os.environ, DISPLAY=self.name, WINEPREFIX=prefix, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        os.makedirs(prefix, exist_ok=True)
        subprocess.run(["wineserver", "-p"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineboot", "-i"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        temps = [d for d in glob.glob(os.path.join(prefix, "drive_c/users/*/Temp"))
                 if "/Public/" not in d]
        self.temp = temps[0]

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.server.terminate()
        self.server.wait()

    def windows(self, title):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                               env=self.env,
                               capture_output=True, text=True)
        return found.stdout.split()

    def geometry(self, window):
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=self.env,
                             capture_output=True, text=True).stdout
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def screenshot(self, path=None):
        """The whole screen as (width, height, rgb bytes); also saved as PNG."""
        ppm = subprocess.run(["import", "-display", self.name, "-window", "root", "-depth", "8",
                              "ppm:-"],
                             env=self.env, capture_output=True, check=True).stdout
        if path:
            subprocess.run(["convert", "ppm:-", path], input=ppm, check=True)
        return read_ppm(ppm)


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def click_close_box(display_name, window):
    """What a window manager sends when its close box is clicked:
    WM_DELETE_WINDOW. (xdotool's windowclose destroys the X window instead,
    which Wine does not take for a close.)"""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x11.XOpenDisplay(display_name.encode())
    event = XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = int(window)
    event.xclient.message_type = x11.XInternAtom(connection, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(connection, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(connection, int(window), 0, 0, ctypes.byref(event))
    x11.XFlush(connection)
    x11.XCloseDisplay(connection)


def read_ppm(data):
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[at + 1:at + 1 + width * height * 3]


def count_colour(shot, colour, box=None):
    width, height, pixels = shot
    x0, y0, x1, y1 = box or (0, 0, width, height)
    wanted = bytes(colour)
    count = 0
    for y in range(max(y0, 0), min(y1, height)):
        row = pixels[(y * width + x0) * 3:(y * width + x1) * 3]
        count += sum(1 for i in range(0, len(row), 3) if row[i:i + 3] == wanted)
    return count


def dark_pixels(shot, box):
    width, height, pixels = shot
    x0, y0, x1, y1 = box
    count = 0
    for y in range(max(y0, 0), min(y1, height)):
        row = pixels[(y * width + x0) * 3:(y * width + x1) * 3]
        count += sum(1 for i in range(0, len(row), 3) if max(row[i:i + 3]) < 100)
    return count


class Run:
    """A launcher started under Wine; its standard output is read as it
    comes, so the moment the application prints is known."""

    def __init__(self, display, exe, args, cwd):
        self.started = time.monotonic()
        self.process = subprocess.Popen([WINE, exe] + args, env=display.env, cwd=cwd,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
        self.output = b""
        self.app_started = None  # when the application's first output came
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            if self.app_started is None:
                self.app_started = time.monotonic()
            self.output += line

    def running(self):
        return self.process.poll() is None

    def finish(self, timeout=120):
        code = self.process.wait(timeout)
        self.reader.join(10)
        return code


class Failures:
    def __init__(self):
        self.messages = []

    def check(self, condition, message):
        if not condition:
            self.messages.append(message)
            print("FAIL: " + message)
        return condition


def watch_for_window(display, run, title):
    """Polls until the window shows or the run ends; the window id or None."""
    while run.running():
        found = display.windows(title)
        if found:
            return found[0]
        time.sleep(0.02)
    return None


def start_showing_the_window(display, exe, undo=None):
    """Starts `exe` until a start shows its window: the window shows only
    while the unpacking outlasts the delay and the loading of Wine's window
    libraries, which takes seconds on a loaded machine, so a start that
    unpacked first proves nothing and is tried again (at most three times,
    after `undo`). Returns the run and the window (None if none showed)."""
    for attempt in range(3):
        if attempt:
            print(f"note: {os.path.basename(exe)} unpacked before its window showed; once more")
            run.finish()
            if undo:
                undo()
        run = Run(display, exe, ["print-args"], display.temp)
        window = watch_for_window(display, run, PRODUCT)
        if window:
            break
    return run, window


def slow_start_shows_the_window(display, e2e, shots, fail):
    run, window = start_showing_the_window(display, os.path.join(e2e, "progress_slow_onefile.exe"))
    seen = time.monotonic()
    if fail.check(window, "a slow start showed no window"):
        took = seen - run.started
        fail.check(took >= DELAY_S, f"the window showed {took:.2f} s after the start, before the delay")
        fail.check(run.app_started is None, "the application ran before the window showed")
        time.sleep(0.1)  # its first paint
        x, y, w, h = display.geometry(window)
        first = display.screenshot(os.path.join(shots, "progress_first.png"))
        time.sleep(0.3)
        second = display.screenshot(os.path.join(shots, "progress_second.png"))
        box = (x, y, x + w, y + h)
        grown = count_colour(first, BAR_COLOUR, box), count_colour(second, BAR_COLOUR, box)
        print(f"bar pixels: {grown[0]} then {grown[1]}; window {w}x{h} at {x},{y}")
        fail.check(0 < grown[0] < grown[1], f"the bar did not grow between two shots: {grown}")
        # Product name and text beside the icon: dark text on the light face.
        fail.check(dark_pixels(first, (x + w // 6, y, x + w, y + h * 2 // 3)) > 200,
                   "no text in the window")
        crop = (w + 16, h + 16, max(x - 8, 0), max(y - 8, 0))
        subprocess.run(["convert", os.path.join(shots, "progress_first.png"), "-crop",
                        "%dx%d+%d+%d" % crop, "+repage",
                        os.path.join(shots, "progress_window.png")], check=True)
    while run.app_started is None and run.running():
        time.sleep(0.01)
    fail.check(not display.windows(PRODUCT), "the window was still there when the application ran")
    fail.check(run.finish() == 0, "the slow start did not end with the application's code")
    fail.check(b"argc=2" in run.output, "the application did not run")


def never_shows_a_window(display, e2e, exe, title, fail, mode="print-args", ran=b"argc=2"):
    run = Run(display, os.path.join(e2e, exe), [mode], display.temp)
    window = watch_for_window(display, run, title)
    fail.check(window is None, f"{exe} showed a window")
    fail.check(run.finish() == 0 and ran in run.output, f"{exe} did not run the application")
    return time.monotonic() - run.started, run.output


def fast_start_loads_nothing(display, e2e, fail):
    """A start that ends within the delay shows no window and loads none of
    the window libraries: the application lists its launcher's modules."""
    took, output = never_shows_a_window(display, e2e, "probe_app_onefile.exe", SMALL_PRODUCT,
                                        fail, "parent-modules", b"parent-module=kernel32.dll")
    print(f"small application: {took:.2f} s, no window")
    for library in [b"user32.dll", b"gdi32.dll"]:
        fail.check(b"parent-module=" + library not in output,
                   f"a fast start loaded {library.decode()}")


def leftovers(folder, prefix=""):
    """Every entry of `folder` whose name starts with `prefix`, past any
    leading dots: a staging (".<name>.staging-...") or moved-aside
    (".<name>.old-...") directory starts with one, and a shell-style
    pattern skips such names."""
    if not os.path.isdir(folder):
        return []
    return [os.path.join(folder, name) for name in os.listdir(folder)
            if name.lstrip(".").startswith(prefix)]


def reuse_folder(display):
    return os.path.join(display.temp, "progress-reuse")


def remove_reused(display):
    shutil.rmtree(reuse_folder(display), ignore_errors=True)


def closing_cancels(display, e2e, exe, how, folder, prefix, fail):
    run, window = start_showing_the_window(display, os.path.join(e2e, exe),
                                           lambda: remove_reused(display))
    if fail.check(window, f"{exe} showed no window to close"):
        if how == "close box":
            click_close_box(display.name, window)
        else:
            # Windows activates the window of the process the user started;
            # without a window manager, Wine needs the X focus given to it.
            subprocess.run(["xdotool", "windowfocus", "--sync", window], env=display.env,
                           stderr=subprocess.DEVNULL)
            subprocess.run(["xdotool", "key", "--window", window, "alt+F4"], env=display.env,
                           stderr=subprocess.DEVNULL)
    code = run.finish()
    # Wine hands a Linux parent the low 8 bits of the Windows exit code.
    fail.check(code == CANCELLED & 0xFF, f"{exe} closed by {how} ended with {code}")
    fail.check(b"argc=" not in run.output, f"{exe} closed by {how}: the application ran")
    left = leftovers(folder, prefix)
    fail.check(not left, f"{exe} closed by {how} left {left}")


def main():
    e2e, shots = sys.argv[1], sys.argv[2]
    missing = [tool for tool in TOOLS if not shutil.which(tool)]
    if missing:
        print(f"SKIP: {', '.join(missing)} missing (setup/install.sh installs them)")
        return 0
    os.makedirs(shots, exist_ok=True)
    prefix = os.path.join(os.path.dirname(os.environ["QORVEL_WINEPREFIX"]), "wineprefix-display")
    display = Display(prefix)
    fail = Failures()
    try:
        remove_reused(display)
        for stale in leftovers(display.temp, "progress_"):
            shutil.rmtree(stale, ignore_errors=True)
        slow_start_shows_the_window(display, e2e, shots, fail)
        fast_start_loads_nothing(display, e2e, fail)
        for exe in ["progress_never_onefile.exe", "progress_console_onefile.exe"]:
            took, _ = never_shows_a_window(display, e2e, exe, PRODUCT, fail)
            # Only a start slower than the delay shows that the window stays off.
            fail.check(took > DELAY_S + 1, f"{exe} took only {took:.2f} s: not slow enough")
        for how in ["close box", "alt+F4"]:
            closing_cancels(display, e2e, "progress_slow_onefile.exe", how, display.temp,
                            "progress_", fail)
        # The reusing launcher unpacks into a staging directory beside its
        # target in progress-reuse; a cancelled first start leaves neither.
        closing_cancels(display, e2e, "progress_reuse_onefile.exe", "close box",
                        reuse_folder(display), "", fail)
        first, window = start_showing_the_window(
            display, os.path.join(e2e, "progress_reuse_onefile.exe"), lambda: remove_reused(display))
        fail.check(window, "a reusing first start showed no window")
        fail.check(first.finish() == 0, "a reusing first start failed")
        never_shows_a_window(display, e2e, "progress_reuse_onefile.exe", PRODUCT, fail)
    finally:
        remove_reused(display)
        display.close()
    return 1 if fail.messages else 0


if __name__ == "__main__":
    sys.exit(main())

# B5: a packed console program (the benchmark application's files plus a
# program that returns at once) started to its entry, fresh and reusing,
# against the same program started directly from an installed folder that
# holds the same files; paired per round.
import os
import shutil
import subprocess

from harness import stats
from harness.startup_runs import run_rounds
from harness.wine import WINE, windows_path

LEVEL = 19
COMPANY = "QorvelBench"
PRODUCT = "B5"
PROGRAM = "stamp_program.exe"


def installed_folder(ws, programs, app):
    """The application's files and the program at the top: what an install
    puts on disk, and what is packed."""
    folder = ws.path("installed", app.name)
    program = os.path.join(folder, PROGRAM)
    stamp = folder + ".json"
    summary = ws.path("apps", app.name + ".json")
    if not (os.path.exists(stamp) and os.path.getmtime(stamp) >= os.path.getmtime(summary)):
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(app.root, folder)
        shutil.copyfile(summary, stamp)
    shutil.copyfile(programs.stamp_program, program)
    return folder, program


def build(ws, programs, folder, program, options, label):
    out = ws.path("exe", f"b5-{label}-{os.path.basename(folder)}.exe")
    inputs = [program, programs.packer, programs.sdk_archive, folder + ".json"]
    if not (os.path.exists(out) and all(os.path.getmtime(i) <= os.path.getmtime(out)
                                        for i in inputs)):
        print(f"  packing {os.path.basename(out)} ...", flush=True)
        subprocess.run([programs.packer, "build", "--exe", program, "--root", folder, "--sdk",
                        programs.sdk, "--level", str(LEVEL), "--quiet", "-o", out, *options],
                       check=True, stdin=subprocess.DEVNULL)
    return out


def count_processes(wine, exe, scratch):
    """How many processes a start of exe runs, the program included."""
    out = os.path.join(scratch, "b5-count.txt")
    if os.path.exists(out):
        os.remove(out)
    subprocess.run([WINE, exe, "count", windows_path(out), os.path.basename(exe)], env=wine.env,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    with open(out) as f:
        return int(f.read().split("=")[1])


def summarise(app, times, counts):
    row = {"app_bytes": app.size, "files": app.files, "processes": counts}
    marks = {name: [mark for _, mark in runs] for name, runs in times.items()}
    for name, runs in times.items():
        row[name + "_startup"] = stats.summary(marks[name])
        row[name + "_total"] = stats.summary([total for total, _ in runs])
    for name in ["fresh", "reuse"]:
        row[f"ratio_{name}"] = stats.median(
            [a / b for a, b in zip(marks[name], marks["direct"])])
        # The launcher's own share: what the packed start takes beyond the
        # program's own start, per round.
        row[f"{name}_launcher_part"] = stats.summary(
            [a - b for a, b in zip(marks[name], marks["direct"])])
    return row


def run(ws, wine, programs, size, rounds, log_path):
    app = ws.app(size)
    print(f"B5 packed program: {app.name}, {rounds} rounds", flush=True)
    folder, program = installed_folder(ws, programs, app)
    fresh = build(ws, programs, folder, program, ["--console"], "fresh")
    reuse = build(ws, programs, folder, program,
                  ["--console", "--reuse", "--company", COMPANY, "--product", PRODUCT], "reuse")
    cache = os.path.join(wine.local_app_data_dir(), COMPANY, PRODUCT)
    shutil.rmtree(cache, ignore_errors=True)
    # The warm-up round's reusing start unpacks; the counted ones reuse.
    times, _ = run_rounds(wine, programs.driver,
                          [("direct", program, []), ("fresh", fresh, []), ("reuse", reuse, [])],
                          {}, rounds, log_path)
    counts = {name: count_processes(wine, exe, ws.root)
              for name, exe in [("direct", program), ("fresh", fresh), ("reuse", reuse)]}
    shutil.rmtree(cache, ignore_errors=True)
    return summarise(app, times, counts)

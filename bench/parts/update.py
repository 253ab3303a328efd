# B8: an update's first start. Version 2 of the default application (20
# files changed, about 2 MB, 5 added, 5 removed) starts for the first time
# with version 1's reused directory beside it, against its first start into
# an empty folder, paired per round; and against its own second start.
# Reading every file taken from version 1 to verify it is the floor of this
# work: a second start of version 2 built with --reuse-check contents reads
# every file the same way, and is reported beside it. A copy of version 2
# with the time mark recorder linked in says how many files and bytes each
# update took and unpacked.
import json
import os
import random
import shutil

from harness import stats
from harness.apps import App
from harness.startup_runs import FIRST_TIME_CODE
from harness.wine import windows_path
from parts.startup import LEVEL

COMPANY = "QorvelBench"
PRODUCT = "B8"
CHANGED, ADDED, REMOVED = 20, 5, 5
CHANGED_BYTES = 2 * 10**6


def _files(root):
    found = []
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            found.append((os.path.relpath(path, root), os.path.getsize(path)))
    return sorted(found)


def version_2(ws, app, seed=8):
    """Version 1's tree with files changed, added and removed, the same for
    the same seed."""
    tree = ws.path("apps", app.name + "-v2")
    summary_file = tree + ".json"
    if os.path.isdir(tree) and os.path.exists(summary_file):
        with open(summary_file) as f:
            return App(tree, json.load(f))
    shutil.rmtree(tree, ignore_errors=True)
    shutil.copytree(app.root, tree)
    rng = random.Random(seed)
    files = _files(tree)
    # Files of about CHANGED_BYTES / CHANGED each, so the change is about
    # CHANGED_BYTES in all.
    share = CHANGED_BYTES // CHANGED
    fitting = sorted(files, key=lambda f: abs(f[1] - share))[:3 * CHANGED]
    changed = rng.sample(fitting, CHANGED)
    for name, size in changed:
        path = os.path.join(tree, name)
        with open(path, "r+b") as f:
            data = bytearray(f.read())
            for at in range(0, size, 1024):
                data[at] ^= 0x5A
            f.seek(0)
            f.write(data)
    rest = [f for f in files if f not in changed]
    for name, _ in rng.sample(rest, REMOVED):
        os.remove(os.path.join(tree, name))
    for i in range(ADDED):
        with open(os.path.join(tree, f"added_in_v2_{i}.bin"), "wb") as f:
            f.write(rng.randbytes(40000))
    after = _files(tree)
    summary = {"files": len(after), "bytes": sum(size for _, size in after),
               "changed": len(changed), "changed_bytes": sum(size for _, size in changed),
               "added": ADDED, "removed": REMOVED}
    with open(summary_file, "w") as f:
        json.dump(summary, f)
    return App(tree, summary)


def _tallies(path):
    """The tallies of each marked start, as {name: [amounts]}."""
    found = {}
    if not os.path.exists(path):
        return found
    with open(path) as f:
        for line in f:
            for word in line.split():
                name, _, value = word.partition("=")
                if name in ("files_taken", "bytes_taken", "files_unpacked", "bytes_unpacked"):
                    found.setdefault(name, []).append(int(value))
    return found


def measure(ws, wine, programs, app, rounds, log_path):
    v2_app = version_2(ws, app)
    v1_payload = ws.payload(app, LEVEL, False)
    v2_payload = ws.payload(v2_app, LEVEL, False)
    options = ["--reuse", "--company", COMPANY, "--product", PRODUCT]
    v1 = ws.launcher(v1_payload, options, "b8")
    v2 = ws.launcher(v2_payload, options, "b8")
    marked = ws.marked_launcher(v2_payload, options, "b8")
    contents = ws.launcher(v2_payload, ["--reuse", "--company", COMPANY, "--product",
                                        PRODUCT + "C", "--reuse-check", "contents"], "b8-contents")
    product = os.path.join(wine.local_app_data_dir(), COMPANY, PRODUCT)
    marks_file = os.path.join(os.path.dirname(log_path), "update-marks.txt")
    if os.path.exists(marks_file):
        os.remove(marks_file)
    times = {}

    def run(name, exe, round_number):
        [(_, seconds, code)] = wine.run_driver(programs.driver, [(name, exe, [])], log_path)
        if code < FIRST_TIME_CODE:
            raise RuntimeError(f"{name} failed with exit code {code}")
        if round_number:
            times.setdefault(name, []).append((seconds, code / 1e6))

    def with_version_1():
        shutil.rmtree(product, ignore_errors=True)
        run("v1_first", v1, 0)

    # Each round: version 2's first start into an empty folder; then, with
    # version 1 unpacked first, its first start as an update and its second
    # start; then the same update through the marked copy, and a second
    # start that reads every file. The two first starts swap places from
    # round to round.
    for round_number in range(rounds + 1):
        for step in (["empty", "update"] if round_number % 2 else ["update", "empty"]):
            if step == "empty":
                shutil.rmtree(product, ignore_errors=True)
                run("empty_first", v2, round_number)
            else:
                with_version_1()
                run("update_first", v2, round_number)
                run("second", v2, round_number)
        with_version_1()
        wine.env["BENCH_MARKS_FILE"] = windows_path(marks_file) if round_number else "NUL"
        try:
            run("update_marked", marked, round_number)
        finally:
            del wine.env["BENCH_MARKS_FILE"]
        run("contents_second", contents, round_number)
    shutil.rmtree(os.path.join(wine.local_app_data_dir(), COMPANY), ignore_errors=True)

    row = {"app_bytes": app.size, "files": app.files, "v2": v2_app.summary,
           "tallies": {name: stats.median(values)
                       for name, values in _tallies(marks_file).items()}}
    for name, values in times.items():
        row[name + "_startup"] = stats.summary([mark for _, mark in values])
        row[name + "_total"] = stats.summary([total for total, _ in values])

    def paired(a, b):
        return stats.median([x[1] / y[1] for x, y in zip(times[a], times[b])])

    row["ratio_update_empty"] = paired("update_first", "empty_first")
    row["ratio_update_second"] = paired("update_first", "second")
    row["ratio_contents_second_empty"] = paired("contents_second", "empty_first")
    row["ratio_second_empty"] = paired("second", "empty_first")
    return row


def run(ws, wine, programs, size, rounds, log_path):
    app = ws.app(size)
    print(f"B8 update: {app.name}, {rounds} rounds", flush=True)
    return measure(ws, wine, programs, app, rounds, log_path)

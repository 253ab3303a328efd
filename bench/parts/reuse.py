# B4: a launcher built with --reuse, on its second start (the directory is
# there and checked, nothing is unpacked) and on its first (an empty cache),
# against the B1 floor of the same application measured in the same rounds,
# and the first start (which publishes before its files reach the disk and
# flushes them once the application has returned)
# against a launcher that unpacks afresh on every run. The second start is
# measured with both checks: names and sizes (the default), and
# --reuse-check contents, which reads every file.
#
# The second start is also measured against the application installed: a
# minimal host (bench/win/installed_host.cpp) that loads the same main
# library from the same reused directory and calls run_code, with no
# launcher at all. A copy of the reusing launcher with the time mark
# recorder linked in (launcher/diag/time_marks.h) runs beside it and writes
# where its time goes, step by step.
import glob
import os
import shutil

from harness import stats
from harness.startup_runs import FIRST_TIME_CODE, check_no_leftovers, zstd_decode_seconds
from harness.wine import windows_path
from parts.startup import LEVEL, check_same_records

COMPANY = "QorvelBench"
PRODUCT = "B4"


def _check(results, round_number, into):
    for name, seconds, code in results:
        if code < FIRST_TIME_CODE:
            raise RuntimeError(f"{name} failed with exit code {code}")
        if round_number:
            into.setdefault(name, []).append((seconds, code / 1e6))


def _rotated(candidates, round_number):
    shift = round_number % len(candidates)
    return candidates[shift:] + candidates[:shift]


def _split(path):
    """Where a marked start's time goes: per mark, in the order of the
    marks, the milliseconds since the driver's start mark and since the mark
    before (the process's start for the first), medians over the starts."""
    starts = []
    with open(path) as f:
        for line in f:
            marks = [word.partition("=") for word in line.split()]
            starts.append([(name, int(value) / 1e3) for name, _, value in marks])
    if not starts:
        return []
    order = [name for name, _ in starts[0]]
    starts = [s for s in starts if [name for name, _ in s] == order]
    split = []
    for i, name in enumerate(order):
        at = [s[i][1] for s in starts]
        step = [s[i][1] - (s[i - 1][1] if i else 0) for s in starts]
        split.append({"mark": name, "at_ms": stats.median(at), "step_ms": stats.median(step),
                      "starts": len(starts)})
    return split


def measure(ws, wine, programs, app, rounds, log_path):
    payload = ws.payload(app, LEVEL, False)
    frame = ws.frame(payload)
    check_same_records(frame, ws.raw_stream(app))
    fresh, floor = ws.launcher(payload), ws.floor(app)
    reuse_options = ["--reuse", "--company", COMPANY, "--product", PRODUCT]
    reuse = ws.launcher(payload, reuse_options, "reuse")
    marked = ws.marked_launcher(payload, reuse_options, "reuse")
    marks_file = os.path.join(os.path.dirname(log_path), "reuse-marks.txt")
    if os.path.exists(marks_file):
        os.remove(marks_file)
    contents = ws.launcher(payload, ["--reuse", "--company", COMPANY, "--product", PRODUCT + "C",
                                     "--reuse-check", "contents"], "reuse-contents")
    cache = os.path.join(wine.local_app_data_dir(), COMPANY)
    times, decodes = {}, []
    # Each round empties the cache, so the first start of the reusing
    # launcher unpacks (beside a fresh-directory launcher, in rotating
    # order); then its second start runs beside the floor, the installed
    # application and the marked launcher, which finds the same directory.
    for round_number in range(rounds + 1):
        shutil.rmtree(cache, ignore_errors=True)
        first = wine.run_driver(programs.driver, _rotated(
            [("fresh", fresh, []), ("reuse_first", reuse, []),
             ("contents_first", contents, [])], round_number), log_path)
        library = glob.glob(os.path.join(cache, PRODUCT, "*", "stamp_app.dll"))
        if len(library) != 1:
            raise RuntimeError(f"expected one reused directory under {cache}, saw {library}")
        wine.env["BENCH_MARKS_FILE"] = windows_path(marks_file) if round_number else "NUL"
        try:
            second = wine.run_driver(programs.driver, _rotated(
                [("reuse_second", reuse, []), ("contents_second", contents, []),
                 ("floor", floor, []),
                 ("installed", programs.installed_host, [windows_path(library[0])]),
                 ("reuse_marked", marked, [])], round_number), log_path)
        finally:
            del wine.env["BENCH_MARKS_FILE"]
        check_no_leftovers(wine.temp_dir())
        decoded = zstd_decode_seconds(frame)
        _check(first + second, round_number, times)
        if round_number:
            decodes.append(decoded)
    shutil.rmtree(cache, ignore_errors=True)
    row = summarise(app, os.path.getsize(payload), times, decodes)
    row["second_start_split"] = _split(marks_file)
    return row


def summarise(app, payload_size, times, decodes):
    floor_startup = [mark + d for (_, mark), d in zip(times["floor"], decodes)]
    floor_total = [total + d for (total, _), d in zip(times["floor"], decodes)]
    row = {"app_bytes": app.size, "files": app.files, "payload_bytes": payload_size,
           "floor_startup": stats.summary(floor_startup),
           "floor_total": stats.summary(floor_total)}
    for name in ["fresh", "reuse_first", "reuse_second", "contents_second", "installed",
                 "reuse_marked"]:
        row[name + "_startup"] = stats.summary([mark for _, mark in times[name]])
        row[name + "_total"] = stats.summary([total for total, _ in times[name]])
    second_startup = [mark for _, mark in times["reuse_second"]]
    second_total = [total for total, _ in times["reuse_second"]]
    row["ratio_second_startup"] = stats.median(
        [a / b for a, b in zip(second_startup, floor_startup)])
    row["ratio_second_total"] = stats.median([a / b for a, b in zip(second_total, floor_total)])
    row["ratio_first_startup"] = stats.median(
        [r[1] / f[1] for r, f in zip(times["reuse_first"], times["fresh"])])
    row["ratio_first_total"] = stats.median(
        [r[0] / f[0] for r, f in zip(times["reuse_first"], times["fresh"])])
    # The second start against the application installed, paired per round.
    row["ratio_installed_startup"] = stats.median(
        [r[1] / i[1] for r, i in zip(times["reuse_second"], times["installed"])])
    row["ratio_installed_total"] = stats.median(
        [r[0] / i[0] for r, i in zip(times["reuse_second"], times["installed"])])
    # What reading every file costs a second start, paired per round.
    row["ratio_contents_second_startup"] = stats.median(
        [c[1] / r[1] for c, r in zip(times["contents_second"], times["reuse_second"])])
    return row


def run(ws, wine, programs, size, rounds, log_path):
    app = ws.app(size)
    print(f"B4 reuse: {app.name}, {rounds} rounds", flush=True)
    return measure(ws, wine, programs, app, rounds, log_path)

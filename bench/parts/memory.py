# B2: peak memory of the parent and of the child for a small and a large
# payload packed with the same settings.
#
# Parent: started from Linux, so its pid is known: /proc/<pid>/status,
# sampled every few milliseconds until it ends, gives its peak resident set
# (VmHWM, the kernel's high-water mark) and the peaks of its private
# (RssAnon) and file-backed (RssFile) parts.
# Child: Wine creates it detached; it is found by its command line and
# sampled the same way. It also reports on itself as a cross-check: the main
# library reads K32GetProcessMemoryInfo for its own process (Wine fills it
# from the kernel's VmHWM and RssAnon of that very process) at entry to
# run_code, after which the child holds a moment and ends.
# Committed: each size is run once more under the commit sampler, which
# walks the address space of the parent and of the child every few
# milliseconds from the Windows side and keeps the peak of what each has
# committed privately: what Windows charges a process for. RssAnon also
# holds Wine's own table of one byte per page of every mapped view, the
# image with its payload included, and misses committed pages never touched.
#
# The launchers are built with --progress-after never: the progress window
# shows only when a start takes longer than its delay, which the large
# application's does and the small one's does not, and its thread and the
# window libraries would be counted against the payload's size. Each size
# is run once more under the commit sampler as built by default, window and
# all, and that parent's peak is reported beside the others.
#
# B2w: the child's memory while the application runs, for one application
# packed at one level with and without --long (a 128 MiB window). At entry
# to run_code the child reports the private memory it has committed, from a
# walk of its own address space (under Wine neither PrivateUsage nor the
# kernel's VmData show a commit): a decoder still held at that point shows
# there.
import os

from harness import stats
from harness.proc_memory import sample_until_exit
from harness.wine import windows_path

HOLD_MS = 500


def _self_report(path):
    """The counters in bytes: plain numbers, and the kernel's "N kB"."""
    values = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.partition(":")
            words = value.split()
            if len(words) == 1 and words[0].isdigit():
                values[key] = int(words[0])
            elif len(words) == 2 and words[0].isdigit() and words[1] == "kB":
                values[key] = int(words[0]) * 1024
    return values


def _one_run(wine, exe, report):
    if os.path.exists(report):
        os.remove(report)
    process = wine.popen(exe, ["memory", windows_path(report), str(HOLD_MS)])
    peaks, order, code = sample_until_exit(process, os.path.basename(exe))
    if code != 0:
        raise RuntimeError(f"{exe} ended with status {code}")
    # Wine starts a process through a fork that ends at once; now and then a
    # scan finds it, with the parent's command line.
    children = [pid for pid in order if pid != process.pid and peaks[pid]["samples"] > 1]
    if process.pid not in peaks or len(children) != 1:
        raise RuntimeError(f"expected one parent and one child process, saw {order}")
    own = _self_report(report)
    parent, child = peaks[process.pid], peaks[children[0]]
    return {
        "parent_peak_rss": parent["VmHWM"],
        "parent_peak_private": parent["RssAnon"],
        "parent_peak_file": parent["RssFile"],
        "child_peak_rss": own["PeakWorkingSetSize"],
        "child_private": own["PeakPagefileUsage"],
        "child_committed": own["CommittedPrivate"],
        "child_peak_rss_sampled": child["VmHWM"],
        "child_peak_private_sampled": child["RssAnon"],
    }


def _committed_run(wine, sampler, exe, report):
    processes, code = wine.run_commit_sampler(sampler, exe,
                                              ["memory", windows_path(report), str(HOLD_MS)])
    if code != 0:
        raise RuntimeError(f"{exe} ended with exit code {code} under the commit sampler")
    if len(processes) != 2:
        raise RuntimeError(f"expected one parent and one child process, saw {processes}")
    (_, _, parent), (_, _, child) = processes
    return {"parent_peak_committed": parent, "child_peak_committed": child}


def _shipped_parent_committed(wine, sampler, exe, report):
    """The parent's peak alone: when the progress window shows, Wine may
    start its desktop process as a child of the launcher."""
    processes, code = wine.run_commit_sampler(sampler, exe,
                                              ["memory", windows_path(report), str(HOLD_MS)])
    if code != 0 or not processes:
        raise RuntimeError(f"{exe} ended with exit code {code} under the commit sampler")
    return processes[0][2]


def measure(ws, wine, programs, app, level, repeats, report, long_distance=False):
    payload = ws.payload(app, level, long_distance)
    exe = ws.launcher(payload, ["--progress-after", "never"], "no-window")
    shipped = ws.launcher(payload)
    runs = [{**_one_run(wine, exe, report),
             **_committed_run(wine, programs.commit_sampler, exe, report),
             "parent_peak_committed_shipped": _shipped_parent_committed(
                 wine, programs.commit_sampler, shipped, report)}
            for _ in range(repeats)]
    row = {key: stats.median([r[key] for r in runs]) for key in runs[0]}
    row.update(app_bytes=app.size, payload_bytes=os.path.getsize(payload), runs=len(runs))
    return row


def run(ws, wine, programs, sizes, level, repeats, report):
    rows = []
    for size in sizes:
        app = ws.app(size)
        print(f"B2 memory: {app.name}, level {level}", flush=True)
        rows.append(measure(ws, wine, programs, app, level, repeats, report))
    small, large = rows
    ratios = {key: large[key] / small[key] for key in small
              if key.startswith(("parent_", "child_")) and small[key]}
    return {"level": level, "rows": rows, "ratios": ratios}


def window_cost(ws, wine, programs, size, level, repeats, report):
    """The child's memory at entry to run_code with --long against without."""
    app = ws.app(size)
    rows = []
    for long_distance in (False, True):
        print(f"B2w child memory: {app.name}, level {level}"
              + (" --long" if long_distance else ""), flush=True)
        row = measure(ws, wine, programs, app, level, repeats, report, long_distance)
        row["long"] = long_distance
        rows.append(row)
    plain, long = rows
    ratios = {key: long[key] / plain[key] for key in plain
              if key.startswith("child_") and plain[key]}
    return {"level": level, "rows": rows, "ratios": ratios}

# B6: this build's launcher against another build's (--baseline BUILD_ROOT,
# for example a checkout of the previous release built with
# scripts/build.sh), on the hello sample's files with the benchmark's main
# library: each launcher made by its own build's packer and SDK, started in
# rotating order, paired per round. A change that must not slow a fast
# start (a progress window that loads nothing until its delay, say) is held
# to this figure.
import os
import subprocess

from harness import stats
from harness.startup_runs import run_rounds

LEVEL = 19


def _launcher(packer, sdk, main, root, out):
    subprocess.run([packer, "build", "--main", main, "--root", root, "--sdk", sdk,
                    "--level", str(LEVEL), "-o", out, "--quiet"], check=True,
                   stdin=subprocess.DEVNULL)
    return out


def run(ws, wine, programs, baseline_root, rounds, log_path):
    root = os.path.join(programs.source_root, "samples", "hello", "data")
    out = ws.path("exe")
    this = _launcher(programs.packer, programs.sdk, programs.stamp_app, root,
                     os.path.join(out, "hello-this.exe"))
    other = _launcher(os.path.join(baseline_root, "host", "packer", "qorvel-pack"),
                      os.path.join(baseline_root, "target", "sdk"), programs.stamp_app, root,
                      os.path.join(out, "hello-baseline.exe"))
    print(f"B6 against {baseline_root}: hello sample, {rounds} rounds", flush=True)
    times, _ = run_rounds(wine, programs.driver,
                          [("this", this, []), ("baseline", other, [])], {}, rounds, log_path)
    this_startup = [mark for _, mark in times["this"]]
    base_startup = [mark for _, mark in times["baseline"]]
    this_total = [total for total, _ in times["this"]]
    base_total = [total for total, _ in times["baseline"]]
    return {
        "baseline": baseline_root,
        "this_startup": stats.summary(this_startup),
        "baseline_startup": stats.summary(base_startup),
        "this_total": stats.summary(this_total),
        "baseline_total": stats.summary(base_total),
        "ratio_startup_paired": stats.median([a / b for a, b in zip(this_startup, base_startup)]),
        "ratio_total_paired": stats.median([a / b for a, b in zip(this_total, base_total)]),
    }

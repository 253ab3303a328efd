#!/usr/bin/python3
# Runs the benchmarks (start-up, memory, packer) and writes the report to
# results/. Normally started through bench/run.sh, which builds first.
import argparse
import datetime
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from harness import report  # noqa: E402
from harness.apps import Workspace  # noqa: E402
from harness.programs import Programs  # noqa: E402
from harness.wine import WINE, Wine  # noqa: E402
from parts import baseline, memory, packer, program, reuse, startup, sweep, update  # noqa: E402

M = 10**6
# (application sizes with their start-up rounds; 0: the main library alone),
# memory sizes and level,
# packer settings, repeats and start-up rounds per setting.
FULL = {
    "startup": [(0, 9), (10 * M, 5), (25 * M, 5), (54 * M, 31), (100 * M, 5), (200 * M, 3)],
    "memory": ([50 * M, 1 << 30], 9, 3),
    "memory_window": (10 * M, 3, 3),
    "packer_app": 54 * M,
    "packer": [(1, False), (3, False), (9, False), (19, False), (19, True)],
    "packer_repeats": 2,
    "settings_rounds": 5,
    "reuse": (54 * M, 31),
    "update": (54 * M, 21),
    "program": (54 * M, 31),
    "baseline_rounds": 31,
    "sweep": 21,
}
QUICK = {
    "startup": [(0, 3), (10 * M, 3), (25 * M, 3)],
    "memory": ([10 * M, 50 * M], 3, 1),
    "memory_window": (10 * M, 3, 1),
    "packer_app": 10 * M,
    "packer": [(3, False), (19, False)],
    "packer_repeats": 1,
    "settings_rounds": 2,
    "reuse": (10 * M, 3),
    "update": (10 * M, 3),
    "program": (10 * M, 3),
    "baseline_rounds": 5,
    "sweep": 5,
}


def machine_facts(mode):
    def first_line(args):
        try:
            return subprocess.run(args, capture_output=True, text=True).stdout.splitlines()[0]
        except (OSError, IndexError):
            return "unknown"
    cpu = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    return {"cores": os.cpu_count(), "cpu": cpu, "load_start": _load(), "load_end": None,
            "wine": first_line([WINE, "--version"]),
            "zstd": first_line(["zstd", "--version"]).strip("* "),
            "date": datetime.datetime.now().isoformat(timespec="seconds"), "mode": mode}


def _load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    parser = argparse.ArgumentParser(description="Runs the benchmarks; see docs/benchmarks.md.")
    parser.add_argument("--build-root", required=True, help="holds host/ and target/")
    parser.add_argument("--results", default=os.path.join(os.path.dirname(HERE), "results"))
    parser.add_argument("--quick", action="store_true", help="small sizes, a few minutes")
    parser.add_argument("--only", default="b1,b2,b2w,b3,b4,b5,b7,b8",
                        help="comma-separated: b1, b2, b2w, b3, b4, b5, b6, b7, b8")
    parser.add_argument("--baseline", metavar="BUILD_ROOT",
                        help="b6: another build's root (host/ and target/) to compare the "
                             "hello sample's start-up against")
    parser.add_argument("--rounds", type=int, help="rounds of B7 instead of the mode's")
    parser.add_argument("--report-only", action="store_true",
                        help="write the report again from results/bench.json, run nothing")
    args = parser.parse_args()
    if args.report_only:
        previous = report.load(args.results)
        if not previous:
            parser.error(f"no figures in {args.results}/bench.json")
        print("wrote", report.write(args.results, previous["runs"], previous["results"]))
        return
    config = QUICK if args.quick else FULL
    only = set(args.only.lower().split(","))
    machine = machine_facts("quick" if args.quick else "full")

    work = os.path.join(os.path.abspath(args.build_root), "bench")
    programs = Programs(os.path.dirname(HERE), os.path.abspath(args.build_root),
                        os.path.join(work, "win"))
    programs.build_helpers()
    ws = Workspace(work, programs)
    wine = Wine(os.path.join(work, "wineprefix"))
    log = os.path.join(work, "driver.log")
    threads = os.cpu_count()
    results = {}
    wine.start()
    try:
        if "b3" in only:
            app = ws.app(config["packer_app"])
            results["packer"] = packer.compare(ws, programs, app, config["packer"],
                                               config["packer_repeats"], threads)
            results["settings_startup"] = packer.startup_by_settings(
                ws, wine, programs, app, config["packer"], config["settings_rounds"], log)
        if "b1" in only:
            results["startup"] = startup.run(ws, wine, programs, config["startup"], log)
        if "b4" in only:
            size, rounds = config["reuse"]
            results["reuse"] = reuse.run(ws, wine, programs, size, rounds, log)
        if "b8" in only:
            size, rounds = config["update"]
            results["update"] = update.run(ws, wine, programs, size, rounds, log)
        if "b6" in only or args.baseline:
            if not args.baseline:
                parser.error("b6 needs --baseline BUILD_ROOT")
            results["baseline"] = baseline.run(ws, wine, programs, os.path.abspath(args.baseline),
                                               config["baseline_rounds"], log)
        if "b5" in only:
            size, rounds = config["program"]
            results["program"] = program.run(ws, wine, programs, size, rounds, log)
        if "b7" in only:
            hello = os.path.join(os.path.abspath(args.build_root), "target", "samples",
                                 "hello_onefile.exe")
            results["sweep"] = sweep.run(wine, programs, hello, args.rounds or config["sweep"],
                                         log)
        if "b2" in only:
            sizes, level, repeats = config["memory"]
            results["memory"] = memory.run(ws, wine, programs, sizes, level, repeats,
                                           os.path.join(work, "child-memory.txt"))
        if "b2w" in only:
            size, level, repeats = config["memory_window"]
            results["memory_window"] = memory.window_cost(
                ws, wine, programs, size, level, repeats, os.path.join(work, "child-memory.txt"))
    finally:
        wine.stop()
    machine["load_end"] = _load()
    runs = {part: machine for part in results}
    previous = report.load(args.results)
    if previous:
        # Parts not run this time keep the figures of the run that made them.
        for part, figures in previous["results"].items():
            if part not in results:
                results[part] = figures
                runs[part] = previous["runs"].get(part, previous.get("machine"))
    print("wrote", report.write(args.results, runs, results))


if __name__ == "__main__":
    main()

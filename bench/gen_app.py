#!/usr/bin/python3
# Writes a synthetic application tree for the benchmarks: by default about
# 960 files and 54 MB, the same bytes for the same seed.
import argparse
import json
import os
import shutil
import sys
from collections import Counter
from concurrent.futures import ProcessPoolExecutor

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from synth.contents import MAKERS, compressed  # noqa: E402
from synth.layout import plan_app  # noqa: E402

MIN_SIZE = 10 * 10**6
MAX_SIZE = 1 << 30


def parse_size(text):
    units = {"k": 10**3, "m": 10**6, "g": 10**9, "ki": 1 << 10, "mi": 1 << 20, "gi": 1 << 30}
    text = text.strip().lower().removesuffix("b")
    for suffix in sorted(units, key=len, reverse=True):
        if text.endswith(suffix):
            return int(float(text[: -len(suffix)]) * units[suffix])
    return int(text)


def file_contents(seed, index, planned):
    # Each file has a generator of its own, so files can be made in any order.
    rng = np.random.Generator(np.random.PCG64([seed, index]))
    if planned.kind == "compressed":
        return compressed(rng, planned.size, planned.extension)
    return MAKERS[planned.kind](rng, planned.size)


def write_file(out_dir, seed, index, planned):
    target = os.path.join(out_dir, *planned.path.split("/"))
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "wb") as f:
        f.write(file_contents(seed, index, planned))


def summary(files):
    sizes = sorted(f.size for f in files)
    by_kind = Counter()
    for f in files:
        by_kind[f.kind] += f.size
    return {
        "files": len(files),
        "bytes": sum(sizes),
        "directories": len({os.path.dirname(f.path) for f in files if "/" in f.path}),
        "deepest": max(f.path.count("/") for f in files),
        "smallest": sizes[0],
        "median": sizes[len(sizes) // 2],
        "largest": sizes[-1],
        "under_100_bytes": sum(s < 100 for s in sizes),
        "over_1_mb": sum(s > 10**6 for s in sizes),
        "bytes_by_kind": dict(by_kind),
    }


def main():
    parser = argparse.ArgumentParser(
        description="Writes a synthetic application tree for the benchmarks.")
    parser.add_argument("out_dir", help="directory to create; must not exist yet")
    parser.add_argument("--size", default="54M", help="total bytes, 10M to 1GiB (default 54M)")
    parser.add_argument("--files", type=int, default=960, help="number of files (default 960)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    args = parser.parse_args()
    total = parse_size(args.size)
    if not MIN_SIZE <= total <= MAX_SIZE:
        parser.error(f"--size {args.size}: must be between 10M and 1GiB")
    if args.files < 1:
        parser.error("--files must be at least 1")
    if os.path.exists(args.out_dir):
        parser.error(f"{args.out_dir} exists already")

    files = plan_app(args.seed, total, args.files)
    partial = args.out_dir + ".partial"
    shutil.rmtree(partial, ignore_errors=True)  # left by an interrupted run
    os.makedirs(partial)
    with ProcessPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        # Largest first, so the big files do not end up last on one worker.
        order = sorted(range(len(files)), key=lambda i: -files[i].size)
        list(pool.map(write_file, [partial] * len(order), [args.seed] * len(order), order,
                      [files[i] for i in order], chunksize=8))
    os.rename(partial, args.out_dir)
    json.dump(summary(files), sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()

# Interleaved start-up runs: launchers and floors through the driver under
# Wine, and zstd -d of the same frames on the Linux side, round by round.
import os
import subprocess
import time

# Exit codes at or above this are the microseconds the program reports (see
# bench/win/elapsed.h); below it they are failures.
FIRST_TIME_CODE = 16


def zstd_decode_seconds(frame):
    start = time.perf_counter()
    subprocess.run(["zstd", "-d", "-q", "-c", frame], stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def check_no_leftovers(temp_dir):
    left = [d for d in os.listdir(temp_dir) if d.startswith(("onefile_", "floor_"))]
    if left:
        raise RuntimeError(f"run directories left behind in {temp_dir}: {left[:3]}")


def run_rounds(wine, driver, candidates, frames, rounds, log_path):
    """candidates: [(name, exe, args)] run through the driver each round, in
    an order that rotates from round to round; frames: {name: zstd frame}
    decoded on the host after them. One warm-up round is not counted.
    Returns {name: [(seconds, reported mark seconds)]} and {name: [zstd s]}."""
    times = {name: [] for name, _, _ in candidates}
    decodes = {name: [] for name in frames}
    for round_number in range(rounds + 1):
        shift = round_number % len(candidates)
        order = candidates[shift:] + candidates[:shift]
        results = wine.run_driver(driver, order, log_path)
        check_no_leftovers(wine.temp_dir())
        decoded = {name: zstd_decode_seconds(frame) for name, frame in frames.items()}
        for name, seconds, code in results:
            if code < FIRST_TIME_CODE:
                raise RuntimeError(f"{name} failed with exit code {code}")
            if round_number:
                times[name].append((seconds, code / 1e6))
        if round_number:
            for name, seconds in decoded.items():
                decodes[name].append(seconds)
    return times, decodes

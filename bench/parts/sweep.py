# B7: the sweep of leftovers beside a short run. The hello sample end to
# end, from the Windows side, with the temporary folder clean and with one
# leftover run directory of 1,000 files that the start sweeps; the sweep
# goes on beside the application and stops when it ends, so the leftover
# must not lengthen the run.
import os
import shutil

from harness import stats

LEFTOVER_FILES = 1000
# Run directory name of a parent that is gone: no process has that id.
LEFTOVER_NAME = "onefile_3999996_123456_AAAAAAAAAAA"


def _make_leftover(temp_dir):
    path = os.path.join(temp_dir, LEFTOVER_NAME)
    shutil.rmtree(path, ignore_errors=True)
    for i in range(LEFTOVER_FILES):
        folder = os.path.join(path, f"d{i // 100}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"f{i}.bin"), "wb") as f:
            f.write(b"x" * 512)
    return path


def _run(wine, driver, hello, name, log_path):
    [(_, seconds, code)] = wine.run_driver(driver, [(name, hello, [])], log_path)
    if code != 0:
        raise RuntimeError(f"hello ({name}) failed with exit code {code}")
    return seconds


def run(wine, programs, hello, rounds, log_path):
    print(f"B7 sweep beside a run: hello, {LEFTOVER_FILES}-file leftover, {rounds} rounds",
          flush=True)
    temp = wine.temp_dir()
    clean, leftover, swept = [], [], 0
    # One warm-up round; the order alternates from round to round.
    for round_number in range(rounds + 1):
        times = {}
        for name in (["clean", "leftover"] if round_number % 2 else ["leftover", "clean"]):
            path = _make_leftover(temp) if name == "leftover" else None
            times[name] = _run(wine, programs.driver, hello, name, log_path)
            if path:
                swept += not os.path.exists(path)
                shutil.rmtree(path, ignore_errors=True)
        if round_number:
            clean.append(times["clean"])
            leftover.append(times["leftover"])
    return {"files": LEFTOVER_FILES, "clean": stats.summary(clean),
            "leftover": stats.summary(leftover),
            "ratio": stats.median([a / b for a, b in zip(leftover, clean)]),
            "swept_whole": swept, "rounds": rounds}

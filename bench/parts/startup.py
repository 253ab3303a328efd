# B1: start-up of the packed executable against the floor measured in the
# same run (the floor program writing the same files from an uncompressed
# copy, plus zstd -d of the same frame on the host).
import hashlib
import os
import subprocess

from harness import stats
from harness.startup_runs import run_rounds
from harness.wine import windows_path

LEVEL = 19


def _digest_of_decoded(frame):
    digest = hashlib.sha256()
    with subprocess.Popen(["zstd", "-d", "-q", "-c", frame], stdout=subprocess.PIPE) as z:
        while chunk := z.stdout.read(1 << 20):
            digest.update(chunk)
    return digest.hexdigest()


def _digest_of_file(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            digest.update(chunk)
    return digest.hexdigest()


def check_same_records(frame, raw_stream):
    """The floor must write exactly what the launcher writes."""
    if _digest_of_decoded(frame) != _digest_of_file(raw_stream):
        raise RuntimeError(f"{raw_stream} differs from the records in {frame}")


def _close_times(path):
    """The floor's time in CloseHandle per run, the warm-up run dropped."""
    with open(path) as f:
        return [int(line) / 1e6 for line in f if line.strip()][1:]


def _decode_in_wine(wine, programs, ws, payload, log_path):
    """The launcher's own decoder on the payload, without writing: the
    fastest of a few passes."""
    timer = ws.decode_timer(payload)
    [(_, _, code)] = wine.run_driver(programs.driver, [("decode", timer, ["5"])], log_path)
    return code / 1e6


def summarise(app_size, files, payload_size, launcher, floor, decodes):
    to_app = [mark for _, mark in launcher]
    written = [mark for _, mark in floor]
    floor_startup = [w + d for w, d in zip(written, decodes)]
    launcher_total = [total for total, _ in launcher]
    floor_total = [total + d for (total, _), d in zip(floor, decodes)]
    row = {
        "app_bytes": app_size, "files": files, "payload_bytes": payload_size,
        "launcher_startup": stats.summary(to_app),
        "floor_written": stats.summary(written),
        "zstd_d": stats.summary(decodes),
        "floor_startup": stats.summary(floor_startup),
        "launcher_total": stats.summary(launcher_total),
        "floor_total": stats.summary(floor_total),
    }
    row["ratio_startup"] = row["launcher_startup"]["median"] / row["floor_startup"]["median"]
    row["ratio_total"] = row["launcher_total"]["median"] / row["floor_total"]["median"]
    # Paired per round: the two candidates ran back to back.
    row["ratio_startup_paired"] = stats.median([a / b for a, b in zip(to_app, floor_startup)])
    row["ratio_total_paired"] = stats.median(
        [a / b for a, b in zip(launcher_total, floor_total)])
    return row


def measure(ws, wine, programs, app, rounds, log_path, level=LEVEL, long_distance=False):
    payload = ws.payload(app, level, long_distance)
    frame = ws.frame(payload)
    raw = ws.raw_stream(app)
    check_same_records(frame, raw)
    launcher, floor = ws.launcher(payload), ws.floor(app)
    closes = ws.path("floor-close-times.txt")
    if os.path.exists(closes):
        os.remove(closes)
    times, decodes = run_rounds(wine, programs.driver,
                                [("launcher", launcher, []),
                                 ("floor", floor, [windows_path(closes)])],
                                {"zstd": frame}, rounds, log_path)
    row = summarise(app.size, app.files, os.path.getsize(payload), times["launcher"],
                    times["floor"], decodes["zstd"])
    # How the floor's time splits: opening and writing, closing; and the
    # launcher's decoder alone under Wine. The second process's fixed cost
    # is the row of the main library alone.
    close = _close_times(closes)
    row["floor_close"] = stats.summary(close)
    row["floor_open_write"] = stats.summary(
        [written - c for (_, written), c in zip(times["floor"], close)])
    row["decode_in_wine"] = _decode_in_wine(wine, programs, ws, payload, log_path)
    return row


def run(ws, wine, programs, sizes, log_path):
    """sizes: (application bytes, rounds); 0 bytes is the main library alone."""
    rows = []
    for size, size_rounds in sizes:
        app = ws.app(size) if size else ws.main_only_app()
        print(f"B1 start-up: {app.name}, {size_rounds} rounds", flush=True)
        rows.append(measure(ws, wine, programs, app, size_rounds, log_path))
    return rows

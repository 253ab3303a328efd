# B1: start-up of the packed executable against the floor measured in the
# same run (the floor program writing the same files from an uncompressed
# copy, plus zstd -d of the same frame on the host).
import hashlib
import os
import subprocess

from harness import stats
from harness.startup_runs import run_rounds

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
    times, decodes = run_rounds(wine, programs.driver,
                                [("launcher", launcher, []), ("floor", floor, [])],
                                {"zstd": frame}, rounds, log_path)
    return summarise(app.size, app.files, os.path.getsize(payload), times["launcher"],
                     times["floor"], decodes["zstd"])


def run(ws, wine, programs, sizes, log_path):
    """sizes: (application bytes, rounds); 0 bytes is the main library alone."""
    rows = []
    for size, size_rounds in sizes:
        app = ws.app(size) if size else ws.main_only_app()
        print(f"B1 start-up: {app.name}, {size_rounds} rounds", flush=True)
        rows.append(measure(ws, wine, programs, app, size_rounds, log_path))
    return rows

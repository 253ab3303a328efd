# B3: qorvel-pack payload against the zstd tool at the same level, window and
# thread count on the same record stream, and what --level and --long do to
# size and start-up.
import os

from harness import stats
from harness.programs import timed
from harness.records import extract_frame
from harness.startup_runs import run_rounds

LONG_WINDOW_LOG = 27  # the packer's --long window


def zstd_command(raw, out, level, long_distance, threads):
    args = ["zstd", f"-{level}", f"-T{threads}", "-q", "-f", raw, "-o", out]
    if level > 19:
        args.append("--ultra")
    if long_distance:
        args.append(f"--long={LONG_WINDOW_LOG}")
    return args


def compare(ws, programs, app, settings, repeats, threads):
    """Packer and zstd, alternately, repeats times for each setting."""
    raw = ws.raw_stream(app)
    rows = []
    for level, long_distance in settings:
        name = ws.settings_name(level, long_distance)
        print(f"B3 packer: {app.name} {name}, {repeats} x packer and zstd", flush=True)
        payload = ws.path("payloads", f"{app.name}-{name}.bin")
        reference = ws.path("payloads", f"{app.name}-{name}.zstd-tool.zst")
        packer, tool = [], []
        for _ in range(repeats):
            packer.append(programs.pack_payload(programs.stamp_app, app.root, payload, level,
                                                long_distance, threads))
            tool.append(timed(zstd_command(raw, reference, level, long_distance, threads)))
        frame_bytes = extract_frame(payload, payload + ".frame")
        os.remove(payload + ".frame")
        row = {
            "settings": name, "level": level, "long": long_distance, "threads": threads,
            "packer_wall": stats.summary([w for w, _ in packer]),
            "packer_cpu": stats.summary([c for _, c in packer]),
            "zstd_wall": stats.summary([w for w, _ in tool]),
            "zstd_cpu": stats.summary([c for _, c in tool]),
            "payload_bytes": os.path.getsize(payload), "frame_bytes": frame_bytes,
            "zstd_bytes": os.path.getsize(reference), "record_bytes": os.path.getsize(raw),
        }
        row["time_ratio"] = row["packer_wall"]["median"] / row["zstd_wall"]["median"]
        row["cpu_ratio"] = row["packer_cpu"]["median"] / row["zstd_cpu"]["median"]
        row["size_ratio"] = row["payload_bytes"] / row["zstd_bytes"]
        rows.append(row)
    return rows


def startup_by_settings(ws, wine, programs, app, settings, rounds, log_path):
    """Start-up of the same application packed with each setting, all
    interleaved in the same rounds with the floor."""
    candidates, frames = [], {}
    for level, long_distance in settings:
        name = ws.settings_name(level, long_distance)
        payload = ws.payload(app, level, long_distance)
        candidates.append((name, ws.launcher(payload), []))
        frames[name] = ws.frame(payload)
    candidates.append(("floor", ws.floor(app), []))
    print(f"B3 start-up by settings: {app.name}, {rounds} rounds", flush=True)
    times, decodes = run_rounds(wine, programs.driver, candidates, frames, rounds, log_path)
    floor_written = stats.median([mark for _, mark in times["floor"]])
    rows = []
    for name, _, _ in candidates[:-1]:
        rows.append({
            "settings": name,
            "launcher_startup": stats.median([mark for _, mark in times[name]]),
            "launcher_total": stats.median([total for total, _ in times[name]]),
            "zstd_d": stats.median(decodes[name]),
            "floor_written": floor_written,
        })
    return rows

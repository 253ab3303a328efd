# The benchmark report: a markdown file with the tables and the start-up
# plot, written to the results directory.
import json
import os

MB = 1e6


def _mb(n):
    return f"{n / MB:.1f} MB"


def _s(summary):
    """Median with the interquartile range, in seconds."""
    return f"{summary['median']:.3f} ({summary['q1']:.3f}–{summary['q3']:.3f})"


def _verdict(value, limit):
    return f"{value:.3f} ({'met' if value <= limit else 'missed'}: goal ≤ {limit})"


def startup_table(rows):
    lines = [
        "| App | Files | Payload | Launcher to app | Floor write | zstd -d | Floor | Ratio "
        "| Launcher end to end | Floor end to end | Ratio |",
        "|---|---|---|---|---|---|---|---|---|---|---|"]
    for r in rows:
        lines.append(
            f"| {_mb(r['app_bytes']) if r['app_bytes'] else 'main library only'} "
            f"| {r['files']} | {_mb(r['payload_bytes'])} "
            f"| {_s(r['launcher_startup'])} | {_s(r['floor_written'])} | {_s(r['zstd_d'])} "
            f"| {r['floor_startup']['median']:.3f} | **{r['ratio_startup']:.3f}** "
            f"| {_s(r['launcher_total'])} | {r['floor_total']['median']:.3f} "
            f"| **{r['ratio_total']:.3f}** |")
    return lines


def reuse_table(r):
    lines = ["| Run | Start-up | End to end |", "|---|---|---|"]
    for key, label in [("reuse_second", "--reuse, second start (names and sizes)"),
                       ("contents_second", "--reuse-check contents, second start"),
                       ("reuse_first", "--reuse, first start (empty cache; flushed after the run)"),
                       ("fresh", "fresh directory (default)"),
                       ("installed", "installed: the same main library from the same "
                                     "directory, loaded by a minimal host"),
                       ("reuse_marked", "--reuse, second start, with the time marks")]:
        if key + "_startup" in r:  # older results lack the contents check
            lines.append(f"| {label} | {_s(r[key + '_startup'])} | {_s(r[key + '_total'])} |")
    lines.append(f"| floor (write + zstd -d) | {_s(r['floor_startup'])} "
                 f"| {_s(r['floor_total'])} |")
    return lines


def reuse_split_table(r):
    """Where the reusing second start's time goes, from its time marks."""
    split = r.get("second_start_split", [])
    if not split:
        return []
    lines = [f"Where a second start's time goes (medians of {split[0]['starts']} marked starts, "
             "milliseconds since the driver created the process):", "",
             "| Mark | At | Since the mark before |", "|---|---|---|"]
    for s in split:
        lines.append(f"| {s['mark']} | {s['at_ms']:.1f} | {s['step_ms']:.1f} |")
    lines.append(f"| run_code (the application's own mark) | "
                 f"{r['reuse_marked_startup']['median'] * 1e3:.1f} | |")
    return lines + [""]


def update_section(r):
    v2 = r["v2"]
    lines = [f"## B8 an update's first start ({_mb(r['app_bytes'])}, {r['files']} files, "
             f"level 19, {r['update_first_startup']['n']} rounds)", "",
             f"Version 2: {v2['changed']} files changed ({_mb(v2['changed_bytes'])}), "
             f"{v2['added']} added, {v2['removed']} removed.", "",
             "| Start of version 2 | Start-up | End to end |", "|---|---|---|"]
    for key, label in [("update_first", "first, version 1's directory beside it"),
                       ("empty_first", "first, into an empty folder"),
                       ("second", "second (names and sizes)"),
                       ("contents_second", "second, --reuse-check contents (reads every file)"),
                       ("update_marked", "first beside version 1, with the time marks")]:
        lines.append(f"| {label} | {_s(r[key + '_startup'])} | {_s(r[key + '_total'])} |")
    t = r.get("tallies", {})
    lines += ["", "Update against the first start into an empty folder, paired per round: "
              f"start-up {_verdict(r['ratio_update_empty'], 0.35)}. Against the second "
              f"start: {r['ratio_update_second']:.3f}. The floor of the update's own work, "
              "reading every file to verify it, is what a second start that reads every "
              f"file costs: {r['ratio_contents_second_empty']:.3f} of the first start into "
              f"an empty folder (a second start alone: {r['ratio_second_empty']:.3f})."]
    if t:
        lines[-1] += (f" The marked update took {t['files_taken']:.0f} files "
                      f"({_mb(t['bytes_taken'])}) and unpacked {t['files_unpacked']:.0f} "
                      f"({_mb(t['bytes_unpacked'])}), medians.")
    return lines + [""]


def program_table(r):
    lines = ["| Start | Processes | To the program's entry | Launcher's part | Until ended |",
             "|---|---|---|---|---|"]
    for key, label in [("direct", "installed folder, started directly"),
                       ("reuse", "packed, --reuse (directory there)"),
                       ("fresh", "packed, fresh directory")]:
        part = _s(r[key + "_launcher_part"]) if key != "direct" else "–"
        lines.append(f"| {label} | {r['processes'][key]} | {_s(r[key + '_startup'])} | {part} "
                     f"| {_s(r[key + '_total'])} |")
    return lines


def split_table(rows):
    """Where the time goes: the floor's open and write against its close,
    and the launcher's decoder alone under Wine (rows from older runs lack
    these figures)."""
    lines = ["| App | Floor open + write | Floor close | Decode in Wine (launcher's decoder) |",
             "|---|---|---|---|"]
    for r in rows:
        if "floor_close" not in r:
            continue
        lines.append(
            f"| {_mb(r['app_bytes']) if r['app_bytes'] else 'main library only'} "
            f"| {_s(r['floor_open_write'])} | {_s(r['floor_close'])} "
            f"| {r['decode_in_wine']:.3f} |")
    return lines if len(lines) > 2 else []


def memory_table(result):
    keys = [("parent_peak_committed", "Parent peak committed"),
            ("child_peak_committed", "Child peak committed"),
            ("parent_peak_rss", "Parent peak RSS"), ("parent_peak_private", "Parent peak private"),
            ("parent_peak_file", "Parent peak file-backed"), ("child_peak_rss", "Child peak RSS"),
            ("child_peak_private_sampled", "Child peak private"),
            ("parent_peak_committed_shipped", "Parent peak committed, window as shipped")]
    keys = [(k, label) for k, label in keys if k in result["rows"][0]]
    lines = ["| App | Payload | " + " | ".join(label for _, label in keys) + " |",
             "|---|---|" + "---|" * len(keys)]
    for r in result["rows"]:
        lines.append(f"| {_mb(r['app_bytes'])} | {_mb(r['payload_bytes'])} | "
                     + " | ".join(_mb(r[k]) for k, _ in keys) + " |")
    lines.append("| **ratio large/small** | | "
                 + " | ".join(f"**{result['ratios'].get(k, float('nan')):.3f}**"
                              for k, _ in keys) + " |")
    return lines


def window_table(result):
    keys = [("child_committed", "Child committed private"),
            ("child_peak_private_sampled", "Child peak private (sampled)"),
            ("child_peak_rss", "Child peak RSS")]
    lines = ["| Settings | Payload | " + " | ".join(label for _, label in keys) + " |",
             "|---|---|" + "---|" * len(keys)]
    for r in result["rows"]:
        settings = f"level {result['level']}" + (" --long" if r["long"] else "")
        lines.append(f"| {settings} | {_mb(r['payload_bytes'])} | "
                     + " | ".join(_mb(r[k]) for k, _ in keys) + " |")
    lines.append("| **ratio --long/plain** | | "
                 + " | ".join(f"**{result['ratios'].get(k, float('nan')):.3f}**"
                              for k, _ in keys) + " |")
    return lines


def packer_table(rows):
    lines = ["| Settings | Threads | Packer wall s (CPU s) | zstd wall s (CPU s) | Time ratio "
             "| CPU ratio | Payload bytes | zstd bytes | Size ratio | Records/payload |",
             "|---|---|---|---|---|---|---|---|---|---|"]
    for r in rows:
        lines.append(
            f"| {r['settings']} | {r['threads']} | {_s(r['packer_wall'])} "
            f"({r['packer_cpu']['median']:.2f}) | {_s(r['zstd_wall'])} "
            f"({r['zstd_cpu']['median']:.2f}) | **{r['time_ratio']:.3f}** | {r['cpu_ratio']:.3f} "
            f"| {r['payload_bytes']} | {r['zstd_bytes']} | **{r['size_ratio']:.4f}** "
            f"| {r['record_bytes'] / r['payload_bytes']:.2f} |")
    return lines


def settings_table(packer_rows, startup_rows):
    packed = {r["settings"]: r for r in packer_rows}
    lines = ["| Settings | Payload | Pack wall s | Launcher to app s | Launcher end to end s "
             "| zstd -d s | Floor write s |", "|---|---|---|---|---|---|---|"]
    for r in startup_rows:
        p = packed.get(r["settings"])
        payload = _mb(p["payload_bytes"]) if p else "-"
        pack = f"{p['packer_wall']['median']:.2f}" if p else "-"
        lines.append(f"| {r['settings']} | {payload} | {pack} | {r['launcher_startup']:.3f} "
                     f"| {r['launcher_total']:.3f} | {r['zstd_d']:.3f} "
                     f"| {r['floor_written']:.3f} |")
    return lines


def plot_startup(rows, path, machine):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    x = [r["app_bytes"] / MB for r in rows]
    fig, axes = plt.subplots(1, 2, figsize=(12, 5))
    panels = [
        (axes[0], "Start-up: until the application runs",
         [("launcher_startup", "launcher: start to run_code", "C0"),
          ("floor_startup", "floor: write + zstd -d", "C1")]),
        (axes[1], "End to end, with removal of the files",
         [("launcher_total", "launcher", "C0"),
          ("floor_total", "floor + zstd -d", "C1")]),
    ]
    for ax, title, series in panels:
        for key, label, color in series:
            med = [r[key]["median"] for r in rows]
            err = [[m - r[key]["q1"] for m, r in zip(med, rows)],
                   [r[key]["q3"] - m for m, r in zip(med, rows)]]
            ax.errorbar(x, med, yerr=err, label=label, color=color, marker="o", capsize=3)
        ax.set_title(title)
        ax.set_xlabel("application size (MB, uncompressed)")
        ax.set_ylabel("seconds (median, bars: interquartile range)")
        ax.set_ylim(bottom=0)
        ax.grid(True, alpha=0.3)
        ax.legend()
    fig.suptitle(f"Under Wine, {machine['cores']} cores, level 19")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def load(out_dir):
    """The figures of the previous run, or None."""
    try:
        with open(os.path.join(out_dir, "bench.json")) as f:
            previous = json.load(f)
    except (OSError, ValueError):
        return None
    return previous if "results" in previous and "runs" in previous else None


def _run_line(part, machine):
    return (f"- {part}: {machine['date']}, mode {machine['mode']}, load average "
            f"{machine['load_start']} at the start and {machine['load_end']} at the end")


def write(out_dir, runs, results):
    """runs: for each part of results, the machine facts of its run."""
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "bench.json"), "w") as f:
        json.dump({"runs": runs, "results": results}, f, indent=1)
    machine = next(iter(runs.values()))
    lines = ["# Benchmark results", "",
             f"Machine: {machine['cores']} cores ({machine['cpu']}); {machine['wine']}; "
             f"{machine['zstd']}. Runs:", "",
             *[_run_line(part, m) for part, m in runs.items()], "",
             "Times are medians with the interquartile range in brackets, in seconds. "
             "See docs/benchmarks.md for what each figure measures.", ""]
    if "startup" in results:
        rows = results["startup"]
        default = max(rows, key=lambda r: r["app_bytes"] if r["app_bytes"] < 60 * MB else 0)
        lines += ["## B1 start-up (level 19)", "", *startup_table(rows), "",
                  f"Application of {_mb(default['app_bytes'])}: launcher/floor, paired per "
                  f"round, start-up {_verdict(default['ratio_startup_paired'], 0.80)}, end "
                  f"to end {_verdict(default['ratio_total_paired'], 0.90)}; ratios of the "
                  f"medians {default['ratio_startup']:.3f} and "
                  f"{default['ratio_total']:.3f}.", ""]
        split = split_table(rows)
        if split:
            lines += ["How the time splits:", "", *split, ""]
        main_only = [r for r in rows if not r["app_bytes"]]
        if main_only:
            r = main_only[0]
            lines += [f"With the main library alone the launcher needs "
                      f"{r['launcher_startup']['median'] - r['floor_written']['median']:.3f} s "
                      "more than the floor to get going: the second process.", ""]
        lines += ["![start-up](startup.png)", ""]
        plot_startup(rows, os.path.join(out_dir, "startup.png"), runs["startup"])
    if "reuse" in results:
        r = results["reuse"]
        lines += [f"## B4 reuse ({_mb(r['app_bytes'])}, {r['files']} files, level 19, "
                  f"{r['fresh_startup']['n']} rounds)", "", *reuse_table(r), "",
                  "Second start against the floor, paired per round: start-up "
                  f"{_verdict(r['ratio_second_startup'], 0.15)}, end to end "
                  f"{_verdict(r['ratio_second_total'], 0.15)}. First start against the "
                  f"fresh-directory launcher, paired: start-up "
                  f"{_verdict(r['ratio_first_startup'], 1.05)}"
                  + (f", end to end {r['ratio_first_total']:.3f}"
                     if "ratio_first_total" in r else "") + ". "
                  + (f"Second start with --reuse-check contents against names and sizes, "
                     f"paired: {r['ratio_contents_second_startup']:.3f}."
                     if "ratio_contents_second_startup" in r else ""),
                  ""]
        if "ratio_installed_startup" in r:
            lines += ["Second start against the application installed, paired per round: "
                      f"start-up {_verdict(r['ratio_installed_startup'], 1.25)}, end to end "
                      f"{_verdict(r['ratio_installed_total'], 1.25)}.", "",
                      *reuse_split_table(r)]
    if "update" in results:
        lines += update_section(results["update"])
    if "baseline" in results:
        r = results["baseline"]
        lines += [f"## B6 against another build (hello sample, level 19, "
                  f"{r['this_startup']['n']} rounds)", "",
                  "| Launcher | Start-up | End to end |", "|---|---|---|",
                  f"| this build | {_s(r['this_startup'])} | {_s(r['this_total'])} |",
                  f"| {r['baseline']} | {_s(r['baseline_startup'])} | {_s(r['baseline_total'])} |",
                  "", "This build against the other, paired per round: start-up "
                  f"{_verdict(r['ratio_startup_paired'], 1.02)}, end to end "
                  f"{r['ratio_total_paired']:.3f}.", ""]
    if "program" in results:
        r = results["program"]
        lines += [f"## B5 packed program ({_mb(r['app_bytes'])}, {r['files']} files, level 19, "
                  f"{r['direct_startup']['n']} rounds)", "", *program_table(r), "",
                  "To the program's entry against the installed folder, paired per round: "
                  f"reusing {_verdict(r['ratio_reuse'], 2.0)}, fresh "
                  f"{r['ratio_fresh']:.3f}. The launcher's part is the packed start less the "
                  "direct one in the same round.", ""]
        b1 = [s for s in results.get("startup", []) if s["app_bytes"] == r["app_bytes"]]
        if b1:
            limit = b1[0]["launcher_startup"]["median"] + r["direct_startup"]["median"]
            lines += ["Fresh against B1's launcher start-up for the same application plus "
                      f"one process start: {r['fresh_startup']['median']:.3f} s, "
                      f"{'met' if r['fresh_startup']['median'] <= limit else 'missed'}: goal "
                      f"≤ {limit:.3f} s.", ""]
    if "sweep" in results:
        r = results["sweep"]
        lines += [f"## B7 sweep beside a run (hello sample, {r['rounds']} rounds)", "",
                  "| Temporary folder | End to end |", "|---|---|",
                  f"| clean | {_s(r['clean'])} |",
                  f"| one leftover of {r['files']} files | {_s(r['leftover'])} |", "",
                  "With the leftover against without, paired per round: "
                  f"{_verdict(r['ratio'], 1.05)}. The leftover was gone after "
                  f"{r['swept_whole']} of {r['rounds'] + 1} runs; the sweep stops once the "
                  "application has ended and the run has deleted its share, and later "
                  "starts finish it.", ""]
    if "memory" in results:
        m = results["memory"]
        lines += [f"## B2 memory (level {m['level']}, same for both sizes)", "",
                  *memory_table(m), "",
                  "Peak private memory, large/small, as Windows charges it: what each "
                  "process has committed, sampled from the Windows side (the goal's "
                  f"measure): parent {_verdict(m['ratios']['parent_peak_committed'], 1.05)}, "
                  f"child {_verdict(m['ratios']['child_peak_committed'], 1.05)}. "
                  "The same from the Linux side, the peak of resident anonymous memory: "
                  f"parent {m['ratios']['parent_peak_private']:.3f}, child "
                  f"{m['ratios']['child_peak_private_sampled']:.3f}; it leaves out what is "
                  "committed but never touched, and counts Wine's own table of one byte "
                  "per page of every mapped view, which grows with the payload in the "
                  "image. "
                  f"Peak resident set, large/small: child "
                  f"{_verdict(m['ratios']['child_peak_rss'], 1.05)}, parent "
                  f"{m['ratios']['parent_peak_rss']:.3f}: the parent's also counts the "
                  "payload pages of its own image that it has read once, clean and "
                  "file-backed (column file-backed). The launchers measured are built with "
                  "--progress-after never; the last column is the parent as built by default, "
                  "whose progress window shows on a start longer than its delay (here the "
                  "large application's) and adds its thread and the window libraries.", ""]
    if "memory_window" in results:
        w = results["memory_window"]
        lines += [f"## B2w child memory with the 128 MiB window (level {w['level']})", "",
                  *window_table(w), "",
                  "What the child has committed at entry to run_code, with --long against "
                  f"without: {_verdict(w['ratios']['child_committed'], 1.05)}.", ""]
    if "packer" in results:
        lines += ["## B3 packer against the zstd tool", "", *packer_table(results["packer"]), ""]
        for r in results["packer"]:
            lines.append(f"- {r['settings']}: time {_verdict(r['time_ratio'], 1.05)}, size "
                         f"{_verdict(r['size_ratio'], 1.005)}")
        if "settings_startup" in results:
            lines += ["", "### Level and window against start-up", "",
                      *settings_table(results["packer"], results["settings_startup"])]
        lines.append("")
    with open(os.path.join(out_dir, "bench.md"), "w") as f:
        f.write("\n".join(lines))
    return os.path.join(out_dir, "bench.md")

# Memory of Wine processes read from the Linux side: /proc/<pid>/status of
# every process that runs a given executable, sampled until the process
# started ends. VmHWM is the kernel's own high-water mark, so its last sample
# is the peak; wait4's ru_maxrss is no use here, since it also counts what
# the forked benchmark process had resident before the exec.
import os
import time

SAMPLE_SECONDS = 0.005
RESCAN_SECONDS = 0.05
FIELDS = ("VmHWM", "RssAnon", "RssFile")


def _status(pid):
    """The FIELDS in bytes, or None once the process is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            text = f.read()
    except OSError:
        return None
    values = {}
    for line in text.splitlines():
        key, _, rest = line.partition(":")
        if key in FIELDS:
            values[key] = int(rest.split()[0]) * 1024
    return values if len(values) == len(FIELDS) else None


def _pids_running(needle):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                if needle in f.read():
                    found.append(int(entry))
        except OSError:
            pass
    return found


def sample_until_exit(process, exe_name):
    """Samples every process whose command line names exe_name while
    process runs. Returns ({pid: {field: peak bytes seen, "samples": how
    many samples found it}}, order in which the pids appeared, the exit code
    of process)."""
    needle = exe_name.encode()
    peaks, order = {}, []
    last_scan = 0.0
    while True:
        now = time.monotonic()
        if now - last_scan >= RESCAN_SECONDS:
            for pid in _pids_running(needle):
                if pid not in peaks:
                    peaks[pid] = dict.fromkeys(FIELDS + ("samples",), 0)
                    order.append(pid)
            last_scan = now
        for pid, peak in peaks.items():
            values = _status(pid)
            if values:
                peak["samples"] += 1
                for key, value in values.items():
                    peak[key] = max(peak[key], value)
        waited_pid, status = os.waitpid(process.pid, os.WNOHANG)
        if waited_pid:
            # Reaped here, so Popen must not wait for it again.
            process.returncode = os.waitstatus_to_exitcode(status)
            return peaks, order, process.returncode
        time.sleep(SAMPLE_SECONDS)

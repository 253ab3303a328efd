"""The parent's peak private memory while it unpacks one file of 300 MB
stays within the unpacker's budget: the file passes through a fixed pool of
pieces and is never held whole. Measured from the Linux side, since Wine
gives no memory counters of another process: the peak of RssAnon in
/proc/<pid>/status of the launcher's Wine process, sampled until it ends.

usage: big_file_memory_test.py LAUNCHER   (QORVEL_WINEPREFIX set)
"""
import glob
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "bench"))
from harness.proc_memory import sample_until_exit  # noqa: E402

MIB = 1 << 20
# Wine's own start-up takes some 20 MiB of private memory here, the decoder
# and the pool of pieces a few more; a 300 MB file held whole is far above.
BUDGET = 96 * MIB
WINE = next((p for p in ["/usr/lib/wine/wine64", "/usr/bin/wine64", "/usr/bin/wine"]
             if os.path.exists(p)), "wine")


def main():
    launcher = sys.argv[1]
    prefix = os.environ["QORVEL_WINEPREFIX"]
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    # Launchers run in a scratch folder of Wine's temporary folder, never in
    # the build tree.
    temp = [d for d in glob.glob(os.path.join(prefix, "drive_c/users/*/Temp"))
            if "/Public/" not in d][0]
    with tempfile.TemporaryDirectory(dir=temp) as scratch:
        process = subprocess.Popen([WINE, launcher, "print-args"], env=env, cwd=scratch,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        peaks, _, code = sample_until_exit(process, os.path.basename(launcher))
    if code != 0:
        print(f"FAIL: the launcher ended with status {code}")
        return 1
    peak = peaks[process.pid]["RssAnon"]
    print(f"parent peak private memory: {peak / MIB:.1f} MiB (budget {BUDGET / MIB:.0f} MiB)")
    if peak > BUDGET:
        print("FAIL: the parent's private memory grew with the file")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

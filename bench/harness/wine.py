# A Wine prefix of the benchmarks' own with a persistent wineserver, and the
# ways the benchmarks start Windows programs in it.
import glob
import os
import subprocess

WINE = next((p for p in ["/usr/lib/wine/wine64", "/usr/bin/wine64", "/usr/bin/wine"]
             if os.path.exists(p)), "wine")


def windows_path(path):
    """The Z: path under which Wine shows a Linux path."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def quote(argument):
    # Enough for the paths and words the benchmarks pass: no embedded quotes.
    return f'"{argument}"' if " " in argument or not argument else argument


class Wine:
    def __init__(self, prefix):
        self.prefix = prefix
        self.env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")

    def _quiet(self, args, check=False):
        # Wine's helper processes inherit the standard handles of whoever
        # starts them, so nothing here is ever a pipe that could stay open.
        return subprocess.run(args, env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=check)

    def start(self):
        os.makedirs(self.prefix, exist_ok=True)
        self._quiet(["wineserver", "-p"])
        if not os.path.exists(os.path.join(self.prefix, "system.reg")):
            self._quiet(["wineboot", "-i"], check=True)
        self._quiet([WINE, "cmd", "/c", "exit", "0"], check=True)

    def stop(self):
        self._quiet(["wineserver", "-k"])

    def _user_dir(self, pattern, what):
        found = [d for d in glob.glob(os.path.join(self.prefix, "drive_c/users", pattern))
                 if "/Public/" not in d]
        if not found:
            raise RuntimeError(f"no {what} in {self.prefix}")
        return found[0]

    def temp_dir(self):
        """The Linux path of the Windows user's temporary folder."""
        return self._user_dir("*/Temp", "user temporary folder")

    def local_app_data_dir(self):
        """The Linux path of the Windows user's local application data."""
        return self._user_dir("*/AppData/Local", "local application data folder")

    def run_driver(self, driver, runs, out_path):
        """Runs each (name, exe, args) once through the driver, in order;
        returns [(name, seconds, exit code)]."""
        args = [WINE, driver]
        for name, exe, exe_args in runs:
            args += [name, " ".join(quote(a) for a in [windows_path(exe)] + exe_args)]
        with open(out_path, "w") as out:
            subprocess.run(args, env=self.env, stdin=subprocess.DEVNULL, stdout=out,
                           stderr=subprocess.STDOUT, check=True)
        results = []
        with open(out_path) as f:
            for line in f:
                parts = line.rstrip("\n").split("\t")
                if len(parts) == 3:
                    results.append((parts[0], int(parts[1]) / 1e6, int(parts[2])))
        if len(results) != len(runs):
            raise RuntimeError(f"driver output incomplete, see {out_path}")
        return results

    def run_commit_sampler(self, sampler, exe, args):
        """Runs exe through the commit sampler; returns ([(pid, parent pid,
        peak committed private bytes)] in the order found, exit code)."""
        done = subprocess.run([WINE, sampler, windows_path(exe)] + args, env=self.env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              check=True)
        *rows, code = done.stdout.strip().splitlines()
        return [tuple(int(v) for v in row.split("\t")) for row in rows], int(code)

    def popen(self, exe, args):
        return subprocess.Popen([WINE, exe] + args, env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

# The Windows helper programs of the benchmarks (driver, main library, floor,
# decoder timer) and the packer and zstd runs that the benchmarks time.
import os
import resource
import subprocess
import time

MINGW_CXX = "x86_64-w64-mingw32-g++-posix"
# As for everything that goes into a launcher image (cmake/target.cmake).
IMAGE_FLAGS = ["-std=c++20", "-O2", "-fno-exceptions", "-fno-rtti", "-fno-threadsafe-statics",
               "-fno-stack-protector", "-fno-asynchronous-unwind-tables", "-ffunction-sections",
               "-fdata-sections", "-Wall", "-Wextra", "-DUNICODE", "-D_UNICODE",
               "-DWIN32_LEAN_AND_MEAN"]
# Programs that carry MinGW's C runtime, linked statically.
CRT_FLAGS = ["-std=c++20", "-O2", "-Wall", "-Wextra", "-DUNICODE", "-D_UNICODE", "-s", "-static",
             "-Wl,--no-insert-timestamp"]


def timed(args, **kwargs):
    """Runs args to completion; returns (wall seconds, CPU seconds of the
    process and its children)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(args, check=True, **kwargs)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def _same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


class Programs:
    def __init__(self, source_root, build_root, out_dir):
        self.source_root = source_root
        self.packer = os.path.join(build_root, "host", "packer", "qorvel-pack")
        self.sdk = os.path.join(build_root, "target", "sdk")
        self.sdk_archive = os.path.join(self.sdk, "libqorvel_launcher.a")
        self.out_dir = out_dir
        self.win_src = os.path.join(source_root, "bench", "win")
        os.makedirs(out_dir, exist_ok=True)
        self.driver = self._path("driver.exe")
        self.commit_sampler = self._path("commit_sampler.exe")
        self.stamp_app = self._path("stamp_app.dll")
        self.stamp_program = self._path("stamp_program.exe")
        self.installed_host = self._path("installed_host.exe")
        self.mark_recorder = self._path("time_mark_recorder.o")
        self.floor_object = self._path("floor.o")
        self.decode_object = self._path("decode_timer.o")

    def _path(self, name):
        return os.path.join(self.out_dir, name)

    def _compile(self, args, target):
        # A program that comes out the same keeps its time stamp, so that
        # payloads packed with the main library stay valid.
        fresh = target + ".new"
        subprocess.run([MINGW_CXX, f"-I{self.source_root}"] + args + ["-o", fresh], check=True,
                       stdin=subprocess.DEVNULL)
        if os.path.exists(target) and _same_bytes(fresh, target):
            os.remove(fresh)
        else:
            os.replace(fresh, target)

    def build_helpers(self):
        for tool in [self.packer, self.sdk_archive]:
            if not os.path.exists(tool):
                raise RuntimeError(f"{tool} missing: build the trees first (scripts/build.sh)")
        src = self.win_src
        self._compile(CRT_FLAGS + ["-municode", f"{src}/driver.cpp"], self.driver)
        self._compile(CRT_FLAGS + ["-municode", f"{src}/commit_sampler.cpp"], self.commit_sampler)
        self._compile(CRT_FLAGS + ["-municode", f"{src}/stamp_program.cpp"], self.stamp_program)
        self._compile(CRT_FLAGS + ["-municode", "-mwindows", f"{src}/installed_host.cpp"],
                      self.installed_host)
        self._compile(CRT_FLAGS + ["-shared", "-static-libgcc", f"{src}/stamp_app.cpp",
                                    "-lpsapi"], self.stamp_app)
        zstd_include = os.path.join(self.source_root, "third_party", "zstd", "lib")
        for source, target in [("floor.cpp", self.floor_object),
                               ("decode_timer.cpp", self.decode_object),
                               ("time_mark_recorder.cpp", self.mark_recorder)]:
            self._compile(IMAGE_FLAGS + [f"-I{zstd_include}", "-c", f"{src}/{source}"], target)

    def pack_payload(self, main, root, out, level, long_distance, threads=None):
        """qorvel-pack payload; returns (wall, CPU) seconds."""
        args = [self.packer, "payload", "--main", main, "--root", root, "-o", out,
                "--level", str(level), "--quiet"]
        if long_distance:
            args.append("--long")
        if threads:
            args += ["--threads", str(threads)]
        return timed(args, stdin=subprocess.DEVNULL)

    def _build(self, payload, out, extra=(), env=None):
        subprocess.run([self.packer, "build", "--raw-payload", payload, "--sdk", self.sdk,
                        "-o", out, "--quiet", *extra], check=True, stdin=subprocess.DEVNULL,
                       env=env)

    def link_launcher(self, payload, out, options=()):
        """The launcher executable around a finished payload."""
        self._build(payload, out, options)

    def link_own_main(self, program_object, embedded, out, options=()):
        """A benchmark program linked by the packer in the launcher's place,
        with embedded's bytes where the launcher has its payload; or, for an
        object that defines no entry, the launcher with that object's
        definitions taking the place of the SDK's (the time mark recorder)."""
        env = dict(os.environ, BENCH_MAIN_OBJECT=program_object, BENCH_MINGW_CXX=MINGW_CXX)
        self._build(embedded, out,
                    ["--cc", os.path.join(self.win_src, "own_main_cc.sh"), *options], env)

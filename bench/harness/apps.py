# The benchmark workspace: generated applications, their record streams,
# payloads and frames, kept between runs and remade when their inputs change.
import json
import os
import subprocess

from harness import records


def _newer(path, *inputs):
    """Whether path exists and is at least as new as every input."""
    if not os.path.exists(path):
        return False
    mtime = os.path.getmtime(path)
    return all(os.path.getmtime(i) <= mtime for i in inputs)


class App:
    def __init__(self, root, summary):
        self.root = root
        self.name = os.path.basename(root)
        self.size = summary["bytes"]
        self.files = summary["files"]
        self.summary = summary


class Workspace:
    def __init__(self, root, programs):
        self.root = root
        self.programs = programs
        self.generator = os.path.join(programs.source_root, "bench", "gen_app.py")
        for sub in ["apps", "streams", "payloads", "exe"]:
            os.makedirs(os.path.join(root, sub), exist_ok=True)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def app(self, size, files=960, seed=1):
        name = f"app-{size}-{files}-s{seed}"
        tree, summary_file = self.path("apps", name), self.path("apps", name + ".json")
        if not (os.path.isdir(tree) and os.path.exists(summary_file)):
            if os.path.isdir(tree):
                subprocess.run(["rm", "-rf", tree], check=True)
            print(f"  generating {name} ...", flush=True)
            with open(summary_file + ".new", "w") as out:
                subprocess.run(["/usr/bin/python3", self.generator, tree, "--size", str(size),
                                "--files", str(files), "--seed", str(seed)], stdout=out,
                               check=True)
            os.replace(summary_file + ".new", summary_file)
        with open(summary_file) as f:
            return App(tree, json.load(f))

    def main_only_app(self):
        """An application that is nothing but the main library: what is left
        of start-up is the fixed cost of the processes."""
        tree = self.path("apps", "main-only")
        os.makedirs(tree, exist_ok=True)
        return App(tree, {"bytes": 0, "files": 0})

    def raw_stream(self, app):
        """The uncompressed record stream, main library first."""
        out = self.path("streams", app.name + ".raw")
        inputs = [self.programs.stamp_app]
        if os.path.exists(self.path("apps", app.name + ".json")):
            inputs.append(self.path("apps", app.name + ".json"))
        if not _newer(out, *inputs):
            records.write_record_stream(self.programs.stamp_app, app.root, out + ".new")
            os.replace(out + ".new", out)
        return out

    @staticmethod
    def settings_name(level, long_distance):
        return f"L{level}" + ("-long" if long_distance else "")

    def payload(self, app, level, long_distance):
        """A payload packed with the given settings, reused while the
        packer, the main library and the application are unchanged."""
        out = self.path("payloads", f"{app.name}-{self.settings_name(level, long_distance)}.bin")
        inputs = [self.programs.packer, self.programs.stamp_app]
        if os.path.exists(self.path("apps", app.name + ".json")):
            inputs.append(self.path("apps", app.name + ".json"))
        if not _newer(out, *inputs):
            print(f"  packing {os.path.basename(out)} ...", flush=True)
            self.programs.pack_payload(self.programs.stamp_app, app.root, out, level,
                                       long_distance)
        return out

    def frame(self, payload):
        out = os.path.splitext(payload)[0] + ".zst"
        if not _newer(out, payload):
            records.extract_frame(payload, out)
        return out

    def launcher(self, payload, options=(), label=""):
        """The launcher around payload, built with the given packer options;
        label tells apart the builds of one payload with other options."""
        name = os.path.basename(os.path.splitext(payload)[0]) + (f"-{label}" if label else "")
        out = self.path("exe", name + ".exe")
        if not _newer(out, payload, self.programs.packer, self.programs.sdk_archive):
            self.programs.link_launcher(payload, out, options)
        return out

    def own_main(self, program_object, embedded, label, options=()):
        out = self.path("exe", f"{label}-{os.path.basename(os.path.splitext(embedded)[0])}.exe")
        if not _newer(out, embedded, program_object, self.programs.packer,
                      self.programs.sdk_archive):
            self.programs.link_own_main(program_object, embedded, out, options)
        return out

    def marked_launcher(self, payload, options, label):
        """The launcher with the time mark recorder linked in: each start
        appends its marks to the file that BENCH_MARKS_FILE names."""
        return self.own_main(self.programs.mark_recorder, payload, "marked-" + label, options)

    def floor(self, app):
        return self.own_main(self.programs.floor_object, self.raw_stream(app), "floor")

    def decode_timer(self, payload):
        return self.own_main(self.programs.decode_object, payload, "decode")

#!/usr/bin/python3
"""Writes the payload fixtures of the target tests into the directory given:
tree/, an application tree of a few hundred files (the packer packs it too),
and cli_payload.bin, its record stream compressed by the zstd command-line
tool and wrapped as the launcher expects it."""
import pathlib
import random
import shutil
import struct
import subprocess
import sys

HEADER = b"VQZ"
TRAILER_ALIGNMENT = 8

DIRECTORIES = [
    "",
    "lib",
    "lib/plugins",
    "lib/plugins/codecs",
    "lib/plugins/codecs/extra",
    "share/locale/de/LC_MESSAGES",
    "données",
    "data/中文",
]
WORDS = b"alpha beta gamma delta lantern keep marrow field window block frame ".split()


def text(rng, size):
    out = bytearray()
    while len(out) < size:
        out += rng.choice(WORDS) + b" "
    return bytes(out[:size])


def tree_files(rng):
    files = {"main.dll": b"MZ" + rng.randbytes(70000)}
    # Sizes around the write piece (32768) and the output window (131072).
    for size in [0, 1, 2, 32767, 32768, 32769, 131071, 131072, 131073, 262149]:
        files[f"sizes/size_{size}.bin"] = rng.randbytes(size)
    files["data/large.bin"] = b"".join(
        rng.randbytes(65536) if i % 2 else text(rng, 65536) for i in range(24))
    for i in range(300):
        directory = rng.choice(DIRECTORIES)
        name = f"file_{i:03d}{rng.choice(['.dll', '.pyd', '.txt', '.dat'])}"
        if rng.random() < 0.5:
            data = text(rng, rng.randrange(0, 6000))
        else:
            data = rng.randbytes(rng.randrange(0, 40000))
        files[f"{directory}/{name}" if directory else name] = data
    files["data/中文/名前.txt"] = "unicode name".encode()
    return files


def record(name, data):
    return (name.replace("/", "\\").encode("utf-16-le") + b"\0\0" +
            struct.pack("<Q", len(data)) + data)


def wrap(frame):
    payload = HEADER + frame
    payload += b"\0" * (-len(payload) % TRAILER_ALIGNMENT)
    return payload + struct.pack("<Q", len(payload))


def main():
    out = pathlib.Path(sys.argv[1])
    tree = out / "tree"
    shutil.rmtree(tree, ignore_errors=True)
    files = tree_files(random.Random(20261216))
    for name, data in files.items():
        path = tree / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)

    others = sorted(name for name in files if name != "main.dll")
    stream = b"".join(record(name, files[name]) for name in ["main.dll"] + others) + b"\0\0"
    # Fed through a pipe, the tool writes no content size; it adds a checksum.
    frame = subprocess.run(["zstd", "-q", "-6", "-c"], input=stream, stdout=subprocess.PIPE,
                           check=True).stdout
    (out / "cli_payload.bin").write_bytes(wrap(frame))
    (out / "tree.stamp").write_text(f"{len(files)} files\n")


if __name__ == "__main__":
    main()

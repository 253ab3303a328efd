# The uncompressed record stream of an application, in the packer's order,
# and the zstd frame cut out of a payload file: what the floor program and
# the zstd tool get to work on.
import mmap
import os
import struct

HEADER = b"VQZ"
ZSTD_MAGIC = 0xFD2FB528


def _units(name):
    return name.encode("utf-16-le")


def record_names(main, root):
    """(record name, source path) in packing order: the main library first,
    then every file under root sorted by its UTF-16 code units."""
    entries = []
    for directory, _, files in os.walk(root):
        for f in files:
            source = os.path.join(directory, f)
            if os.path.samefile(source, main):
                continue
            entries.append((os.path.relpath(source, root).replace("/", "\\"), source))
    entries.sort(key=lambda e: memoryview(_units(e[0])).cast("H").tolist())
    return [(os.path.basename(main), main)] + entries


def write_record_stream(main, root, out_path):
    with open(out_path, "wb") as out:
        for name, source in record_names(main, root):
            out.write(_units(name) + b"\0\0")
            out.write(struct.pack("<Q", os.path.getsize(source)))
            with open(source, "rb") as f:
                while chunk := f.read(1 << 20):
                    out.write(chunk)
        out.write(b"\0\0")


def _frame_length(data, start):
    """Length of the zstd frame at start, from its header and block headers."""
    if struct.unpack_from("<I", data, start)[0] != ZSTD_MAGIC:
        raise ValueError("no zstd frame after the payload header")
    descriptor = data[start + 4]
    single_segment = descriptor >> 5 & 1
    pos = start + 5 + (0 if single_segment else 1)
    pos += [0, 1, 2, 4][descriptor & 3]                      # dictionary id
    size_code = descriptor >> 6
    pos += [1 if single_segment else 0, 2, 4, 8][size_code]  # content size
    while True:
        header = int.from_bytes(data[pos:pos + 3], "little")
        pos += 3
        block_type, block_size = header >> 1 & 3, header >> 3
        pos += 1 if block_type == 1 else block_size
        if header & 1:
            break
    return pos + (4 if descriptor >> 2 & 1 else 0) - start


def extract_frame(payload_path, out_path):
    with open(payload_path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as data:
        if data[:len(HEADER)] != HEADER:
            raise ValueError(f"{payload_path}: not a payload")
        length = _frame_length(data, len(HEADER))
        with open(out_path, "wb") as out:
            out.write(data[len(HEADER):len(HEADER) + length])
    return length

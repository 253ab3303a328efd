# File contents that compress like the parts of a real application: x86-64
# machine code with its data sections, source-like text, record tables and
# already-compressed media.
import numpy as np

from synth.byte_patterns import PatternSet
from synth.words import WORDS

# Letters in machine-code patterns name the operand class of that byte.
_CLASS_OF = {"S": 1, "J": 2, "R": 3, "G": 4, "H": 5, "I": 6, "M": 7, "F": 8}

_CODE_OPERANDS = {
    1: (range(0x08, 0xa0, 8), [18 - i for i in range(19)]),               # stack slots
    2: (list(range(0x02, 0x60)) + list(range(0xd0, 0xfe)),
        [3] * 0x5e + [1] * 0x2e),                                          # short jumps
    3: (range(256), [1] * 256),                                            # address bits
    4: ([0x00, 0xff], [1, 1]),                                             # rel32 sign
    5: (range(16), [16 - i for i in range(16)]),                           # rel32 high bits
    6: ([0, 1, 2, 3, 4, 8, 0x10, 0x18, 0x20, 0x28, 0x30, 0x40, 0xff],
        [12, 14, 6, 3, 6, 6, 5, 3, 4, 3, 2, 2, 2]),                        # immediates
    7: ([0xc0, 0xc1, 0xc2, 0xc3, 0xc6, 0xc7, 0xc8, 0xca, 0xd0, 0xd1, 0xd8, 0xd9,
         0xe1, 0xe2, 0xf0, 0xf1, 0xf2, 0xf8, 0xf9, 0xfe],
        [6, 5, 4, 3, 4, 4, 3, 2, 3, 2, 2, 2, 2, 2, 3, 3, 2, 2, 2, 2]),     # register pairs
    8: (range(0x00, 0x80, 4), [32 - i for i in range(32)]),                # struct fields
}


def _code_pattern(text, weight):
    data, kinds = bytearray(), bytearray()
    for token in text.split():
        if token in _CLASS_OF:
            data.append(0)
            kinds.append(_CLASS_OF[token])
        else:
            data.append(int(token, 16))
            kinds.append(0)
    return bytes(data), bytes(kinds), weight


# The phrases (inlined helpers, repeated statements) are fixed for every
# application: they are the language, not the application.
_PHRASE_SEED = 0x51ab

# Common x86-64 instructions and idioms of compiled C and C++, with rough
# frequencies; operands that vary are marked.
_INSTRUCTIONS = PatternSet([_code_pattern(t, w) for t, w in [
    ("48 89 5c 24 08 48 89 74 24 10 57 48 83 ec S", 3),       # prologue
    ("48 83 ec S", 4), ("55 48 89 e5", 2), ("41 54 55 57 56 53", 1),
    ("48 8b 5c 24 S 48 8b 74 24 S 48 83 c4 S 5f c3", 3),      # epilogue
    ("48 83 c4 S c3", 3), ("5b 5e 5f 5d 41 5c c3", 1), ("c3", 4), ("c9 c3", 1),
    ("48 8b 44 24 S", 8), ("48 89 44 24 S", 7), ("48 8b 4c 24 S", 6),
    ("48 8b 54 24 S", 4), ("8b 44 24 S", 4), ("89 44 24 S", 3),
    ("48 89 M", 14), ("48 8b M", 9), ("4c 89 M", 5), ("49 89 M", 4), ("89 M", 6),
    ("48 8b 43 F", 6), ("48 8b 47 F", 5), ("8b 46 F", 3), ("48 89 43 F", 4),
    ("48 8b 41 F", 4), ("48 8b 01", 3), ("48 8b 09", 1), ("48 8b 40 F", 3),
    ("48 8d 0d R R H 00", 5), ("48 8d 15 R R H 00", 4), ("4c 8d 05 R R H 00", 2),
    ("48 8b 05 R R H 00", 3), ("ff 15 R R H 00", 6),          # rip-relative data, imports
    ("e8 R R H G", 14),                                        # call
    ("e8 R R H G 85 c0 74 J", 4), ("e8 R R H G 48 85 c0 75 J", 3),
    ("e9 R R H G", 3), ("0f 84 R H 00 00", 3), ("0f 85 R H 00 00", 3),
    ("b8 I 00 00 00", 5), ("b9 I 00 00 00", 4), ("ba I 00 00 00", 4),
    ("41 b8 I 00 00 00", 2), ("c7 44 24 S I 00 00 00", 2),
    ("31 c0", 5), ("33 c0", 2), ("31 d2", 3), ("45 31 c0", 2), ("33 db", 1),
    ("85 c0", 8), ("48 85 c0", 6), ("84 c0", 4), ("48 85 db", 2),
    ("48 83 f8 I", 3), ("83 f8 I", 4), ("3b M", 2), ("48 39 M", 3), ("80 79 F I", 1),
    ("74 J", 10), ("75 J", 9), ("7e J", 2), ("7f J", 2), ("72 J", 2), ("73 J", 2),
    ("eb J", 7), ("48 83 c0 I", 3), ("83 c1 01", 2), ("ff c0", 2), ("48 ff c1", 1),
    ("48 c1 e0 I", 2), ("48 69 c0 R R 00 00", 1), ("0f b6 M", 3), ("0f b7 M", 2),
    ("48 63 M", 2), ("f3 0f 10 M", 1), ("f2 0f 11 44 24 S", 1), ("66 0f ef c0", 1),
    ("0f 11 44 24 S", 1), ("48 8d 4c 24 S", 4), ("48 8d 54 24 S", 3),
    ("50", 1), ("53", 2), ("56", 1), ("57", 2), ("5b", 2), ("5e", 1), ("5f", 2),
    ("90", 2), ("66 90", 1), ("0f 1f 00", 1), ("0f 1f 40 00", 1), ("0f 1f 44 00 00", 2),
    ("66 0f 1f 44 00 00", 1), ("cc cc cc cc", 3), ("cc cc cc cc cc cc cc cc", 2),
]], _CODE_OPERANDS)
_CODE = _INSTRUCTIONS.with_phrases(np.random.Generator(np.random.PCG64(_PHRASE_SEED)),
                                   count=3000, length_range=(24, 200), share=0.4)

_SEPARATORS = [
    (b" ", 60), (b"\n", 8), (b"\n    ", 8), (b"\n        ", 4), (b", ", 6), (b". ", 4),
    (b"(", 4), (b")", 4), (b" = ", 4), (b": ", 3), (b"_", 8), (b".", 4), (b'"', 3),
    (b"\n# ", 1), (b"();\n", 2), (b" {\n", 1), (b"}\n", 1), (b"0", 2), (b"1", 2),
    (b"2", 1), (b"3", 1),
]

def _text_patterns():
    # Zipf-like word frequencies, the way identifiers and prose repeat.
    words = [(w.encode(), 400.0 / (rank + 8)) for rank, w in enumerate(WORDS)]
    patterns = [(p, bytes(len(p)), w) for p, w in words + _SEPARATORS]
    words_only = PatternSet(patterns)
    return words_only.with_phrases(np.random.Generator(np.random.PCG64(_PHRASE_SEED + 1)),
                                   count=2000, length_range=(16, 120), share=0.35)


_TEXT = _text_patterns()

_DOS_STUB = (b"MZ\x90\x00\x03\x00\x00\x00\x04\x00\x00\x00\xff\xff\x00\x00\xb8" + bytes(47) +
             b"\x0e\x1f\xba\x0e\x00\xb4\x09\xcd\x21\xb8\x01\x4c\xcd\x21"
             b"This program cannot be run in DOS mode.\r\r\n$" + bytes(7))
_SECTION_NAMES = b"".join(n.ljust(40, b"\0") for n in
                          [b".text", b".rdata", b".data", b".pdata", b".reloc"])


def machine_code(rng, size):
    return _CODE.emit(rng, size).tobytes()


def text(rng, size):
    return _TEXT.emit(rng, size).tobytes()


def _pointer_table(rng, size):
    count = size // 8 + 1
    base = np.uint64(0x180000000) + np.uint64(rng.integers(0, 1 << 12)) * np.uint64(4096)
    offsets = rng.integers(0, 1 << 22, size=count, dtype=np.uint64)
    return (base + offsets).astype("<u8").tobytes()[:size]


def _strings(rng, size):
    # Text cut into NUL-terminated strings of identifier-like length.
    blob = bytearray(_TEXT.emit(rng, size))
    cuts = np.cumsum(rng.integers(6, 60, size=size // 6 + 1))
    for cut in cuts[cuts < size]:
        blob[cut] = 0
    return bytes(blob)


def _unwind_table(rng, size):
    count = size // 12 + 1
    starts = np.cumsum(rng.integers(16, 400, size=count)).astype(np.uint32) + 0x1000
    ends = starts + rng.integers(8, 200, size=count).astype(np.uint32)
    info = 0x200000 + np.cumsum(rng.integers(4, 24, size=count)).astype(np.uint32)
    return np.stack([starts, ends, info], axis=1).astype("<u4").tobytes()[:size]


def _relocations(rng, size):
    count = size // 2 + 1
    entries = (0xA000 | (np.cumsum(rng.integers(1, 40, size=count)) & 0x0FFF)).astype("<u2")
    return entries.tobytes()[:size]


def _initialised_data(rng, size):
    data = np.zeros(size, dtype=np.uint8)
    live = rng.random(size) < 0.15
    data[live] = rng.integers(0, 256, size=int(live.sum()), dtype=np.uint8)
    return data.tobytes()


def binary(rng, size):
    """A PE-like module: headers, code, read-only data, tables, padding."""
    head = (_DOS_STUB + b"PE\0\0d\x86\x05\x00" + _SECTION_NAMES)[:size]
    rest = size - len(head)
    shares = [(machine_code, 0.62), (_strings, 0.10), (_pointer_table, 0.07),
              (_unwind_table, 0.06), (_initialised_data, 0.06), (_relocations, 0.04)]
    parts = [head]
    for make, share in shares:
        part = int(rest * share)
        parts.append(make(rng, part))
        # Sections start on 512-byte file boundaries.
        pad = -sum(map(len, parts)) % 512
        parts.append(bytes(min(pad, max(0, size - sum(map(len, parts))))))
    body = b"".join(parts)
    return (body + bytes(max(0, size - len(body))))[:size]


def records(rng, size):
    """A table of fixed-size records, as in a database or an asset index."""
    layout = np.dtype([("id", "<u4"), ("kind", "u1"), ("flags", "u1"), ("count", "<u2"),
                       ("value", "<f4"), ("stamp", "<u4")])
    count = size // layout.itemsize + 1
    table = np.zeros(count, dtype=layout)
    table["id"] = np.arange(count) + rng.integers(0, 1 << 20)
    table["kind"] = rng.choice(np.arange(1, 9), size=count)
    table["flags"] = rng.choice([0, 1, 3, 0x80], size=count, p=[0.6, 0.2, 0.15, 0.05])
    table["count"] = rng.geometric(0.05, size=count).clip(0, 65535)
    table["value"] = rng.normal(100.0, 15.0, size=count).round(1)
    table["stamp"] = 1_600_000_000 + np.cumsum(rng.integers(0, 600, size=count))
    return table.tobytes()[:size]


_MEDIA_HEADERS = {
    ".png": b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR",
    ".jpg": b"\xff\xd8\xff\xe0\x00\x10JFIF\x00",
    ".ogg": b"OggS\x00\x02",
    ".zip": b"PK\x03\x04\x14\x00\x00\x00\x08\x00",
}


def compressed(rng, size, extension=".bin"):
    head = _MEDIA_HEADERS.get(extension, b"")[:size]
    return head + rng.bytes(size - len(head))


MAKERS = {"binary": binary, "text": text, "records": records, "compressed": compressed}

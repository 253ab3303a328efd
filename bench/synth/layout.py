# The shape of a synthetic application: which files exist, where, how large
# and of what kind. Everything follows from the seed.
import random
from dataclasses import dataclass

import numpy as np

from synth.words import WORDS

# Share of the whole application taken by its largest module, as a big
# engine or toolkit library takes in a real one (16 MB of 54 MB).
LARGEST_SHARE = 0.3
SMALLEST_FILE = 16
MAX_DEPTH = 4

_NAME_WORDS = sorted(set(WORDS))

# By file size: how likely each kind of content is.
_KIND_ODDS = [
    (4 << 10, {"text": 70, "records": 15, "compressed": 10, "binary": 5}),
    (256 << 10, {"text": 35, "binary": 30, "compressed": 20, "records": 15}),
    (None, {"binary": 40, "compressed": 30, "records": 20, "text": 10}),
]

_EXTENSIONS = {
    "binary": ([".dll", ".pyd", ".exe"], [70, 25, 5]),
    "text": ([".py", ".txt", ".json", ".xml", ".js", ".css", ".html", ".ini", ".md"],
             [30, 10, 12, 8, 12, 6, 8, 6, 8]),
    "records": ([".dat", ".db", ".bin", ".idx"], [40, 20, 25, 15]),
    "compressed": ([".png", ".jpg", ".ogg", ".zip", ".pak"], [40, 20, 10, 15, 15]),
}


@dataclass
class PlannedFile:
    path: str  # relative, with "/" between components
    size: int
    kind: str
    extension: str


def plan_sizes(rng, total, count):
    """count sizes adding up to total: one module of LARGEST_SHARE, the rest
    log-normal (many small files, a few large ones)."""
    if count == 1:
        return [total]
    body = rng.lognormal(mean=0.0, sigma=2.3, size=count - 1)
    body *= (total * (1 - LARGEST_SHARE)) / body.sum()
    sizes = np.maximum(body.round().astype(np.int64), SMALLEST_FILE)
    largest = total - int(sizes.sum())
    if largest < int(sizes.max()):
        raise ValueError(f"{count} files do not fit in {total} bytes")
    return [largest] + sorted(sizes.tolist(), reverse=True)


def plan_dirs(chooser, count):
    """Directory lists by purpose; no path is more than MAX_DEPTH deep."""
    def names(n):
        return chooser.sample(_NAME_WORDS, n)

    packages = ["lib/" + p for p in names(max(3, count // 60))]
    nested = []
    for package in packages:
        for sub in names(chooser.randint(0, 3)):
            nested.append(f"{package}/{sub}")
            nested += [f"{package}/{sub}/{leaf}" for leaf in names(chooser.randint(0, 2))]
    locales = [f"share/locale/{lang}/messages" for lang in
               ["de", "fr", "es", "it", "ja", "ko", "pt", "ru", "zh", "pl", "nl", "sv"]]
    themes = [f"resources/{theme}/{size}" for theme in names(3) for size in ["16", "32", "64"]]
    dirs = {
        "bin": ["bin"],
        "lib": packages + nested,
        "plugins": ["plugins/" + p for p in names(max(2, count // 150))],
        "data": ["data"] + ["data/" + d for d in names(4)],
        "share": ["share/doc", "share/templates"],
        "locale": locales,
        "resources": ["resources"] + themes,
        "root": [""],
    }
    assert all(d.count("/") < MAX_DEPTH for group in dirs.values() for d in group)
    return dirs


# Where each kind of file tends to live.
_HOMES = {
    "binary": {"bin": 30, "lib": 50, "plugins": 20},
    "text": {"lib": 60, "share": 15, "data": 10, "locale": 5, "root": 5, "resources": 5},
    "records": {"data": 60, "lib": 20, "locale": 20},
    "compressed": {"resources": 70, "data": 20, "plugins": 10},
}


def _pick(chooser, odds):
    keys = list(odds)
    return chooser.choices(keys, weights=[odds[k] for k in keys])[0]


def _kind_for(chooser, size, is_largest):
    if is_largest:
        return "binary"
    for limit, odds in _KIND_ODDS:
        if limit is None or size < limit:
            return _pick(chooser, odds)
    raise AssertionError("unreachable")


def plan_app(seed, total, count):
    """The files of an application of total bytes in count files."""
    rng = np.random.Generator(np.random.PCG64(seed))
    chooser = random.Random(seed)
    dirs = plan_dirs(chooser, count)
    taken = set()
    files = []
    for i, size in enumerate(plan_sizes(rng, total, count)):
        kind = _kind_for(chooser, size, i == 0)
        extensions, weights = _EXTENSIONS[kind]
        extension = chooser.choices(extensions, weights=weights)[0]
        home = chooser.choice(dirs[_pick(chooser, _HOMES[kind])])
        stem = "_".join(chooser.sample(_NAME_WORDS, chooser.choice([1, 1, 2, 2, 3])))
        path, n = f"{home}/{stem}{extension}".lstrip("/"), 1
        # Unique even where letter case is ignored, as on Windows.
        while path.lower() in taken:
            n += 1
            path = f"{home}/{stem}{n}{extension}".lstrip("/")
        taken.add(path.lower())
        files.append(PlannedFile(path, size, kind, extension))
    return files

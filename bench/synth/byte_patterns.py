# Byte streams built from weighted patterns whose marked bytes are drawn at
# random: the engine behind the synthetic machine code and text.
import numpy as np

# Draws by weight go through lookup tables of this many slots, which is far
# faster than weighted sampling and fine enough for these frequencies.
_SLOTS = 4096


def weighted_table(values, weights):
    """_SLOTS entries holding each value in proportion to its weight."""
    w = np.asarray(weights, dtype=np.float64)
    bounds = np.round(np.cumsum(w) / w.sum() * _SLOTS).astype(np.int64)
    counts = np.diff(np.concatenate(([0], bounds)))
    return np.repeat(np.asarray(values), counts)


def draw(rng, table, size):
    return table[rng.integers(0, _SLOTS, size=size, dtype=np.uint16)]


class PatternSet:
    """Patterns given as (bytes, operand class per byte, weight). Class 0
    keeps the pattern's byte; class k draws from operands[k], a (values,
    weights) pair."""

    def __init__(self, patterns, operands=None):
        data = b"".join(p for p, _, _ in patterns)
        kinds = b"".join(bytes(k) for _, k, _ in patterns)
        assert len(data) == len(kinds)
        self.flat = np.frombuffer(data, dtype=np.uint8)
        self.kinds = np.frombuffer(kinds, dtype=np.uint8)
        self.lengths = np.array([len(p) for p, _, _ in patterns], dtype=np.int32)
        self.offsets = np.concatenate(([0], np.cumsum(self.lengths)[:-1])).astype(np.int32)
        weights = [w for _, _, w in patterns]
        self.choice = weighted_table(np.arange(len(patterns), dtype=np.int32), weights)
        self.mean_length = float((self.lengths * np.asarray(weights)).sum() / sum(weights))
        operands = operands or {}
        self.operand_tables = np.zeros((max(operands, default=0) + 1, _SLOTS), dtype=np.uint8)
        for cls, (values, w) in operands.items():
            self.operand_tables[cls] = weighted_table(np.asarray(values, dtype=np.uint8), w)
        self.operand_flat = self.operand_tables.reshape(-1)
        self.has_operands = bool(operands)
        self._patterns = patterns
        self._operands = operands

    def with_phrases(self, rng, count, length_range, share):
        """The same set plus count fixed phrases emitted from it (each a
        pattern of its own, drawn once), which make up about share of the
        output: the repeated idioms of real code and prose."""
        phrases = [self.emit(rng, int(rng.integers(*length_range))).tobytes()
                   for _ in range(count)]
        mean_phrase = sum(map(len, phrases)) / count
        own_weight = sum(w for _, _, w in self._patterns)
        # Per-draw weights such that phrase bytes are share of all bytes.
        phrase_weight = own_weight * share / (1 - share) * self.mean_length / mean_phrase
        extra = [(p, bytes(len(p)), phrase_weight / count) for p in phrases]
        return PatternSet(self._patterns + extra, self._operands)

    def emit(self, rng, size):
        """Exactly size bytes of patterns drawn by weight, cut at the end."""
        out = np.empty(size, dtype=np.uint8)
        done = 0
        while done < size:
            want = min(size - done, 1 << 22)
            chosen = draw(rng, self.choice, int(want / self.mean_length * 1.1) + 8)
            lengths = self.lengths[chosen]
            starts = np.cumsum(lengths, dtype=np.int64) - lengths
            total = int(starts[-1] + lengths[-1])
            # Index of every output byte in the flat pattern table: steps of
            # one, with a jump wherever a new pattern begins.
            step = np.ones(total, dtype=np.int32)
            jumps = self.offsets[chosen]
            jumps[1:] -= self.offsets[chosen[:-1]] + lengths[:-1] - 1
            step[starts] = jumps
            index = np.cumsum(step, dtype=np.intp)
            piece = np.take(self.flat, index)
            if self.has_operands:
                kinds = np.take(self.kinds, index)
                rolls = rng.integers(0, _SLOTS, size=total, dtype=np.intp)
                rolls += kinds.astype(np.intp) * _SLOTS
                piece = np.where(kinds == 0, piece, np.take(self.operand_flat, rolls))
            take = min(total, size - done)
            out[done:done + take] = piece[:take]
            done += take
        return out

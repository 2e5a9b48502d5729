# The string-keyed maps: random operation sequences give what a dict gives (in byte order of
# the keys), and positions at the end or of another map are refused, never read or freed.
import random

import pytest

import pylumivox as p
from conftest import raised

KINDS = {
    p.StringIntMap: lambda rng: rng.randrange(-2**31, 2**31),
    p.StringIntPairMap: lambda rng: (rng.randrange(-99, 99), rng.randrange(-99, 99)),
}


def ordered(ref):
    return sorted(ref.items(), key=lambda item: item[0].encode("utf-8"))


@pytest.mark.parametrize("kind", list(KINDS))
@pytest.mark.parametrize("seed", range(4))
def test_random_sequences_match_dict(kind, seed):
    rng = random.Random(seed)
    keys = ["", "a", "ab", "b", "Z", "é", "a\u00ff", "ba"]
    ours, ref = kind(), {}
    for _ in range(300):
        op = rng.randrange(5)
        key = rng.choice(keys)
        if op in (0, 1):
            value = KINDS[kind](rng)
            ours[key] = value
            ref[key] = value
        elif op == 2:
            if key in ref:
                del ours[key]
                del ref[key]
            else:
                assert raised(lambda: ours.__delitem__(key)) == ("IndexError", "key not found")
        elif op == 3 and ref:
            first = ours.begin()
            ours.erase(first)
            del ref[ordered(ref)[0][0]]
        elif op == 4:
            assert (key in ours) == (key in ref)
            if key in ref:
                assert tuple(ours[key]) == tuple(ref[key]) if kind is p.StringIntPairMap else ours[key] == ref[key]
        items = [(k, tuple(v) if kind is p.StringIntPairMap else v) for k, v in ours.items()]
        assert items == ordered(ref)
        assert len(ours) == len(ref) and bool(ours) == bool(ref)


@pytest.mark.parametrize("kind, value", [(p.StringIntMap, 1), (p.StringIntPairMap, (1, 2))])
def test_positions_at_the_end_or_of_another_map(kind, value):
    ours, other = kind(), kind()
    ours["a"] = value
    other["a"] = value
    assert raised(lambda: ours.erase(ours.end())) == ("ValueError", "position is not within this map")
    assert raised(lambda: ours.erase(other.begin())) == ("ValueError", "position is not within this map")
    assert raised(lambda: ours.erase(ours.end(), ours.begin())) == ("ValueError", "invalid range")
    assert raised(lambda: ours.erase(other.begin(), other.end())) == ("ValueError", "invalid range")
    assert len(ours) == 1 and len(other) == 1
    # An open position read at the end stops instead of reading past the last entry.
    assert raised(lambda: ours.end().value())[0] == "StopIteration"
    assert raised(lambda: kind().begin().value())[0] == "StopIteration"
    position = ours.begin()
    assert position.value()[0] == "a"
    assert raised(lambda: position.incr().value())[0] == "StopIteration"
    ours.erase(ours.begin(), ours.end())
    assert len(ours) == 0

# The lists: random operation sequences give what a Python list gives (slices with steps
# and bounds past either end included), and the refusals of empty lists, foreign positions
# (also of empty lists, which have no storage) and self-assigned slices; the positions lists
# give back.
import random

import pytest

import pylumivox as p
from conftest import raised


def entry(name):
    made = p.LibraryEntry()
    made.name = name
    return made


# Per list class: a random element, and the plain value an element is compared by.
ELEMENTS = {
    p.IntList: (lambda rng: rng.randrange(-50, 50), lambda v: v),
    p.StringList: (lambda rng: rng.choice("abcdef") * rng.randrange(1, 4), lambda v: v),
    p.ByteList: (lambda rng: rng.randrange(0, 256), lambda v: v),
    p.PathList: (lambda rng: p.path(rng.choice("abc") + "/" + rng.choice("xyz")), lambda v: v.string()),
    p.Vec4List: (lambda rng: p.vec4(*(rng.randrange(-9, 9) for _ in range(4))), lambda v: (v.x, v.y, v.z, v.w)),
    p.VolumeLibraryList: (lambda rng: entry(rng.choice("abcdef")), lambda v: v.name),
}


def element(kind, rng):
    return ELEMENTS[kind][0](rng)


def plain(kind, values):
    return [ELEMENTS[kind][1](v) for v in values]


def position(ours, k):
    it = ours.begin()
    if k:
        it.incr(k)
    return it


def random_slice(rng, n):
    start = rng.choice([None, rng.randrange(-n - 2, n + 3)])
    stop = rng.choice([None, rng.randrange(-n - 2, n + 3)])
    step = rng.choice([None, 1, 2, 3, -1, -2])
    if rng.randrange(4) == 0:
        start = rng.choice([n, n + 2])
    return slice(start, stop, step)


@pytest.mark.parametrize("kind", list(ELEMENTS))
@pytest.mark.parametrize("seed", range(6))
def test_random_sequences_match_python_list(kind, seed):
    rng = random.Random(seed)
    ours = kind([element(kind, rng) for _ in range(5)])
    ref = list(ours)
    for _ in range(300):
        op = rng.randrange(8)
        n = len(ref)
        if op == 0:
            value = element(kind, rng)
            ours.append(value)
            ref.append(value)
        elif op == 1 and n:
            i = rng.randrange(-n, n)
            value = element(kind, rng)
            ours[i] = value
            ref[i] = value
        elif op == 2 and n:
            i = rng.randrange(-n, n)
            del ours[i]
            del ref[i]
        elif op == 3:
            s = random_slice(rng, n)
            assert plain(kind, ours[s]) == plain(kind, ref[s])
        elif op == 4:
            s = random_slice(rng, n)
            del ours[s]
            del ref[s]
        elif op == 5:
            s = slice(*sorted([rng.randrange(0, n + 1), rng.randrange(0, n + 1)]))
            values = [element(kind, rng) for _ in range(rng.randrange(0, 4))]
            ours[s] = values
            ref[s] = values
        elif op == 6:
            k = rng.randrange(0, n + 1)
            value = element(kind, rng)
            ours.insert(position(ours, k), value)
            ref.insert(k, value)
        elif op == 7 and n:
            k = rng.randrange(0, n)
            ours.erase(position(ours, k))
            del ref[k]
        assert plain(kind, ours) == plain(kind, ref)
        assert len(ours) == len(ref)


@pytest.mark.parametrize("kind", list(ELEMENTS))
def test_empty_list_accessors_raise_index_error(kind):
    empty = kind()
    for call in (empty.front, empty.back, empty.pop_back, empty.pop):
        assert raised(call)[0] == "IndexError"
    assert len(empty) == 0
    # Positions know the end: reading there, or stepping past it, stops the iteration.
    for position in (empty.begin(), empty.end()):
        assert raised(position.value)[0] == "StopIteration"
        assert raised(lambda: position.incr())[0] == "StopIteration"


@pytest.mark.parametrize("kind, values", [(p.IntList, [1, 2, 3]), (p.StringList, ["a", "b", "c"])])
@pytest.mark.parametrize("ours_size, other_size", [(3, 3), (0, 0), (0, 3), (3, 0)])
def test_positions_of_another_list_or_past_the_end(kind, values, ours_size, other_size):
    # Two empty lists have no storage at all: the other's begin is where this one ends.
    ours = kind(values[:ours_size])
    other = kind(values[:other_size])
    refused = ("ValueError", "position is not within this list")
    assert raised(lambda: ours.insert(other.begin(), values[0])) == refused
    assert raised(lambda: ours.insert(other.end(), 2, values[0])) == refused
    assert raised(lambda: ours.erase(other.begin())) == refused
    assert raised(lambda: ours.erase(ours.end())) == refused
    assert raised(lambda: ours.erase(ours.begin(), other.end())) == refused
    assert raised(lambda: ours.erase(other.begin(), ours.end())) == refused
    assert list(ours) == values[:ours_size] and list(other) == values[:other_size]
    ours.insert(ours.end(), values[0])
    assert list(ours) == values[:ours_size] + values[:1]


@pytest.mark.parametrize("kind, values", [(p.IntList, [1, 2, 3]), (p.StringList, ["a", "b", "c"])])
def test_positions_given_back_and_stepped_stay_the_lists(kind, values):
    ours = kind(values)
    at = ours.insert(ours.begin() + 1, values[2])
    assert at.value() == values[2]
    at = ours.insert(at + 1, values[0])
    assert list(ours) == [values[0], values[2], values[0], values[1], values[2]]
    at = ours.erase(at - 1)
    assert at.value() == values[0]
    walked = iter(ours)
    next(walked)
    ours.insert(walked, values[1])
    assert list(ours) == [values[0], values[1], values[0], values[1], values[2]]
    assert raised(lambda: ours.erase(ours.end(), ours.begin())) == ("ValueError", "invalid range")
    ours.erase(ours.begin() + 1, ours.end())
    assert list(ours) == values[:1]
    # A position keeps its list: a list made for one call is still there for its position.
    assert kind(values).begin().value() == values[0]


@pytest.mark.parametrize("kind, values", [(p.IntList, [1, 2, 3]), (p.StringList, ["a", "b", "c"])])
@pytest.mark.parametrize("target", [slice(0, 1), slice(1, 3), slice(None), slice(3, 3)])
def test_list_assigned_to_a_slice_of_itself(kind, values, target):
    ours = kind(values)
    ref = list(values)
    ours[target] = ours
    ref[target] = list(values)
    assert list(ours) == ref


@pytest.mark.parametrize("kind, values", [(p.IntList, [1, 2, 3]), (p.StringList, ["a", "b", "c"])])
@pytest.mark.parametrize("s", [slice(3, None), slice(5, 9), slice(3, 3, 2), slice(9, None, -1), slice(-9, 9, 2),
                               slice(2, -9, -1), slice(None, None, -2)])
def test_slices_with_bounds_past_either_end(kind, values, s):
    assert list(kind(values)[s]) == values[s]
    ours, ref = kind(values), list(values)
    del ours[s]
    del ref[s]
    assert list(ours) == ref

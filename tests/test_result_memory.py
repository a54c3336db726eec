"""Large results (128 KiB and more) take their memory from a small pool of
the blocks of results freed before, so that a repeated call does not
page-fault a fresh block in: they are ordinary arrays whose base is the
block's capsule, no two live results share memory, and a block goes back to
the pool only once its array is gone. The pool is bounded: what is not kept
goes back to the system, and memory tools see every result."""
import gc
import json
import os
import subprocess
import sys

import numpy
import pytest

import affinekit
import planesieve
from conftest import WINDOWS, sanitized

POOLED_BYTES = 128 * 1024
CUBE = numpy.array([[1, 0, 0, 1], [-1, 0, 0, 1], [0, 1, 0, 1], [0, -1, 0, 1], [0, 0, 1, 1], [0, 0, -1, 1]], float)


def address(array):
    return array.__array_interface__['data'][0]


def large_results(rows, seed):
    """Results of every kind of function: the matrix tables are large from
    1000 rows, the boxes from 5462, the verdicts from 16384."""
    random = numpy.random.RandomState(seed)
    translations = random.uniform(-1, 1, (rows, 3))
    lows = random.uniform(-2, 1, (rows, 3))
    highs = lows + 1
    forwards = affinekit.transformMatrices(translations, inverses=False)[0]
    return (affinekit.transMatrices(translations) + affinekit.transformMatrices(translations, scales=highs)
            + affinekit.worldMatrices(numpy.arange(rows) - 1, forwards, forwards)
            + affinekit.transformBoxes(forwards, lows, highs)
            + (planesieve.planeCullBoxes(CUBE, lows, highs * 40),
               planesieve.planeCullMany(CUBE, numpy.stack([lows, highs], axis=1))))


@pytest.mark.parametrize('rows', [2000, 20000])
def test_large_results_are_ordinary_arrays_of_their_own(rows):
    results = large_results(rows, 1)
    for result in results:
        assert type(result) is numpy.ndarray and result.flags['C_CONTIGUOUS'] and result.flags['WRITEABLE']
        if result.nbytes >= POOLED_BYTES:
            assert address(result) % 64 == 0 and type(result.base).__name__ == 'PyCapsule'
        else:
            assert result.base is None
    spans = sorted((address(r), address(r) + r.nbytes) for r in results)
    assert all(end <= start for (_, end), (start, _) in zip(spans, spans[1:]))
    copies = [result.copy() for result in results]
    del results
    gc.collect()
    again = large_results(rows, 1)
    for result, copy in zip(again, copies):
        assert (result.view('u1') == copy.view('u1')).all()


def test_a_repeated_call_reuses_the_block_of_the_result_freed_before():
    translations = numpy.zeros((5000, 3))
    first = affinekit.transMatrices(translations)[0]
    freed = address(first)
    del first
    assert freed in [address(matrices) for matrices in affinekit.transMatrices(translations)]


def test_a_block_is_not_reused_while_its_array_lives():
    kept = []
    for seed in range(12):
        rows = 2000 + 500 * (seed % 3)
        results = large_results(rows, seed)
        kept.append((results, [result.copy() for result in results]))
        if seed % 2:
            del kept[0]  # free some, keep others, so blocks move through the pool
    for results, copies in kept:
        for result, copy in zip(results, copies):
            assert (result.view('u1') == copy.view('u1')).all()


def test_small_results_come_from_numpy_itself():
    forward = affinekit.transMatrices(numpy.zeros((100, 3)))[0]
    assert forward.base is None and forward.flags['OWNDATA']
    verdicts = planesieve.planeCullBoxes(CUBE, numpy.zeros((100, 3)), numpy.ones((100, 3)))
    assert verdicts.base is None and verdicts.flags['OWNDATA']


def test_results_keep_their_memory_however_they_are_let_go():
    """A view outliving its array, a pickle, and a resize all see the values."""
    import pickle
    forward = affinekit.transMatrices(numpy.ones((4000, 3)))[0]
    view = forward[10:20]
    expected = view.copy()
    del forward
    large_results(4000, 3)
    assert (view == expected).all()
    assert (pickle.loads(pickle.dumps(view)) == expected).all()
    assert numpy.resize(view, (2, 4, 4)).shape == (2, 4, 4)


# ------------------------------------------------- memory given back, seen

# What the modules keep of freed results: at most this much. What the
# interpreter, numpy and the C library keep of their own memory meanwhile
# (a scratch copy's heap, numpy's small arrays) comes on top.
KEPT_BYTES = 32 * 1024 * 1024
OTHERS_BYTES = 16 * 1024 * 1024
# The resident size is read from Linux's /proc (under wine, a path of that
# name is wine's own, which says nothing of the Windows process).
READS_LINUX_PROC = pytest.mark.skipif(WINDOWS or not os.path.exists('/proc/self/status'),
                                      reason="resident memory is read from Linux's /proc")

SOAK = r'''
import gc, json, random, sys
import numpy, affinekit, planesieve

def resident():
    with open('/proc/self/status') as status:
        return next(int(line.split()[1]) * 1024 for line in status if line.startswith('VmRSS:'))

cube = numpy.array([[1, 0, 0, 1], [-1, 0, 0, 1], [0, 1, 0, 1], [0, -1, 0, 1], [0, 0, 1, 1], [0, 0, -1, 1]], float)
# Inputs the functions read in place (a conversion's copy would be numpy's
# memory, which the C library keeps as it likes).
tables = dict((rows, numpy.random.RandomState(rows).uniform(-1, 1, (rows, 4))) for rows in (10 ** 3, 10 ** 4, 10 ** 5, 10 ** 6))
points = dict((rows, numpy.ascontiguousarray(table[:, :3])) for rows, table in tables.items())
parents = dict((rows, numpy.arange(rows) - 1) for rows in tables)
gc.collect()
start = resident()
random.seed(int(sys.argv[1]))
live, peak = [], 0
for step in range(60):
    rows = random.choice(sorted(tables))
    table = tables[rows]
    made = random.choice([
        lambda: affinekit.transMatrices(table),
        lambda: affinekit.transformMatrices(points[rows], table, inverses=False),
        lambda: affinekit.transformBoxes(numpy.eye(4), points[rows], table),
        lambda: (planesieve.planeCullBoxes(cube, points[rows], table),),
        lambda: (affinekit.subtreeRows(parents[rows], [0]),),
    ])()
    live.append(made)
    while len(live) > random.randint(0, 4):
        live.pop(random.randrange(len(live)))
    peak = max(peak, resident() - start)
del live, made
gc.collect()
print(json.dumps({'peak': peak, 'after': resident() - start}))
'''


@READS_LINUX_PROC
@pytest.mark.skipif(bool(os.environ.get('KESTREL_EMULATED')),
                    reason="under an emulator the resident size holds the emulator's translated code, which grows "
                           "by tens of MB as new paths run")
@pytest.mark.skipif(sanitized(), reason="under AddressSanitizer the resident size holds its quarantine of freed "
                                        "memory (numpy's small arrays), which grows past the bound by design")
@pytest.mark.parametrize('seed', [1, 2])
def test_freed_results_give_their_memory_back(seed):
    """Results of 10^3 to 10^6 rows made and freed in random order, a few
    alive at a time: once all are gone, the process holds no more than the
    modules keep for later results."""
    output = subprocess.check_output([sys.executable, '-c', SOAK, str(seed)])
    memory = json.loads(output.decode())
    assert memory['peak'] > 2 * KEPT_BYTES          # large results were made and lived
    assert memory['after'] <= KEPT_BYTES + OTHERS_BYTES, memory


@READS_LINUX_PROC
def test_a_result_larger_than_what_is_kept_goes_back_at_once():
    script = SOAK.split('gc.collect()')[0] + '''
gc.collect()
before = resident()
result = affinekit.transMatrices(tables[10 ** 6])
made = resident() - before
del result
gc.collect()
print(json.dumps({'made': made, 'after': resident() - before}))
'''
    memory = json.loads(subprocess.check_output([sys.executable, '-c', script]).decode())
    assert memory['made'] > 200 * 1024 * 1024 and memory['after'] < 4 * 1024 * 1024, memory


@pytest.mark.skipif(sys.version_info < (3, 6), reason='tracemalloc reports foreign memory from Python 3.6 on')
def test_memory_tools_see_a_result_and_see_it_go():
    import tracemalloc
    table = numpy.random.RandomState(3).uniform(-1, 1, (20000, 3))
    tracemalloc.start()
    try:
        gc.collect()
        before = tracemalloc.get_traced_memory()[0]
        forward, inverse = affinekit.transMatrices(table)
        live = tracemalloc.get_traced_memory()[0] - before
        domains = set(trace.domain for trace in tracemalloc.take_snapshot().traces)
        del forward, inverse
        gc.collect()
        after = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
    nbytes = 2 * 20000 * 16 * 8
    assert nbytes <= live < nbytes + 64 * 1024
    assert after < 64 * 1024
    assert 389047 in domains              # numpy's own domain, as its arrays are reported


def test_threads_make_and_free_results_side_by_side():
    """Threads taking blocks from and giving them back to the one pool, each
    checking its results' values as it goes."""
    import threading
    errors = []

    def work(seed):
        random = numpy.random.RandomState(seed)
        try:
            for _ in range(40):
                rows = int(random.choice([1500, 3000, 6000]))
                table = random.uniform(-1, 1, (rows, 3))
                forward, inverse = affinekit.transMatrices(table)
                assert (forward[:, 3, :3] == table).all() and (inverse[:, 3, :3] == -table).all()
        except Exception as error:  # reported by the main thread
            errors.append(error)
    threads = [threading.Thread(target=work, args=(seed,)) for seed in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []

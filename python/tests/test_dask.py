"""sfilter.dask: chunked filtering equals one call, on threads and on a cluster."""

import numpy as np
import pytest

da = pytest.importorskip("dask.array")
import dask  # noqa: E402  (after the skip)

import sfilter  # noqa: E402
import sfilter.dask  # noqa: E402
from support import assert_same_bits, random_inputs  # noqa: E402


def one_call(b, a, x):
    columns = x.reshape(x.shape[0], -1)
    rest = sfilter.State.at_rest(b, a, columns.shape[1])
    return sfilter.call(b, a, columns, rest.input_history, rest.output_history, 0, 0).y.reshape(x.shape)


CHUNKINGS = {
    "one chunk": (64, 6),
    "time only": (10, 6),
    "channels only": (64, 1),
    "both, uneven": ((5, 20, 1, 38), (2, 3, 1)),
}


@pytest.mark.parametrize("chunks", CHUNKINGS.values(), ids=CHUNKINGS.keys())
@pytest.mark.parametrize("complex_", [False, True], ids=["real", "complex"])
def test_chunked_result_equals_one_call(rng, chunks, complex_):
    inputs = random_inputs(rng, nb=5, na=4, samples=64, channels=6, b=complex_, specials=0.02)
    array = da.from_array(inputs.x, chunks=chunks)
    y = sfilter.dask.lfilter(inputs.b, inputs.a, array, axis=0)
    assert y.chunks == array.chunks
    computed = y.compute(scheduler="threads", num_workers=8)
    assert computed.dtype == y.dtype
    assert_same_bits(computed, one_call(inputs.b, inputs.a, inputs.x))


@pytest.mark.parametrize("chunks", [13, ((40, 0, 60),), ((0, 100),), ((100, 0),)],
                         ids=["even", "an empty chunk between", "empty first", "empty last"])
def test_one_channel_arrays(rng, chunks):
    inputs = random_inputs(rng, samples=100, channels=1)
    y = sfilter.dask.lfilter(inputs.b, inputs.a, da.from_array(inputs.x[:, 0], chunks=chunks))
    assert_same_bits(y.compute(), one_call(inputs.b, inputs.a, inputs.x[:, 0]))


def test_the_axis_is_time_and_the_other_axes_channels(rng):
    # The convention of sfilter.lfilter: time along axis (default the last),
    # channel groups from the chunks of every other axis.
    inputs = random_inputs(rng, nb=4, na=3)
    x = rng.standard_normal((6, 40, 4)).astype(np.float32)
    for axis, chunks in ((-1, (2, 3, 4)), (1, (3, 7, 2)), (0, ((10, 30), 6, (1, 3)))):
        y = sfilter.dask.lfilter(inputs.b, inputs.a, da.from_array(np.moveaxis(x, 1, axis), chunks=chunks),
                                 axis=axis)
        expected = sfilter.lfilter(inputs.b, inputs.a, np.moveaxis(x, 1, axis), axis=axis)
        assert_same_bits(y.compute(scheduler="threads"), expected)


def test_each_chunk_waits_only_for_earlier_chunks_of_its_channels(rng):
    # What makes channel groups parallel and time chunks ordered: the inputs
    # that output chunk (i, j) reaches back to are chunks (0..i) of its
    # group, all of them. Channel chunks narrower than the lanes (8
    # channels) are filtered as the lane group they merge into.
    inputs = random_inputs(rng, samples=40, channels=24)
    for width, group in [(8, 1), (4, 2)]:
        array = da.from_array(inputs.x, chunks=(10, width))
        y = sfilter.dask.lfilter(inputs.b, inputs.a, array, axis=0)
        graph = dict(y.__dask_graph__())
        dependencies = {key: dask.core.get_dependencies(graph, key) for key in graph}

        def inputs_reached(key):
            seen, stack = set(), [key]
            while stack:
                for dep in dependencies[stack.pop()]:
                    if dep not in seen:
                        seen.add(dep)
                        stack.append(dep)
            return {k[1:] for k in seen if k[0] == array.name}

        assert y.chunks == array.chunks
        for i in range(4):
            for j in range(24 // width):
                lane = range(j // group * group, j // group * group + group)
                assert inputs_reached((y.name, i, j)) == {(k, g) for k in range(i + 1) for g in lane}


def test_dtype_rules_apply_to_each_chunk(rng):
    x = da.from_array(np.full((8, 2), 0.1), chunks=4)
    rounded = sfilter.dask.lfilter([1.0], [1.0], x, axis=0).compute()
    assert_same_bits(rounded, np.full((8, 2), 0.1, np.float32))
    y = sfilter.dask.lfilter([1.0], [1.0], x, axis=0, strict=True)
    with pytest.raises(TypeError, match="strict=True"):
        y.compute()


@pytest.mark.filterwarnings("ignore::DeprecationWarning:tornado")
def test_the_same_graph_runs_on_a_cluster(rng):
    distributed = pytest.importorskip("dask.distributed")
    inputs = random_inputs(rng, nb=5, na=4, samples=3000, channels=8, x=True)
    y = sfilter.dask.lfilter(inputs.b, inputs.a, da.from_array(inputs.x, chunks=(700, 2)), axis=0)
    with distributed.LocalCluster(n_workers=3, threads_per_worker=2, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        computed = client.compute(y).result()
    assert_same_bits(computed, one_call(inputs.b, inputs.a, inputs.x))

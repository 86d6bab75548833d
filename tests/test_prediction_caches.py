"""The prediction caches on real DataFrames: fills and refills, conditions, the stored
names and the memo of the bias cache's get_data."""

import gc

import pytest

from spark.datasets.bias_spark_dataset import BiasSparkPredictionCache as BiasCache
from spark.datasets.simple_spark_dataset import SimpleSparkPredictionCache as SimpleCache


@pytest.fixture(scope="module")
def frames(spark):
    first = spark.createDataFrame([(1, "a", 0, 1), (2, "b", 1, 1), (3, "a", 1, 0)], "x long, g string, p long, t long")
    second = spark.createDataFrame([(5, "b", 1, 1), (6, "b", 0, 0)], "x long, g string, p long, t long")
    return first, second


def make(cls, df, target="t", protected="g", predicted="p"):
    return cls(df, target, protected, predicted) if cls is BiasCache else cls(df, target, predicted)


def refill(cache, df, target="t", protected="g", predicted="p"):
    if isinstance(cache, BiasCache):
        cache.set_cache(df, target, protected, predicted)
    else:
        cache.set_cache(df, target, predicted)


def xs(frame):
    return sorted(r.x for r in frame.collect())


CLASSES = pytest.mark.parametrize("cls", [SimpleCache, BiasCache], ids=["simple", "bias"])
WHOLE = [lambda c: c.get_data(), lambda c: c.get_data(""), lambda c: c.get_data(condition="")]


@CLASSES
def test_fill_stores_the_cached_frame_and_the_names_unchanged(frames, cls):
    df = frames[0]
    cache = make(cls, df, target=None, protected=7, predicted="")
    assert cache._cache is df and df.is_cached
    for get in WHOLE:
        assert get(cache) is cache._cache
    for condition in ("", "x > 1", None):
        assert cache.get_target(condition) is None
        assert cache.get_predicted(condition=condition) == ""
        assert cache.get_protected(condition) == (7 if cls is BiasCache else None)


@CLASSES
def test_a_condition_filters_the_cached_frame(frames, cls):
    cache = make(cls, frames[0])
    first, again = cache.get_data("x > 1"), cache.get_data("x > 1")
    assert xs(first) == [2, 3]
    # the bias cache memoises, the simple one makes a new frame per call
    assert (first is again) == (cls is BiasCache)


@CLASSES
def test_a_refill_answers_every_call_from_the_new_fill(frames, cls):
    df, other = frames
    cache = make(cls, df)
    seen = [get(cache) for get in WHOLE] + [cache.get_data("x > 1"), cache.get_data(condition="x > 1")]
    refill(cache, other, target="t2", protected="g2", predicted="p2")
    for get in WHOLE:
        assert get(cache) is other
    assert xs(cache.get_data("x > 1")) == [5, 6]
    assert xs(cache.get_data(condition="x > 1")) == [5, 6]
    assert all(xs(frame) in ([1, 2, 3], [2, 3]) for frame in seen)  # the earlier frames are untouched
    assert (cache.get_target(), cache.get_predicted()) == ("t2", "p2")
    assert cache.get_protected() == ("g2" if cls is BiasCache else None)


@CLASSES
def test_a_failed_refill_keeps_the_earlier_fill(frames, cls):
    df = frames[0]
    cache = make(cls, df)
    filtered = cache.get_data("x > 1")
    with pytest.raises(AttributeError):
        refill(cache, [(1,)], target="other")
    assert cache._cache is df and cache.get_data() is df
    assert (cache.get_target(), cache.get_predicted()) == ("t", "p")
    if cls is BiasCache:
        assert cache.get_data("x > 1") is filtered and cache.get_protected() == "g"


def test_bias_memo_is_per_cache_and_survives_another_cache_refill(frames):
    df, other = frames
    a, b = make(BiasCache, df), make(BiasCache, df)
    from_a, from_b = a.get_data("x > 1"), b.get_data("x > 1")
    assert from_a is not from_b
    refill(a, other)
    assert b.get_data("x > 1") is from_b  # b's fill did not change
    assert a.get_data("x > 1") is not from_a
    assert xs(a.get_data("x > 1")) == [5, 6] and xs(b.get_data("x > 1")) == [2, 3]


def test_bias_memo_keeps_the_frame_of_a_repeated_call_within_a_fill(frames):
    cache = make(BiasCache, frames[0])
    kept = cache.get_data("x > 2")
    for _ in range(200):  # evicts every entry of the memo
        cache.get_data(f"x > {_ + 10}")
    gc.collect()
    assert cache.get_data("x > 2") is kept


def test_constructors_fill_through_the_instance_set_cache(frames):
    calls = []

    class Recording(BiasCache):
        def set_cache(self, *args):
            calls.append(args)

    class RecordingSimple(SimpleCache):
        def set_cache(self, *args):
            calls.append(args)

    Recording(frames[0], "t", "g", "p")
    RecordingSimple(frames[0], "t", "p")
    assert calls == [(frames[0], "t", "g", "p"), (frames[0], "t", "p")]


@CLASSES
def test_getters_before_a_fill_fail_on_the_missing_attribute(cls):
    cache = object.__new__(cls)
    with pytest.raises(AttributeError, match="_cache"):
        cache.get_data()
    with pytest.raises(AttributeError, match="_target_label"):
        cache.get_target()


def test_bias_memo_refuses_an_unhashable_condition(frames):
    cache = make(BiasCache, frames[0])
    with pytest.raises(TypeError, match="unhashable"):
        cache.get_data(["x > 1"])

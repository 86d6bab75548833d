"""The prediction caches on real DataFrames: fills and refills, conditions, the stored
names and the memo of the bias cache's get_data."""

import copy
import gc
import weakref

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
    assert [xs(frame) for frame in seen] == [[1, 2, 3]] * 3 + [[2, 3]] * 2  # the earlier frames are untouched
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


@CLASSES
def test_a_cache_holds_only_its_frame_and_names(frames, cls):
    cache = make(cls, frames[0])
    cache.get_data("x > 1"), cache.get_data()
    refill(cache, frames[1])
    cache.get_data("x > 1"), cache.get_data(condition="x > 2")
    names = ["_cache", "_target_label", "_protected_label", "_predicted_label"]
    assert list(vars(cache)) == [n for n in names if cls is BiasCache or n != "_protected_label"]


def test_bias_memo_of_a_copy_is_its_own(frames):
    df, other = frames
    cache = make(BiasCache, df)
    mine = cache.get_data("x > 1")
    twin = copy.copy(cache)
    assert twin._cache is df
    theirs = twin.get_data("x > 1")
    assert theirs is not mine and twin.get_data("x > 1") is theirs and xs(theirs) == [2, 3]
    refill(twin, other)
    assert cache.get_data("x > 1") is mine and xs(twin.get_data("x > 1")) == [5, 6]


def test_bias_memo_of_a_subclass_that_fills_itself(frames):
    df, other = frames

    class OwnFill(BiasCache):
        def set_cache(self, df, target_label, protected_label, predicted_label):
            self._cache = df.cache()
            self._target_label, self._protected_label, self._predicted_label = (
                target_label, protected_label, predicted_label)

    cache = OwnFill(df, "t", "g", "p")
    first = cache.get_data("x > 1")
    assert xs(first) == [2, 3] and cache.get_data("x > 1") is first
    cache.set_cache(other, "t", "g", "p")
    refill(make(BiasCache, df), other)  # empties the memo
    assert xs(cache.get_data("x > 1")) == [5, 6]


def test_bias_memo_keeps_the_frames_of_the_current_fill_only(frames):
    df, other = frames
    cache = make(BiasCache, df)
    dropped = weakref.ref(cache.get_data("x > 1"))
    refill(make(BiasCache, df), other)  # another cache's refill empties the memo
    gc.collect()
    assert dropped() is not None and cache.get_data("x > 1") is dropped()
    refill(cache, other)  # its own refill lets the earlier fill's frames go
    gc.collect()
    assert dropped() is None


def test_bias_memo_keeps_the_first_frame_of_a_condition_filtered_twice_at_once():
    # a second call while the first one filters (another thread, say): both get one frame
    inner = []

    class Frame:
        def cache(self):
            return self

        def filter(self, condition):
            if not inner:
                inner.append(None)
                inner.append(cache.get_data(condition))
            return object()

    cache = BiasCache(Frame(), "t", "g", "p")
    outer = cache.get_data("x > 1")
    assert outer is inner[1] and cache.get_data("x > 1") is outer
    refill(make(BiasCache, Frame()), Frame())  # empties the memo
    assert cache.get_data("x > 1") is outer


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

"""The statistics of a BaseSparkDatasetMixin: segment data and filtered counts,
feature and data profiles, the histogram and the summary statistics, each checked
against an independent computation on the rows the test put in."""

import math
from decimal import Decimal

import pytest
from pyspark.errors import PySparkException

from mirel.datasets import DatasetSegment

from spark.datasets.base_spark_dataset import BaseSparkDatasetMixin as Dataset

ALL, TRAINING, VALIDATION, TESTING = (DatasetSegment.ALL, DatasetSegment.TRAINING, DatasetSegment.VALIDATION,
                                      DatasetSegment.TESTING)

# a: long with a null; x: double with NaN and a null; s: string with a null;
# k: encoded int with gaps; c: constant; t: the target
SCHEMA = "a long, x double, s string, k int, c double, t long"
COLUMNS = ["a", "x", "s", "k", "c", "t"]
NAN = float("nan")
TRAIN = [(1, 0.5, "u", 0, 2.0, 1), (2, NAN, "v", 10, 2.0, 0), (None, 1.5, "u", 1, 2.0, 0)]
VAL = [(4, None, None, 0, 2.0, 1), (5, -2.5, "w", 10, 2.0, 1)]
TEST = [(6, 3.0, "u", 1, 2.0, 0)]
PARTS = {ALL: TRAIN + VAL + TEST, TRAINING: TRAIN, VALIDATION: VAL, TESTING: TEST}


@pytest.fixture(scope="module")
def frames(spark):
    return [spark.createDataFrame(rows, SCHEMA) for rows in (TRAIN, VAL, TEST)]


def make_dataset(parts, **changes):
    args = dict(training_data=parts[0], validation_data=parts[1], testing_data=parts[2],
                feature_names=COLUMNS[:-1], categorical_features=["s", "k"], continuous_features=["a", "x", "c"])
    args.update(changes)
    return Dataset(**args)


@pytest.fixture(scope="module")
def ds(frames):
    return make_dataset(frames)


def column(segment, name, keep=lambda row: True):
    i = COLUMNS.index(name)
    return [row[i] for row in PARTS[segment] if keep(row)]


def values(df):
    assert len(df.columns) == 1
    return [r[0] for r in df.collect()]


def norm(v):
    """A sort key under which None and NaN are values like any other."""
    if v is None:
        return (0, 0)
    if isinstance(v, float) and math.isnan(v):
        return (1, 0)
    return (2, v)


def same_values(got, expected):
    return sorted(map(norm, got)) == sorted(map(norm, expected))


# --- segment data and filtered counts ------------------------------------------------

SEGMENTS = [(ALL, ALL), (TRAINING, TRAINING), (VALIDATION, VALIDATION), (TESTING, TESTING), (None, ALL)]


@pytest.mark.parametrize("segment, part", SEGMENTS, ids=lambda s: str(s))
@pytest.mark.parametrize("name, mask, keep", [
    ("s", "", lambda r: True),
    ("a", "k > 0", lambda r: r[3] > 0),
    ("t", "", lambda r: True),
    ("t", "a >= 2", lambda r: r[0] is not None and r[0] >= 2),
])
def test_segment_data(ds, ansi, segment, part, name, mask, keep):
    got = ds.get_segment_data(name=name, dataset_segment=segment, mask=mask)
    assert got.columns == [name]
    assert same_values(values(got), column(part, name, keep))


def test_segment_data_reads_the_accessors(ds):
    ds_type = type(ds)
    calls = []

    class Probe(ds_type):
        def feature_validation(self, name, mask=""):
            calls.append(("feature_validation", name, mask))
            return super().feature_validation(name, mask)

        @property
        def target_testing(self):
            calls.append(("target_testing",))
            return super().target_testing

    probe = object.__new__(Probe)
    probe.__dict__.update(ds.__dict__)
    probe.get_segment_data("a", VALIDATION, "k > 0")
    probe.get_segment_data(name="t", dataset_segment=TESTING)
    assert calls == [("feature_validation", "a", "k > 0"), ("target_testing",)]


def test_segment_data_mask_errors(ds):
    # the whole-dataset accessor turns a bad mask into its ValueError, the target keeps Spark's error
    with pytest.raises(ValueError, match='^Problem with mask "a >>> 1" for feature "s"$'):
        ds.get_segment_data("s", ALL, "a >>> 1")
    with pytest.raises(PySparkException):
        ds.get_segment_data("t", ALL, "a >>> 1")
    with pytest.raises(PySparkException):
        ds.get_segment_data("s", TRAINING, "a >>> 1")


def test_segment_data_is_memoised(frames, jobs):
    ds = make_dataset(frames)
    info = Dataset.get_segment_data.cache_info
    first, n = jobs(lambda: ds.get_segment_data("a", TRAINING, "k > 0"))
    assert n == 0  # builds the frame only
    assert ds.get_segment_data("a", TRAINING, "k > 0") is first
    by_keyword = ds.get_segment_data(name="a", dataset_segment=TRAINING, mask="k > 0")
    assert by_keyword is not first and values(by_keyword) == values(first)
    left_out = ds.get_segment_data("a")
    assert left_out is not ds.get_segment_data("a", ALL) and ds.get_segment_data("a") is left_out
    before = info()
    with pytest.raises(ValueError):
        ds.get_segment_data("a", ALL, "nope(")
    with pytest.raises(ValueError):
        ds.get_segment_data("a", ALL, "nope(")
    assert info().misses - before.misses == 2 and info().currsize == before.currsize


@pytest.mark.parametrize("segment, part", SEGMENTS, ids=lambda s: str(s))
@pytest.mark.parametrize("condition, keep", [
    ("", lambda r: True),
    ("x > 0", lambda r: r[1] is not None and (math.isnan(r[1]) or r[1] > 0)),  # NaN is Spark's largest
    ("s is null or a is null", lambda r: r[2] is None or r[0] is None),
])
def test_filter_count(frames, ansi, jobs, segment, part, condition, keep):
    ds = make_dataset(frames)
    n, ran = jobs(lambda: ds.filter_count(condition, segment))
    assert type(n) is int and n == sum(1 for r in PARTS[part] if keep(r))
    assert ran >= 1
    assert jobs(lambda: ds.filter_count(condition, segment)) == (n, 0)


def test_filter_count_refusals(ds):
    with pytest.raises(PySparkException):
        ds.filter_count("a >>> 1")
    with pytest.raises(TypeError, match="unhashable"):
        ds.filter_count(["a > 1"])

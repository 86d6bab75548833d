"""The data-quality checks of a BaseSparkDatasetMixin: column ordering, duplicate
rows and missing ids, with their record keys, checked against the rows the test
put in."""

import math

import pandas as pd
import pytest
from pyspark.errors import PySparkException

from spark.datasets.base_spark_dataset import BaseSparkDatasetMixin as Dataset

NAN = float("nan")
SCHEMA = "id1 string, id2 long, lo long, hi long, s string, x double, p long, t long"
COLUMNS = [f.split()[0] for f in SCHEMA.split(", ")]
FEATURES = ["id1", "id2", "lo", "hi", "s", "x"]  # as all_feature_names gives them
ROWS = [
    ("a", 1, 5, 3, "u", 0.5, 1, 0),
    ("b", 2, 3, 5, "u", 0.5, 0, 1),
    ("c", 3, 4, 4, "v", NAN, 1, 1),
    (None, 4, None, 1, "v", NAN, 0, 0),
    ("e", None, 7, None, None, 1.5, 1, 0),
    ("f", 6, 9, 2, None, -0.0, 0, 1),
    ("g", 7, 5, 3, "u", 0.5, 1, 0),     # r1 again but for its ids and prediction
    ("h", 8, None, 1, "v", NAN, 1, 1),  # r4 again: nulls and NaN equal
    ("i", None, 7, None, None, 1.5, 0, 1),
    ("b", 2, 3, 5, "u", 0.5, 1, 0),     # r2 again, ids included
    ("j", 10, 1, 0, None, 0.0, 0, 0),   # r6 again on s and x: 0.0 and -0.0 are one value
]


@pytest.fixture(scope="module")
def frames(spark):
    return [spark.createDataFrame(rows, SCHEMA) for rows in (ROWS[:4], ROWS[4:], ROWS[:0])]


def make(frames, **changes):
    args = dict(training_data=frames[0], validation_data=frames[1], testing_data=frames[2],
                feature_names=FEATURES + ["p"], id_features=["id1", "id2"], categorical_features=["s", "p"],
                continuous_features=["lo", "hi", "x"], prediction_name="p", target_name="t")
    args.update(changes)
    return Dataset(**args)


@pytest.fixture(scope="module")
def ds(frames):
    return make(frames)


def render(v):
    """A value as Spark's format_string renders it for %s."""
    if v is None:
        return "null"
    if isinstance(v, float):
        return "NaN" if math.isnan(v) else repr(v)
    return str(v)


def key(row, names, columns=COLUMNS):
    return "|".join(f"{n}={render(row[columns.index(n)])}" for n in names) if names else None


def norm(v):
    if v is None:
        return (0,)
    if isinstance(v, float) and math.isnan(v):
        return (2,)
    return (1, v)


INTEGRAL = {"id2", "lo", "hi", "p", "t", "a", "id", "order_violation_id", "is_duplicate"}


def rows_of(result):
    """The column names and the values of each (index, row) pair; pandas' NaN for a
    null of an integer column back to None."""
    pairs = list(result)
    assert [i for i, _ in pairs] == list(range(len(pairs)))
    assert all(isinstance(r, pd.Series) for _, r in pairs)

    def value(name, v):
        return None if name in INTEGRAL and isinstance(v, float) and math.isnan(v) else v

    return [list(r.index) for _, r in pairs], [[value(n, v) for n, v in r.items()] for _, r in pairs]


def comparable(values):
    return tuple(norm(v) for v in values)


def picked(row, names):
    return tuple(row[COLUMNS.index(n)] for n in names)


# --- column ordering ----------------------------------------------------------------------

@pytest.mark.parametrize("ids, names, extra", [
    (None, ["id1", "id2"], ["id1", "id2"]),
    (("id2",), ["id2"], ["id2"]),
    ((), ["id1", "id2", "s", "x"], []),  # the other features, by name
])
def test_ordering_violations(ds, ansi, ids, names, extra):
    headers, got = rows_of(ds.check_column_ordering_violations("hi", "lo", ids))
    expected = [[key(r, names), *picked(r, ["lo", "hi"] + extra)] for r in ROWS
                if r[2] is not None and r[3] is not None and r[2] > r[3]]
    assert len(expected) == 4
    assert all(h == ["order_violation_id", "lo", "hi"] + extra for h in headers)
    assert sorted(map(comparable, got)) == sorted(map(comparable, expected))


def test_ordering_with_the_target_and_equal_columns(ds):
    _, got = rows_of(ds.check_column_ordering_violations("t", "lo", ()))
    names = ["hi", "id1", "id2", "s", "x"]
    expected = [[key(r, names), r[2], r[7]] for r in ROWS if r[2] is not None and r[2] > r[7]]
    assert sorted(map(comparable, got)) == sorted(map(comparable, expected))
    assert list(ds.check_column_ordering_violations("lo", "lo")) == []


@pytest.mark.parametrize("args, message", [
    (("p", "lo"), "Feature or target p does not exist."),
    (("hi", "p"), "Feature or target p does not exist."),
    (("nope", "also"), "Feature or target nope does not exist."),
    (("hi", "lo", ("id1", "lo")), "lo is not a valid id feature."),
    (("hi", "lo", ["id2", "s"]), "s is not a valid id feature."),
])
def test_ordering_refusals_run_no_job(ds, jobs, args, message):
    def call():
        with pytest.raises(ValueError) as err:
            ds.check_column_ordering_violations(*args)
        return str(err.value)
    assert jobs(call) == (message, 0)


def test_ordering_keys_without_other_columns(spark):
    df = spark.createDataFrame([(2, 1, 0), (1, 2, 0)], "lo long, hi long, t long")
    ds = Dataset(training_data=df, feature_names=["lo", "hi"], continuous_features=["lo", "hi"])
    pdf = [r for _, r in ds.check_column_ordering_violations("hi", "lo")]
    assert len(pdf) == 1 and pdf[0]["order_violation_id"] is None and (pdf[0]["lo"], pdf[0]["hi"]) == (2, 1)


def test_keys_keep_percent_signs_and_features_named_like_the_key(spark):
    df = spark.createDataFrame([("k%s1", 7, 5, 3, 0), ("k2", 8, 1, 2, 0)],
                               "`a%b` string, order_violation_id long, lo long, hi long, t long")
    ds = Dataset(training_data=df, feature_names=["a%b", "order_violation_id", "lo", "hi"],
                 categorical_features=["a%b", "order_violation_id"], continuous_features=["lo", "hi"])
    headers, got = rows_of(ds.check_column_ordering_violations("hi", "lo"))
    assert headers == [["order_violation_id", "lo", "hi"]]
    assert got == [["a%b=k%s1|order_violation_id=7", 5, 3]]
    # the feature of that name is compared as itself, not as the key
    headers, got = rows_of(ds.check_column_ordering_violations("lo", "order_violation_id", ()))
    assert headers == [["order_violation_id", "order_violation_id", "lo"]] * 2
    assert got == [["a%b=k%s1|hi=3", 7, 5], ["a%b=k2|hi=2", 8, 1]]


# --- duplicate rows -------------------------------------------------------------------------

def duplicates(subset, names):
    """Every row whose subset values another row shares (None and NaN equal), sorted by the
    subset as Spark sorts: nulls first, NaN last."""
    groups = {}
    for r in ROWS:
        groups.setdefault(comparable(picked(r, subset)), []).append(r)
    rows = [r for group in groups.values() if len(group) > 1 for r in group]
    return [[*picked(r, FEATURES), key(r, names)] for r in rows]


def sorted_by(rows, subset):
    index = [FEATURES.index(n) for n in subset]
    keys = [tuple(norm(r[i]) for i in index) for r in rows]
    return keys == sorted(keys)


@pytest.mark.parametrize("subset, ids, order, names", [
    (None, None, ["lo", "hi", "s", "x"], ["id1", "id2"]),       # every feature but the ids
    (None, (), FEATURES, []),                                   # the ids too: a null key
    (("s", "x", "s"), None, ["s", "x"], ["id1", "id2"]),        # a repeat counts once
    (["x", "lo"], (), ["x", "lo"], ["hi", "id1", "id2", "s"]),  # keyed by the other features
    (("id2",), ("id1",), ["id2"], ["id1"]),                     # an id column in the subset
])
def test_duplicate_rows(ds, ansi, subset, ids, order, names):
    headers, got = rows_of(ds.check_duplicate_row_violations(subset, ids))
    expected = duplicates(order, names)
    assert expected and all(h == FEATURES + ["duplicate_record_id"] for h in headers)
    assert sorted(map(comparable, got)) == sorted(map(comparable, expected))
    assert sorted_by(got, order)  # in the subset's order, first name first


def test_duplicate_rows_none_and_a_feature_named_is_duplicate(spark):
    df = spark.createDataFrame([(1, "a", 0), (1, "b", 0), (2, "b", 1)], "is_duplicate long, s string, t long")
    ds = Dataset(training_data=df, feature_names=["is_duplicate", "s"], categorical_features=["is_duplicate", "s"])
    assert list(ds.check_duplicate_row_violations()) == []
    headers, got = rows_of(ds.check_duplicate_row_violations(["is_duplicate"]))
    assert headers == [["is_duplicate", "s", "duplicate_record_id"]] * 2
    assert sorted(got) == [[1, "a", "s=a"], [1, "b", "s=b"]]


@pytest.mark.parametrize("subset, ids, message", [
    ((), None, "No column to compare rows on: the duplicate subset is empty."),
    (None, ("id2", "x"), "x is not a valid id feature."),
    (("s",), ("nope",), "nope is not a valid id feature."),
])
def test_duplicate_refusals_run_no_job(ds, jobs, subset, ids, message):
    def call():
        with pytest.raises(ValueError) as err:
            ds.check_duplicate_row_violations(subset, ids)
        return str(err.value)
    assert jobs(call) == (message, 0)


def test_duplicates_of_ids_only_and_unknown_columns(spark, ds):
    df = spark.createDataFrame([("a", 0), ("a", 1)], "i string, t long")
    only_ids = Dataset(training_data=df, feature_names=["i"], id_features=["i"])
    with pytest.raises(ValueError, match="duplicate subset is empty"):
        only_ids.check_duplicate_row_violations()
    headers, got = rows_of(only_ids.check_duplicate_row_violations(ids=()))
    assert got == [["a", None], ["a", None]]
    with pytest.raises(PySparkException):
        ds.check_duplicate_row_violations(("t",))  # the target is no column of the features


# --- missing ids ------------------------------------------------------------------------------

def test_missing_ids(ds, ansi):
    headers, got = rows_of(ds.check_missing_ids("id2"))
    expected = [[*picked(r, FEATURES), key(r, ["id1"])] for r in ROWS if r[1] is None]
    assert len(expected) == 2 and headers == [FEATURES + ["missing_record_id"]] * 2
    assert sorted(map(comparable, got)) == sorted(map(comparable, expected))
    _, got = rows_of(ds.check_missing_ids("lo", ["x"]))  # any column, any key names
    assert sorted(r[-1] for r in got) == ["x=NaN", "x=NaN"]
    assert list(ds.check_missing_ids("x")) == []


@pytest.mark.parametrize("primary_ids, names", [
    (None, ["a", "b"]),        # no other id: the other features, sorted
    ([], ["a", "b"]),
    (["b", "a", "b"], ["b", "a", "b"]),  # as given, repeats kept
])
def test_missing_id_keys(spark, primary_ids, names):
    df = spark.createDataFrame([(None, "x", 1, 0), ("k", "y", 2, 1), (None, "z", None, 1)],
                               "id string, b string, a long, t long")
    ds = Dataset(training_data=df, feature_names=["id", "b", "a"], id_features=["id"], categorical_features=["b"],
                 continuous_features=["a"])
    headers, got = rows_of(ds.check_missing_ids("id", primary_ids))
    cols = ["id", "b", "a"]
    rows = [(None, "x", 1), (None, "z", None)]
    assert headers == [cols + ["missing_record_id"]] * 2
    assert sorted(map(comparable, got)) == sorted(
        map(comparable, [[*r, key(r, names, cols)] for r in rows]))


def test_missing_ids_without_key_columns(spark):
    df = spark.createDataFrame([(None, 5), (3, 6)], "id long, t long")
    ds = Dataset(training_data=df, feature_names=["id"], id_features=["id"])
    headers, got = rows_of(ds.check_missing_ids("id"))
    assert headers == [["id", "missing_record_id"]] and got[0][1] is None  # a null string, not NaN


def test_missing_ids_build_the_id_set_only_without_key_names(spark):
    # with key names given, the id feature goes to Spark as it is: Spark's error, not "unhashable"
    df = spark.createDataFrame([(1, None, 0)], "id long, id2 long, t long")
    ds = Dataset(training_data=df, feature_names=["id", "id2"], id_features=["id", "id2"])
    with pytest.raises(Exception) as err:
        ds.check_missing_ids(["id2"], ["id"])
    assert "unhashable" not in str(err.value)
    for primary_ids in (None, []):
        with pytest.raises(TypeError, match="unhashable"):
            ds.check_missing_ids(["id2"], primary_ids)

"""BaseSparkDatasetMixin.__init__ on real DataFrames: the checks in their order
with their messages, the state a dataset starts with, and the persisted union."""

import threading
import uuid

import pytest
from pyspark.sql import Row
from pyspark.sql.types import StructType

from spark.datasets.base_spark_dataset import BaseSparkDatasetMixin as Dataset

ROWS = [(1, "x", 0), (2, "y", 1), (3, "z", 0)]


@pytest.fixture(scope="module")
def frames(spark):
    abt = spark.createDataFrame(ROWS, "a long, b string, t long")
    return {
        "abt": abt,
        "ab": abt.select("a", "b"),
        "bat": abt.select("b", "a", "t"),
        "abtx": abt.withColumn("x", abt.a),
        "abpt": abt.select("a", "b", abt.t.alias("p"), "t"),
        "nocols": spark.createDataFrame([Row()], StructType([])),
    }


def build(frames, **kwargs):
    for part in ("training_data", "validation_data", "testing_data"):
        if isinstance(kwargs.get(part), str):
            kwargs[part] = frames[kwargs[part]]
    return Dataset(**kwargs)


OK = dict(training_data="abt", feature_names=["a", "b"], categorical_features=["b"], continuous_features=["a"])


def ok(**changes):
    args = dict(OK, **changes)
    return {k: v for k, v in args.items() if v is not None}


CASES = [
    # the first check looks at nothing else
    ({}, "No feature names specified."),
    (dict(training_data="ab", target_name="zz", categorical_features=["zz"]), "No feature names specified."),
    (dict(feature_names=["a", "b"]), "Expected training, validation or test data."),
    # target, then prediction, over the parts in order
    (ok(training_data="ab", target_name="t"), "t not in training data"),
    (ok(validation_data="ab", target_name="t"), "t not in validation data"),
    (ok(validation_data="abt", testing_data="ab"), "t not in test data"),
    (ok(target_name=""), " not in training data"),
    (ok(testing_data="ab", prediction_name="zz"), "t not in test data"),
    (ok(prediction_name="p"), "p not in training data"),
    (ok(training_data="abpt", validation_data="abt", prediction_name="p", feature_names=["a", "b", "p"]),
     "p not in validation data"),
    # kind membership: categorical, continuous, date, id
    (ok(categorical_features=["zz"], continuous_features=["yy"]),
     'Categorical feature "zz" not present in features.'),
    (ok(continuous_features=["zz"], date_features=["yy"]), 'Continuous feature" zz" not present in features.'),
    (ok(date_features=["zz"], id_features=["yy"]), 'Date feature" zz" not present in features.'),
    (ok(id_features=["zz"]), 'ID feature" zz" not present in features.'),
    (ok(categorical_features=["a", "zz"], continuous_features=["a"]),
     'Categorical feature "zz" not present in features.'),
    # overlap, also when the name is an id feature too
    (ok(categorical_features=["a"], continuous_features=["a", "b"]),
     "Features ['a'] are bothcategorical and continuous."),
    (ok(categorical_features=["a", "b"], continuous_features=["a"], id_features=["a"]),
     "Features ['a'] are bothcategorical and continuous."),
    # every feature needs a kind; the target listed as a feature has none
    (ok(continuous_features=None), "Category of features {'a'} not specified."),
    (ok(feature_names=["a", "b", "t"]), "Category of features {'t'} not specified."),
    (ok(feature_names=["a", "b", "p"], training_data="abpt", prediction_name="p", validation_data="abpt",
        testing_data="abpt"), "Category of features {'p'} not specified."),
    # counts only: one feature name fewer than training columns
    (ok(feature_names=["a"], categorical_features=["a"], continuous_features=None),
     "Expecting 2 feature names but you provided 1."),
    (ok(feature_names=["a", "b", "b"]), "Expecting 2 feature names but you provided 3."),
    (ok(feature_names=["a"], categorical_features=["a"], continuous_features=None, validation_data="bat"),
     "Expecting 2 feature names but you provided 1."),
    # same column lists in every part
    (ok(validation_data="bat"), "Expecting 3 features in validationdata but you provided 3."),
    (ok(testing_data="abtx"), "Expecting 3 features in testdata but you provided 4."),
    (ok(training_data=None, validation_data="abtx", testing_data="abt", target_name="t",
        feature_names=["a", "b", "x"], continuous_features=["a", "x"]),
     "Expecting 4 features in testdata but you provided 3."),
]


@pytest.mark.parametrize("kwargs, message", CASES)
def test_checks_in_order_with_their_messages(frames, kwargs, message):
    with pytest.raises(ValueError) as err:
        build(frames, **kwargs)
    assert type(err.value) is ValueError
    assert err.value.args == (message,)


def test_missing_names_report_one_in_set_order(frames):
    with pytest.raises(ValueError) as err:
        build(frames, **ok(categorical_features=["zz", "yy", "zz"]))
    assert str(err.value) in {f'Categorical feature "{n}" not present in features.' for n in ("zz", "yy")}


@pytest.mark.parametrize(
    "kwargs, error",
    [
        (ok(training_data=[(1, "x", 0)]), AttributeError),  # not a DataFrame
        (ok(training_data="nocols"), IndexError),  # target defaulted from no columns
        (ok(categorical_features=[["b"]]), TypeError),  # a name that cannot go in a set
    ],
    ids=["not-a-frame", "no-columns", "unhashable"],
)
def test_interpreter_errors_pass_unchanged(frames, kwargs, error):
    with pytest.raises(error):
        build(frames, **kwargs)


def in_thread(work):
    """work() run in a new thread, which has no active session of its own; its result or error."""
    seen = []

    def run():
        try:
            seen.append(work())
        except BaseException as e:  # noqa: BLE001 - handed back to the test thread
            seen.append(e)

    t = threading.Thread(target=run)
    t.start()
    t.join()
    (result,) = seen
    if isinstance(result, BaseException):
        raise result
    return result


def test_made_filtered_and_read_in_another_thread(spark, frames):
    from mirel.biasparams import BiasParams
    from pyspark.sql import SparkSession

    from spark.datasets import BiasSparkDatasetBuilder, SimpleSparkDatasetBuilder

    assert in_thread(SparkSession.getActiveSession) is None  # what the fallback is for
    ds = in_thread(lambda: build(frames, **ok(validation_data="abt")))
    assert ds.empty_pred.columns == [] and ds._testing_data.columns == ["a", "b", "t"]
    assert ds._testing_data.count() == 0 and ds._all_data.count() == 6

    df = spark.createDataFrame([(i, i % 3, i % 2) for i in range(30)], "a long, g long, t long")
    simple = in_thread(lambda: SimpleSparkDatasetBuilder.dataset(
        features=df, label="t", cat_col=["g"], register_creation=False))
    part = in_thread(lambda: simple.filter("a < 10"))
    assert in_thread(lambda: part.number_of_samples) == df.where("a < 10").count()
    bias = in_thread(lambda: BiasSparkDatasetBuilder.dataset(
        features=df, label="t", cat_col=["g"], bias_params=BiasParams(protected="g"), register_creation=False))
    assert in_thread(lambda: bias.filter("g = 1").number_of_samples) == df.where("g = 1").count()


def test_no_session_once_it_is_stopped():
    # A fresh interpreter whose only session was stopped: the error, after _history is set.
    code = """
import os, sys
os.environ["PYSPARK_PYTHON"] = sys.executable
from pyspark.sql import SparkSession
from spark.datasets.base_spark_dataset import BaseSparkDatasetMixin as Dataset
session = SparkSession.builder.master("local[1]").config("spark.ui.enabled", "false").getOrCreate()
df = session.createDataFrame([(1, 0)], "a long, t long")
df.schema  # read while the session runs
session.stop()
history = []
ds = object.__new__(Dataset)
try:
    ds.__init__(training_data=df, feature_names=["a"], continuous_features=["a"], history=history)
except ValueError as e:
    print(repr(e), ds._history is history, hasattr(ds, "empty_pred"))
"""
    import subprocess
    import sys

    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines()[-1] == "ValueError('Unable to create spark session.') True False"


def test_state_after_construction(spark):
    df = spark.createDataFrame(
        [("k1", "2024-01-01", 1, "x", 0.5, 1, 0), ("k2", "2024-01-02", 2, "y", 1.5, 0, 1)],
        "id string, d string, a long, b string, c double, p long, t long",
    )
    names = ("id", "d", "a", "b", "c", "p")
    cats = ("b", "b", "id")
    ds = Dataset(training_data=df, feature_names=names, categorical_features=cats, continuous_features=("a", "c", "p"),
                 date_features=("d",), id_features=("id",), prediction_name="p", target_categorical=0,
                 predictions_categorical="yes")
    assert ds._training_data is df
    assert ds._validation_data.columns == ds._testing_data.columns == df.columns
    assert ds._feature_names == list(names) and type(ds._feature_names) is list
    assert ds._categorical_features == ["b"]  # repeated name once, id name left out
    assert sorted(ds._continuous_features) == ["a", "c", "p"]
    assert ds._date_features == ["d"] and ds._id_features == ["id"]
    assert type(ds._date_features) is list and type(ds._id_features) is list
    assert ds._non_id_date_features == ["a", "b", "c"]  # neither id, date, target nor prediction
    assert ds._target_name == "t"  # last training column
    assert ds._prediction_name == "p"
    assert ds._target_categorical == 0 and type(ds._target_categorical) is int
    assert ds._prediction_categorical == "yes"
    assert ds._history == [] and ds._checksum == {} and ds._overall_checksum == ""
    parsed = uuid.UUID(ds._id)
    assert parsed.version == 4 and str(parsed) == ds._id
    assert ds._name == ds._id
    assert ds.empty_pred.columns == [] and ds.empty_pred.collect() == []


def test_identity_name_and_history(frames):
    history = [("made", "by", {})]
    first = build(frames, **ok(history=history, name=""))
    second = build(frames, **ok(name="mine"))
    third = build(frames, **ok())
    assert first._history is history
    assert first._name == "" and second._name == "mine"
    assert len({first._id, second._id, third._id}) == 3
    assert second._history == [] and second._history is not third._history


def test_only_validation_given(spark):
    val = spark.createDataFrame([(5, "v", 1), (6, "w", 0)], "a long, b string, label long")
    ds = Dataset(validation_data=val, feature_names=["a", "b"], categorical_features=["b"],
                 continuous_features=["a"])
    assert ds._target_name == "label"
    for part in (ds._training_data, ds._testing_data):
        assert part.schema == val.schema and part.collect() == []
    assert sorted(ds._all_data.collect()) == sorted(val.collect())


@pytest.mark.parametrize("empty", [lambda df: df.limit(0), lambda df: df.filter("false")], ids=["limit0", "filter"])
def test_empty_validation_part_with_no_partitions(frames, empty):
    val = empty(frames["abt"])
    assert val.rdd.getNumPartitions() == 0
    ds = build(frames, **ok(validation_data=val))
    assert ds._all_data.rdd.getNumPartitions() == 1
    assert sorted(ds._all_data.collect()) == sorted(frames["abt"].collect())


def test_union_is_coalesced_to_the_validation_partitions_and_persisted(frames):
    val = frames["abt"].repartition(3)
    ds = build(frames, **ok(validation_data=val, testing_data=frames["abt"].repartition(4)))
    assert ds._all_data.rdd.getNumPartitions() == 3
    assert ds._all_data.is_cached
    assert sorted(ds._all_data.collect()) == sorted(ROWS * 3)


def test_constructor_runs_no_spark_job(frames, jobs):
    # A validation part whose plan has a shuffle is left out: with adaptive execution,
    # asking its RDD for the number of partitions runs the shuffle stage.
    ds, n = jobs(lambda: build(frames, **ok(validation_data=frames["abt"].filter("a > 1"))))
    assert n == 0
    _, n = jobs(lambda: ds._all_data.count())  # the probe sees jobs when there are some
    assert n > 0

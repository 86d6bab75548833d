"""The builder factories on real frames: target, kinds given or guessed, id and
date columns, date conversion, the column checks of separate frames, the bias
factories' protected-feature checks, and the Spark jobs the guesses cost."""

import datetime

import pytest
from py4j.protocol import Py4JJavaError
from pyspark.errors import PySparkException
from pyspark.sql import Row
from pyspark.sql.types import StructType, TimestampType

from spark.datasets.builders.bias_dataset_builder import BiasSparkDatasetBuilder as Bias
from spark.datasets.builders.simple_dataset_builder import DatasetError, SimpleSparkDatasetBuilder as Simple
from spark.utils import guess_cont_cat_col

COLUMNS = ["id", "k", "x", "s", "d", "p", "y"]
# 3000 rows: k, p and y (two values each) are categorical by the guess's ratio, id
# (unique) is continuous; x is a double, s and d strings.
FRAME_SQL = [
    "id", "cast(id % 2 as int) as k", "id / 7.0d as x", "concat('s', id % 3) as s",
    "cast(date_add(date'2024-01-01', cast(id % 30 as int)) as string) as d",
    "cast(id % 2 as int) as p", "cast((id + 1) % 2 as int) as y",
]


@pytest.fixture(scope="module")
def df(spark):
    frame = spark.range(3000).selectExpr(*FRAME_SQL).cache()
    frame.count()
    yield frame
    frame.unpersist()


@pytest.fixture(scope="module")
def small(spark):
    return spark.createDataFrame([(1, "a", "2024-01-05", 0), (2, "b", "2024-02-05", 1)],
                                 "n long, g string, d string, y long")


def state(b):
    return dict(feature_names=b.feature_names, target=b.target_name, target_categorical=b.target_categorical,
                categorical=sorted(b.categorical_features), continuous=sorted(b.continuous_features),
                ids=b.id_features, dates=b.date_features, prediction=b.prediction_name, name=b.name)


def expect(**changes):
    out = dict(feature_names=["id", "k", "x", "s", "d", "p"], target="y", target_categorical=True,
               categorical=["d", "k", "p", "s"], continuous=["id", "x"], ids=[], dates=[], prediction=None, name="")
    out.update(changes)
    return out


ONE_FRAME = [
    ({}, expect()),
    (dict(target_feature=""), expect()),
    (dict(target_feature="x"), expect(feature_names=["id", "k", "s", "d", "p", "y"], target="x",
                                      target_categorical=False, categorical=["d", "k", "p", "s", "y"],
                                      continuous=["id"])),
    (dict(cat_features=["s", "y"]), expect(categorical=["s"], continuous=["d", "id", "k", "p", "x"])),
    (dict(cat_features=["s"], cont_features=["k"], target_feature="x"),
     expect(feature_names=["id", "k", "s", "d", "p", "y"], target="x", target_categorical=False,
            categorical=["s"], continuous=["d", "id", "k", "p", "y"])),
    (dict(cont_features=["x", "id"]), expect()),
    (dict(cont_features=["x"], id_features=["id"], date_features=["d"]),
     expect(categorical=["k", "p", "s"], continuous=["x"], ids=["id"], dates=["d"])),
    (dict(id_features=[], date_features=[]), expect()),
    (dict(prediction_feature="p", dataset_name="n"), expect(prediction="p", name="n")),
]


@pytest.mark.parametrize("cls", [Simple, Bias], ids=lambda c: c.__name__)
@pytest.mark.parametrize("kwargs, expected", ONE_FRAME)
def test_from_spark_dataframe(df, cls, kwargs, expected):
    kwargs = dict(kwargs)
    if cls is Bias:
        kwargs["protected_feature"] = "s"
        kwargs["retain_protected_feature"] = True  # the parent sees the caller's categorical list
        if "prediction_feature" in kwargs:
            kwargs["predicted_feature"] = kwargs.pop("prediction_feature")
    given = {k: list(v) for k, v in kwargs.items() if isinstance(v, list)}
    b = cls.from_spark_dataframe(df, **kwargs)
    assert type(b) is cls
    assert state(b) == expected
    assert b.feature_data is df and b.splits == (0.6, 0.2, 0.2) and b.random_seed == 2
    assert (b.training_data, b.validation_data, b.test_data) == (None, None, None)
    assert {k: kwargs[k] for k in given} == given  # the caller's lists are left alone
    if "cat_features" in kwargs and not kwargs.get("id_features") and not kwargs.get("date_features"):
        assert b.categorical_features == [c for c in kwargs["cat_features"] if c != "y"]
    if cls is Bias:
        assert (b.protected_name, b.retain_protected_feature) == ("s", True)


def test_from_spark_dataframe_splits_and_seed_pass_through(df):
    ratios = [3, 1, 0]
    b = Simple.from_spark_dataframe(df, splits=ratios, random_seed=11, cat_features=["y"])
    assert b.splits == (0.75, 0.25, 0.0) and b.random_seed == 11


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(target_feature="zz"), DatasetError, "Target feature zz not present in dataframe."),
    (dict(target_feature="zz", cat_features=("s",)), DatasetError, "Target feature zz not present in dataframe."),
    (dict(cat_features=("s",)), AttributeError, "'tuple' object has no attribute 'copy'"),
    (dict(id_features=["zz"], date_features=["yy"]), DatasetError, "The features {'zz'} are not in the set"),
    (dict(date_features=["y"]), DatasetError, "The features {'y'} are not in the set"),
    (dict(cat_features=["y", "y"]), DatasetError, "The features {'y'} are not in the set"),
])
def test_from_spark_dataframe_refusals(df, kwargs, error, message):
    with pytest.raises(error) as caught:
        Simple.from_spark_dataframe(df, **kwargs)
    assert str(caught.value) == message


def test_from_spark_dataframe_on_frames_without_rows_or_columns(spark, df):
    with pytest.raises(ZeroDivisionError):
        Simple.from_spark_dataframe(df.limit(0))
    # with the kinds given no guess runs
    b = Simple.from_spark_dataframe(df.limit(0), cat_features=["y"], cont_features=["x"])
    assert b.target_name == "y" and b.target_categorical is True
    with pytest.raises(IndexError):
        Simple.from_spark_dataframe(spark.createDataFrame([Row()], StructType([])))


def guess_jobs(jobs, *frames):
    return sum(jobs(lambda f=f: guess_cont_cat_col(f))[1] for f in frames)


@pytest.mark.parametrize("kwargs, guessed", [
    (dict(), ["target", "frame"]),
    (dict(cat_features=["s"]), ["target"]),
    (dict(cont_features=["x"]), ["target"]),
    (dict(cat_features=["s", "y"]), []),
])
def test_guesses_cost_no_more_than_the_plain_guesses(df, jobs, kwargs, guessed):
    frames = {"target": df.select("y"), "frame": df}
    ceiling = guess_jobs(jobs, *[frames[g] for g in guessed])
    _, n = jobs(lambda: Simple.from_spark_dataframe(df, **kwargs))
    assert n <= ceiling
    if guessed:
        # both guesses wanted: the frame's guess answers for the target too
        assert n == guess_jobs(jobs, frames[guessed[-1]])
    else:
        assert n == 0


def test_target_kind_from_the_frame_guess_matches_its_own_guess(spark):
    # a target whose ratio is exactly the threshold (3 of 3000) is continuous either way
    frame = spark.range(3000).selectExpr("id % 3 as a", "id % 2 as t", "id % 3 as y")
    b = Simple.from_spark_dataframe(frame)
    alone = guess_cont_cat_col(frame.select("y"))[0]
    assert b.target_categorical is bool(alone) is False
    assert Simple.from_spark_dataframe(frame, target_feature="t").target_categorical is True


def test_odd_column_names(spark):
    frame = spark.createDataFrame([(1, "a", "2024-01-05")], ["a.b", "`c`", "d e"])
    b = Simple.from_spark_dataframe(frame, target_feature="a.b", date_features=["d e"], convert_date_cols=True)
    assert b.target_name == "a.b" and b.target_categorical is False
    assert b.feature_data.columns == ["a.b", "`c`", "d e"]
    assert b.feature_data.schema["d e"].dataType == TimestampType()
    # the target guessed alone
    b = Simple.from_spark_dataframe(frame, target_feature="a.b", cat_features=["`c`"])
    assert b.target_categorical is False and b.categorical_features == ["`c`"]


# --- date conversion -----------------------------------------------------------------


@pytest.mark.parametrize("date_features, convert, fmt, converted", [
    (["d"], True, "", ["d"]),
    (["d", "d", "zz"], True, "", ["d"]),  # names not in the frame are ignored, each column once
    (["d", "g"], 1, "", ["g", "d"]),  # in column order
    (["d"], False, "", []),
    (None, True, "", []),
])
def test_convert_date_columns(small, date_features, convert, fmt, converted):
    out = Simple.convert_date_columns(small, date_features, convert, fmt)
    if not converted:
        assert out is small
        return
    assert out.columns == small.columns
    assert [f.name for f in out.schema if f.dataType == TimestampType()] == converted
    assert out.select("d").first().d == datetime.datetime(2024, 1, 5)


def test_convert_date_columns_with_a_format(spark):
    frame = spark.createDataFrame([("05/01/2024", 1)], "d string, y long")
    out = Simple.convert_date_columns(frame, ["d"], True, "dd/MM/yyyy")
    assert out.first().d == datetime.datetime(2024, 1, 5)
    assert Simple.convert_date_columns(df=frame, date_features=["d"]) is frame  # not converted by default


def test_date_strings_that_do_not_parse(spark, ansi):
    frame = spark.createDataFrame([("2024-01-05", 0), ("not a date", 1)], "d string, y long")
    b = Simple.from_spark_dataframe(frame, date_features=["d"], convert_date_cols=True, cat_features=["y"])
    converted = b.feature_data  # lazy: the factory itself does not fail
    if ansi:
        # PySpark 3.5 reports the failed job as a Py4JJavaError
        with pytest.raises((PySparkException, Py4JJavaError)):
            converted.collect()
    else:
        assert [r.d for r in converted.collect()] == [datetime.datetime(2024, 1, 5), None]


def test_factories_convert_only_when_asked(small):
    b = Simple.from_spark_dataframe(small, date_features=["d"], convert_date_cols=False)
    assert b.feature_data is small and b.date_features == ["d"]
    b = Simple.from_spark_dataframe(small, convert_date_cols=True)
    assert b.feature_data is small
    b = Simple.from_split_spark_dataframes(small, small, small, date_features=["d"], convert_date_cols=True,
                                           datetime_format="yyyy-MM-dd")
    for part in (b.training_data, b.validation_data, b.test_data):
        assert part.schema["d"].dataType == TimestampType()


# --- separate frames -----------------------------------------------------------------


def test_from_split_spark_dataframes_with_one_part(small):
    b = Simple.from_split_spark_dataframes(training=small)
    assert b.training_data is small
    for part in (b.validation_data, b.test_data):
        assert part.schema == small.schema and part.count() == 0
    assert state(b) == dict(feature_names=["n", "g", "d"], target="y", target_categorical=False,
                            categorical=["d", "g"], continuous=["n"], ids=[], dates=[], prediction=None, name="")
    assert b.feature_data is None and b.splits == ()

    b = Simple.from_split_spark_dataframes(testing=small.select("g", "n"), dataset_name="only test")
    assert b.test_data.columns == ["g", "n"] and b.training_data.schema == b.test_data.schema
    assert (b.target_name, b.feature_names, b.name) == ("n", ["g"], "only test")


SPLIT_CASES = [
    # kwargs (frame names resolved below), expected categorical, continuous, target categorical
    (dict(training="t3"), ["d", "g"], ["n"], False),
    (dict(training="t3", prediction_feature="d"), ["g"], ["d", "n"], False),
    (dict(training="t3", prediction_feature="d", cat_features=["d", "y"]), ["d"], ["g", "n"], True),
    (dict(training="t3", cont_features=["n"], id_features=["g"]), ["d"], ["n"], False),
    (dict(training="t3", cat_features=["g"]), ["g"], ["d", "n"], False),
]


@pytest.mark.parametrize("kwargs, categorical, continuous, target_categorical", SPLIT_CASES)
def test_from_split_spark_dataframes_kinds(small, kwargs, categorical, continuous, target_categorical):
    kwargs = {k: small if v == "t3" else v for k, v in kwargs.items()}
    b = Simple.from_split_spark_dataframes(**kwargs)
    assert sorted(b.categorical_features) == categorical and sorted(b.continuous_features) == continuous
    assert b.target_categorical is target_categorical
    assert b.prediction_name == kwargs.get("prediction_feature")
    assert b.feature_names == ["n", "g", "d"]


@pytest.fixture(scope="module")
def split_frames(small):
    return {
        "t": small,
        "dup": small.select("n", "g", "n"),
        "two": small.select("n", "g"),
        "renamed": small.select("n", "g", "d", small.y.alias("q")),
    }


SPLIT_REFUSALS = [
    (dict(training="dup", validation="dup"), DatasetError, "Duplicate columns in training dataframe."),
    (dict(training="t", validation="dup", testing="dup"), DatasetError, "Duplicate columns in validation dataframe."),
    (dict(training="t", validation="two", testing="dup"), DatasetError,
     "Validation dataframe contains columns not in training dataframe"),
    (dict(training="t", testing="dup"), DatasetError, "Duplicate columns in testing dataframe."),
    (dict(training="t", testing="two"), DatasetError, "Testing dataframe contains columns not in training dataframe"),
    (dict(training="t", target_feature="zz"), DatasetError, "Target feature zz not present in dataframe."),
    (dict(training="t", target_feature=""), DatasetError, "Target feature  not present in dataframe."),
    (dict(training="t", id_features=["y"]), DatasetError, "The features {'y'} are not in the set"),
    (dict(training="t", cat_features=("g",)), AttributeError, "'tuple' object has no attribute 'copy'"),
]


@pytest.mark.parametrize("kwargs, error, message", SPLIT_REFUSALS)
def test_from_split_spark_dataframes_refusals(split_frames, kwargs, error, message):
    kwargs = {k: split_frames.get(v, v) if isinstance(v, str) else v for k, v in kwargs.items()}
    with pytest.raises(error) as caught:
        Simple.from_split_spark_dataframes(**kwargs)
    assert str(caught.value) == message


def test_from_split_spark_dataframes_counts_columns_only(split_frames):
    # same number of columns under another name passes the check
    b = Simple.from_split_spark_dataframes(split_frames["t"], split_frames["renamed"].select("n", "g", "d", "q"),
                                           cat_features=["g", "d", "y"])
    assert b.validation_data.columns == ["n", "g", "d", "q"]
    # no training frame: no count check; Spark's union refuses the frames
    with pytest.raises(PySparkException):
        Simple.from_split_spark_dataframes(validation=split_frames["t"], testing=split_frames["two"])
    # nothing at all: no schema for the empty parts
    with pytest.raises(PySparkException):
        Simple.from_split_spark_dataframes()


def test_from_split_guesses_on_the_union(spark, jobs):
    training = spark.range(2000).selectExpr("id % 2 as k", "id % 2 as y")
    validation = spark.range(2000).selectExpr("id as k", "id % 2 as y")
    b, n = jobs(lambda: Simple.from_split_spark_dataframes(training, validation))
    # k has 2000 distinct values in 4000 rows: continuous; y categorical
    assert b.continuous_features == ["k"] and b.target_categorical is True
    union = training.union(validation).union(b.test_data)
    assert n <= guess_jobs(jobs, union.select("y"), union)
    # all parts without rows: the guess divides by zero; with the target listed, no guess
    with pytest.raises(ZeroDivisionError):
        Simple.from_split_spark_dataframes(training.limit(0))
    assert Simple.from_split_spark_dataframes(training.limit(0), cat_features=["y"]).categorical_features == []


# --- bias factories ----------------------------------------------------------------


@pytest.fixture(scope="module")
def agy(spark):
    return spark.createDataFrame([(1.0, "x", "m", 0)], "a double, b string, g string, y long")


BIAS_ONE = [
    (dict(target_feature="zz"), "Target feature zz not present in dataframe."),
    (dict(target_feature="y"), "No protected feature specified. You might want to use a SimpleDataset."),
    (dict(protected_feature="h"), "Protected feature h not present in dataframe."),
    (dict(protected_feature="g", id_features=["y"]), "The features {'y'} are not in the set"),
]


@pytest.mark.parametrize("kwargs, message", BIAS_ONE)
def test_bias_from_spark_dataframe_refusals(agy, kwargs, message):
    with pytest.raises(DatasetError) as caught:
        Bias.from_spark_dataframe(agy, **kwargs)
    assert str(caught.value) == message


BIAS_SPLIT = [
    (dict(), "No protected feature specified. You might want to use a SimpleDataset."),
    (dict(training="agy", validation="ab", protected_feature="h"), "Protected feature h not present in training dataframe."),
    (dict(training="agy", validation="ab", testing="agy", protected_feature="g"),
     "Protected feature g not present in validation dataframe."),
    (dict(training="ab", testing="ab", protected_feature="g"), "Protected feature g not present in training dataframe."),
    (dict(validation="agy", testing="ab", protected_feature="g"), "Protected feature g not present in testing dataframe."),
    # the parent's own checks come after the protected tests
    (dict(training="agy", target_feature="zz", protected_feature="g"), "Target feature zz not present in dataframe."),
]


@pytest.mark.parametrize("kwargs, message", BIAS_SPLIT)
def test_bias_from_split_spark_dataframes_refusals(agy, kwargs, message):
    frames = {"agy": agy, "ab": agy.select("a", "b")}
    kwargs = {k: frames.get(v, v) if k in ("training", "validation", "testing") else v for k, v in kwargs.items()}
    with pytest.raises(DatasetError) as caught:
        Bias.from_split_spark_dataframes(**kwargs)
    assert str(caught.value) == message


@pytest.mark.parametrize("factory", ["from_spark_dataframe", "from_split_spark_dataframes"])
@pytest.mark.parametrize("cat, retain, expected", [
    (["b", "g"], False, ["b"]),
    (["b", "g"], True, ["b", "g"]),
    (["g", "b", "g"], False, ["b", "g"]),
    (["b", "g"], 1, ["b", "g"]),
])
def test_bias_factories_categorical_list_and_finish(agy, factory, cat, retain, expected):
    given = list(cat)
    b = getattr(Bias, factory)(agy, cat_features=cat, protected_feature="g", retain_protected_feature=retain,
                               predicted_feature="a")
    assert cat == given
    assert b.categorical_features == expected
    assert (b.protected_name, b.retain_protected_feature, b.prediction_name) == ("g", retain, "a")
    assert b.target_name == "y"
    assert "a" in b.feature_names


def test_bias_factories_prediction_and_guessed_kinds(agy):
    b = Bias.from_spark_dataframe(agy, protected_feature="g", predicted_feature="")
    assert b.prediction_name == ""  # only None is skipped
    assert sorted(b.categorical_features) == ["b", "g"]  # the protected column may be guessed categorical
    b = Bias.from_split_spark_dataframes(agy, protected_feature="g")
    assert b.prediction_name is None and b.training_data is agy


def test_bias_factories_refuse_a_parent_that_is_not_a_bias_builder(agy, monkeypatch):
    monkeypatch.setattr(Simple, "from_spark_dataframe", classmethod(lambda cls, **kw: Simple()))
    with pytest.raises(Exception) as caught:
        Bias.from_spark_dataframe(agy, protected_feature="g")
    assert type(caught.value) is Exception and str(caught.value) == "Problem with the builder"


def test_factories_on_a_subclass_make_its_builders(agy):
    class Mine(Bias):
        pass

    assert type(Mine.from_spark_dataframe(agy, protected_feature="g")) is Mine
    assert type(Mine.from_split_spark_dataframes(agy, protected_feature="g")) is Mine

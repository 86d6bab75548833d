"""spark.model.SparkPrecalculatedModel: stored predictions joined onto a DataFrame."""

import re
import uuid

import pytest
from pyspark.errors import AnalysisException

import spark.model
from spark.model import SparkPrecalculatedModel


@pytest.fixture
def stored(spark):
    return spark.createDataFrame([(1, 10, 0.5), (2, 10, 1.5)], "K int, A int, P double")


def test_construction(spark, stored):
    first = SparkPrecalculatedModel(stored, "P")
    second = SparkPrecalculatedModel(features=stored, prediction_label="P")
    assert first.features.is_cached
    assert first.prediction_label == "P" and first.model_fitted is first
    for model in (first, second):
        match = re.fullmatch(r"SparkPrecalculated_(.{36})", model.model_label)
        assert match and uuid.UUID(match.group(1)).version == 1
    assert first.model_label != second.model_label
    assert SparkPrecalculatedModel(stored, "P", "").model_label == ""
    assert SparkPrecalculatedModel(stored, "P", model_label="mine").model_label == "mine"
    with pytest.raises(AttributeError):
        SparkPrecalculatedModel(stored.toPandas().to_dict(), "P")


def test_subclass_name_and_messages(stored):
    class Stored(SparkPrecalculatedModel):
        NAME = "Stored"

    model = Stored(stored, "P")
    assert model.model_label.startswith("Stored_") and len(model.model_label) == len("Stored_") + 36
    with pytest.raises(ValueError) as info:
        model.predict(None)
    assert str(info.value) == "Stored can only predict on a spark dataframe"


@pytest.mark.parametrize("x", [None, [1, 2], "frame"])
def test_predict_refuses_what_is_not_a_spark_frame(stored, x):
    model = SparkPrecalculatedModel(stored, "P")
    with pytest.raises(ValueError) as info:
        model.predict(x)
    assert str(info.value) == "SparkPrecalculated can only predict on a spark dataframe"
    with pytest.raises(ValueError, match="^SparkPrecalculated can only"):
        model.predict(stored.toPandas())


def left_join(stored_rows, stored_cols, x_rows, x_cols, label):
    """The expected rows in Python: x left-joined with the distinct stored rows on the shared columns."""
    shared = [c for c in x_cols if c in stored_cols]
    distinct = list(dict.fromkeys(stored_rows))
    out = []
    for row in x_rows:
        key = [row[x_cols.index(c)] for c in shared]
        matches = [s for s in distinct
                   if None not in key and all(s[stored_cols.index(c)] == k for c, k in zip(shared, key))]
        for s in matches or [None]:
            out.append(tuple(row) + ((s[stored_cols.index(label)] if s else None),))
    return sorted(out, key=repr)


def test_predict_left_joins_the_distinct_stored_rows(spark, ansi):
    stored_cols = ["K", "A", "P"]
    stored_rows = [(1, 10, 0.5), (2, 10, 1.5), (3, 20, 2.5), (3, 20, 2.5), (4, None, 9.0)]
    x_cols = ["A", "B"]
    x_rows = [(10, "p"), (20, "q"), (10, "r"), (30, "s"), (None, "t")]
    model = SparkPrecalculatedModel(spark.createDataFrame(stored_rows, "K int, A int, P double"), "P")
    x = spark.createDataFrame(x_rows, "A int, B string")
    out = model.predict(x)
    assert out.columns == ["A", "B", "P"]
    got = sorted(map(tuple, out.collect()), key=repr)
    assert got == left_join(stored_rows, stored_cols, x_rows, x_cols, "P")
    # A = 10 is in two distinct stored rows, the duplicate (3, 20, 2.5) counts once
    assert [r for r in got if r[1] == "p"] == [(10, "p", 0.5), (10, "p", 1.5)]
    assert [r for r in got if r[1] == "q"] == [(20, "q", 2.5)]
    assert model.predict(x).columns == ["A", "B", "P"]  # nothing kept between calls


def test_predict_joins_on_every_shared_column(spark):
    model = SparkPrecalculatedModel(
        spark.createDataFrame([(1, "a", 0.1), (1, "b", 0.2)], "`i.d` int, `s``t` string, P double"), "P")
    x = spark.createDataFrame([("b", 1, True), ("a", 2, False)], "`s``t` string, `i.d` int, f boolean")
    out = model.predict(x)
    assert out.columns == ["s`t", "i.d", "f", "P"]
    assert sorted(map(tuple, out.collect())) == [("a", 2, False, None), ("b", 1, True, 0.2)]


def test_prediction_column_in_x_is_a_join_column_and_listed_twice(spark, stored):
    model = SparkPrecalculatedModel(stored, "P")
    x = spark.createDataFrame([(10, 1.5), (10, 7.0)], "A int, P double")
    out = model.predict(x)
    assert out.columns == ["A", "P", "P"]
    # both name the join column, which the left join takes from x
    assert sorted(map(tuple, out.collect()), key=repr) == [(10, 1.5, 1.5), (10, 7.0, 7.0)]


def test_predict_missing_prediction_column_fails_in_spark(spark, stored):
    model = SparkPrecalculatedModel(stored, "nowhere")
    with pytest.raises(AnalysisException):
        model.predict(spark.createDataFrame([(10,)], "A int"))


def test_fit_changes_nothing(stored):
    model = SparkPrecalculatedModel(stored, "P", "label")
    before = dict(vars(model))
    assert model.fit(1, 2) is None
    assert model.fit(x=None, y=stored) is None
    assert vars(model) == before and all(vars(model)[k] is v for k, v in before.items())

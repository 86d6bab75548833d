"""spark.utils.predictions_from_sklearn: a fitted model applied in Spark's Python workers."""

import inspect
import pickle
import types

import numpy as np
import pandas as pd
import pyspark
import pytest
from pyspark.errors import AnalysisException
from pyspark.sql import types as T
from sklearn.linear_model import LinearRegression
from sklearn.tree import DecisionTreeClassifier

import spark.utils as utils
from spark.model import SparkPrecalculatedModel

if int(pyspark.__version__.split(".")[0]) >= 4:
    from pyspark.errors import PySparkKeyError as MissingFieldError
else:  # PySpark 3.5: StructType's lookup of a missing field raises a plain KeyError
    MissingFieldError = KeyError

ROWS = [(float(i), float((i * 7) % 5), i % 3, (i * 3) % 4, f"r{i}") for i in range(24)]
SCHEMA = "a double, b double, k int, y int, name string"


@pytest.fixture(scope="module")
def frame(spark):
    return spark.createDataFrame(ROWS, SCHEMA)


@pytest.fixture(scope="module")
def pdf():
    return pd.DataFrame(ROWS, columns=["a", "b", "k", "y", "name"])


@pytest.fixture(scope="module")
def regressor(pdf):
    return LinearRegression().fit(pdf[["a", "b", "k"]], pdf["y"] * 0.5 + pdf["a"])


@pytest.fixture(scope="module")
def classifier(pdf):
    return DecisionTreeClassifier(random_state=0).fit(pdf[["a", "b"]], pdf["y"])


@pytest.fixture
def recorded_udfs(monkeypatch):
    """Wraps the module's pandas_udf (looked up at each call) to see the per-batch functions."""
    seen = []
    real = utils.pandas_udf

    def recording(return_type):
        def decorate(fn):
            seen.append((return_type, fn))
            return real(return_type)(fn)
        return decorate

    monkeypatch.setattr(utils, "pandas_udf", recording)
    return seen


def collected(df):
    return df.toPandas()


def test_defaults_use_every_column_in_schema_order(spark, ansi, regressor, pdf):
    numeric = spark.createDataFrame([r[:3] for r in ROWS], "a double, b double, k int")
    out, name = utils.predictions_from_sklearn(regressor, numeric)
    assert name == "predictions"
    assert out.columns == ["a", "b", "k", "predictions"]
    assert out.schema["predictions"].dataType == T.DoubleType()
    got = collected(out)
    assert np.allclose(got["predictions"], regressor.predict(got[["a", "b", "k"]]))
    assert np.allclose(sorted(got["predictions"]), sorted(regressor.predict(pdf[["a", "b", "k"]])))


def test_target_and_excluded_columns_are_left_out_and_cast(spark, ansi, frame, classifier):
    out, name = utils.predictions_from_sklearn(
        classifier, frame.drop("k"), prediction_label="pred", target_label="y", exclude_labels=["name"])
    assert name == "pred"
    assert out.schema["pred"].dataType == T.IntegerType()  # the target's type
    got = collected(out)
    assert got["pred"].tolist() == classifier.predict(got[["a", "b"]]).astype(int).tolist()


def test_given_feature_cols_are_used_unchanged_and_in_order(spark, frame, pdf):
    # a model fitted on (y, a): the target among the features, columns in this order
    model = LinearRegression().fit(pdf[["y", "a"]], pdf["b"])
    out, _ = utils.predictions_from_sklearn(model, frame, feature_cols=["y", "a"], target_label="y",
                                            exclude_labels=["a"])
    got = collected(out)
    assert out.schema["predictions"].dataType == T.IntegerType()
    assert got["predictions"].tolist() == model.predict(got[["y", "a"]]).astype(int).tolist()


def test_prediction_label_replaces_columns(spark, frame, classifier):
    replaced, _ = utils.predictions_from_sklearn(classifier, frame.select("a", "b", "name"),
                                                 feature_cols=["a", "b"], prediction_label="name")
    assert replaced.columns == ["a", "b", "name"]
    assert replaced.schema["name"].dataType == T.DoubleType()
    # the label is the target: the cast reads the replaced column, a double
    as_target, _ = utils.predictions_from_sklearn(classifier, frame.select("a", "b", "y"),
                                                  feature_cols=["a", "b"], prediction_label="y", target_label="y")
    assert as_target.columns == ["a", "b", "y"]
    assert as_target.schema["y"].dataType == T.DoubleType()
    got = collected(as_target)
    assert got["y"].tolist() == classifier.predict(got[["a", "b"]]).astype(float).tolist()


def test_derived_names_from_the_schema_are_quoted(spark, pdf):
    odd = pdf[["a", "b"]].rename(columns={"a": "a.b", "b": "c`d"})
    model = LinearRegression().fit(odd, pdf["y"])
    df = spark.createDataFrame([r[:2] + (r[3],) for r in ROWS], "`a.b` double, `c``d` double, `t.y` int")
    out, name = utils.predictions_from_sklearn(model, df, prediction_label="pq", target_label="t.y")
    assert name == "pq" and out.schema["pq"].dataType == T.IntegerType()
    got = collected(out)
    assert got["pq"].tolist() == model.predict(got[["a.b", "c`d"]]).astype(int).tolist()


def test_per_batch_function_surface_and_transport(spark, frame, classifier, recorded_udfs):
    utils.predictions_from_sklearn(classifier, frame, feature_cols=["a", "b"])
    utils.predictions_from_sklearn(classifier, frame, feature_cols=["a", "b"])
    (type1, fn1), (type2, fn2) = recorded_udfs
    assert type1 == type2 == "double"
    assert fn1 is not fn2
    assert fn1.__name__ == "predict_pandas_udf"
    assert fn1.__qualname__ == "predictions_from_sklearn.<locals>.predict_pandas_udf"
    assert fn1.__module__ == "spark.utils"
    assert str(inspect.signature(fn1)) == "(*cols)"
    assert fn1.__defaults__ is None and fn1.__annotations__ == {} and fn1.__doc__ is None
    assert not hasattr(utils, "predict_pandas_udf")
    # it travels as (factory, (broadcast, feature names)); each call has its own broadcast
    factory1, (broadcast1, names1) = fn1.__reduce__()
    factory2, (broadcast2, names2) = fn2.__reduce__()
    assert factory1 is factory2 and names1 == names2 == ["a", "b"]
    assert broadcast1 is not broadcast2
    assert isinstance(broadcast1.value, DecisionTreeClassifier)
    # rebuilt from its factory by unpickling, as the workers do (a stand-in for the broadcast)
    rebuilt = pickle.loads(pickle.dumps(factory1(types.SimpleNamespace(value=classifier), ["a", "b"])))
    assert rebuilt.__qualname__ == fn1.__qualname__
    # called as Spark calls it: one Series per feature column
    batch = (pd.Series([0.0, 5.0, 11.0]), pd.Series([4.0, 1.0, 2.0]))
    expected = classifier.predict(pd.DataFrame({"a": batch[0], "b": batch[1]}))
    result = rebuilt(*batch)
    assert isinstance(result, pd.Series) and result.tolist() == expected.tolist()


def test_precalculated_model_joins_its_predictions(spark, ansi):
    stored = spark.createDataFrame([(1, 0.5), (2, 1.5)], "id int, score double")
    model = SparkPrecalculatedModel(stored, "score")
    x = spark.createDataFrame([(2, "b"), (1, "a"), (3, "c")], "id int, t string")
    out, name = utils.predictions_from_sklearn(model, x, prediction_label="ignored", target_label="t")
    assert name == "score"
    assert out.columns == ["id", "t", "score"]
    assert out.schema["score"].dataType == T.DoubleType()  # no cast to the target's type
    assert sorted(map(tuple, out.collect())) == [(1, "a", 0.5), (2, "b", 1.5), (3, "c", None)]
    with pytest.raises(ValueError, match="^SparkPrecalculated can only predict on a spark dataframe$"):
        utils.predictions_from_sklearn(model, x.toPandas())


def test_subclass_of_precalculated_model_takes_the_general_path(spark, frame, classifier, recorded_udfs):
    class Wrapped(SparkPrecalculatedModel):
        # pickles as the classifier it stands for
        def __reduce__(self):
            return classifier.__reduce__()

    model = Wrapped(frame.select("a"), "nothing")
    out, name = utils.predictions_from_sklearn(model, frame, feature_cols=["a", "b"])
    assert name == "predictions" and len(recorded_udfs) == 1
    got = collected(out)
    assert got["predictions"].tolist() == classifier.predict(got[["a", "b"]]).astype(float).tolist()


@pytest.mark.parametrize(
    "kwargs, error",
    [
        ({"feature_cols": ["a", "missing"]}, AnalysisException),
        ({"target_label": "missing"}, MissingFieldError),
    ],
)
def test_errors_reach_the_caller(spark, frame, classifier, kwargs, error):
    with pytest.raises(error):
        utils.predictions_from_sklearn(classifier, frame, **kwargs)


def test_unpicklable_model_fails_at_the_broadcast(spark, frame):
    class Local:
        def predict(self, X):
            return np.zeros(len(X))

    with pytest.raises(pickle.PicklingError):
        utils.predictions_from_sklearn(Local(), frame.select("a"))

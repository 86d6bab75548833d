"""A value that is no Spark DataFrame where a public entry wants one: an error that
names the argument and what was expected, raised before any Spark job. The messages
the entries define for other failures still come first."""

import pandas as pd
import pytest
from mirel.biasparams import BiasParams

from spark import metrics
from spark.calculation_handlers import get_cdf, spark_histogram_handler, spark_ks_2samp
from spark.datasets import BiasSparkDataset, SimpleSparkDataset
from spark.datasets.builders.bias_dataset_builder import BiasSparkDatasetBuilder as Bias
from spark.datasets.builders.simple_dataset_builder import DatasetError, SimpleSparkDatasetBuilder as Simple
from spark.model import SparkPrecalculatedModel
from spark.utils import (computeNumericHistogram, computeNumericHistogram2, guess_cont_cat_col, hash_df,
                         predictions_from_sklearn)

FRAME = "must be a Spark DataFrame (pyspark.sql.DataFrame)"
PROTECTED = BiasParams(protected="g")


@pytest.fixture(scope="module")
def df(spark):
    return spark.createDataFrame([(1, "a", 0.5, 1, 1), (2, "b", 1.5, 0, 1)], "id int, g string, x double, p int, y int")


def configured(builder):
    return builder.add_feature_names(["id", "g", "x", "p"]).add_target_name("y")


# (entry, the argument it is given, its name in the message, whether None is accepted, error type)
ENTRIES = [
    (lambda v, df: Simple.dataset(features=v, label="y"), "features", False, TypeError),
    (lambda v, df: Bias.dataset(features=v, label="y", bias_params=PROTECTED), "features", False, TypeError),
    (lambda v, df: Simple.datasets(training_features=v, label="y"), "training_features", True, TypeError),
    (lambda v, df: Simple.datasets(training_features=df, testing_features=v), "testing_features", True, TypeError),
    (lambda v, df: Bias.datasets(training_features=df, validation_features=v, bias_params=PROTECTED),
     "validation_features", True, TypeError),
    (lambda v, df: Simple.from_spark_dataframe(v, target_feature="y"), "spark_df", False, TypeError),
    (lambda v, df: Bias.from_spark_dataframe(v, protected_feature="g"), "spark_df", False, TypeError),
    (lambda v, df: Simple.from_split_spark_dataframes(training=df, validation=v), "validation", True, TypeError),
    (lambda v, df: Bias.from_split_spark_dataframes(training=v, protected_feature="g"), "training", True, TypeError),
    (lambda v, df: Simple.convert_date_columns(v, ["g"], True), "df", False, TypeError),
    (lambda v, df: configured(Simple()).add_feature_data(v).add_train_test_valid_splits().build(),
     "feature_data", True, TypeError),
    (lambda v, df: configured(Bias()).add_protected_name("g").add_feature_training_data(df)
     .add_feature_test_data(v).build(), "test_data", True, TypeError),
    (lambda v, df: hash_df(v), "df", False, TypeError),
    (lambda v, df: guess_cont_cat_col(v), "data", False, TypeError),
    (lambda v, df: computeNumericHistogram(v, "x", 4), "df", False, TypeError),
    (lambda v, df: computeNumericHistogram2(v, "x", 2.0, 0.0, 4), "df", False, TypeError),
    (lambda v, df: predictions_from_sklearn(object(), v), "df", False, TypeError),
    (lambda v, df: spark_histogram_handler(v, df), "expected_dist", False, TypeError),
    (lambda v, df: spark_histogram_handler(df, v, is_categorical=True), "new_dist", False, TypeError),
    (lambda v, df: spark_ks_2samp(v, df), "df1", False, TypeError),
    (lambda v, df: spark_ks_2samp(df, v), "df2", False, TypeError),
    (lambda v, df: get_cdf(v, "cdf"), "df", False, TypeError),
    (lambda v, df: metrics.spark_accuracy(pred="p", label="y", data=v), "data", False, TypeError),
    (lambda v, df: metrics.spark_true_neg_rate(pred="p", label="y", negative_outcome_label=0, data=v),
     "data", False, TypeError),
    (lambda v, df: metrics.spark_demographic_parity(pred="p", positive_outcome_label=1, data=v),
     "data", False, TypeError),
    (lambda v, df: metrics.spark_equal_opportunity(pred="p", label="y", positive_outcome_label=1, data=v),
     "data", False, TypeError),
    (lambda v, df: metrics.spark_metric_diff(lambda **kw: {"m": 1}, "p", "y", "g", v, "a", "b", 1, 0),
     "data", False, TypeError),
    # the constructors and the model raise AttributeError, as reading a missing attribute does
    (lambda v, df: SimpleSparkDataset(training_data=v, feature_names=["id", "g", "x", "p"], target_name="y"),
     "training_data", True, AttributeError),
    (lambda v, df: BiasSparkDataset(training_data=df, validation_data=v, feature_names=["id", "g", "x", "p"],
                                    target_name="y", protected_name="g"), "validation_data", True, AttributeError),
    (lambda v, df: SparkPrecalculatedModel(v, "p"), "features", False, AttributeError),
]

VALUES = {
    "pandas": (pd.DataFrame({"id": [1], "y": [1]}), "pandas.core.frame.DataFrame"),
    "list": ([(1, 1)], "list"),
    "None": (None, "None"),
}
# every entry with each value, but None where None is accepted
CASES = [pytest.param(entry, name, optional, error, *VALUES[kind], id=f"{i}-{name}-{kind}")
         for i, (entry, name, optional, error) in enumerate(ENTRIES)
         for kind in VALUES if not (optional and kind == "None")]


@pytest.mark.parametrize("entry, name, optional, error, value, type_name", CASES)
def test_a_value_that_is_no_spark_frame(jobs, df, entry, name, optional, error, value, type_name):
    expected = f"{name} {FRAME}{' or None' if optional else ''}, got {type_name}"
    caught, count = jobs(lambda: pytest.raises(error, entry, value, df))
    assert type(caught.value) is error and str(caught.value) == expected
    assert count == 0


@pytest.mark.parametrize(
    "entry, error, message",
    [
        (lambda v: Simple.dataset(features=v, label="y", prediction="y"), DatasetError,
         "The prediction column cannot be the same as the target/label column"),
        (lambda v: Simple.dataset(features=v, target=v), ValueError,
         "For a spark dataset the target should be in the same dataframe as the features"),
        (lambda v: Bias.from_split_spark_dataframes(training=v), DatasetError,
         "No protected feature specified. You might want to use a SimpleDataset."),
        (lambda v: computeNumericHistogram(v, "x", 2.5), ValueError, "bins must be an integer, got 2.5"),
        (lambda v: metrics.spark_metric_diff(type("individual_fairness_cf", (), {}),
                                             "p", "y", "g", v, "a", "b", 1, 0), None, None),
    ],
    ids=["prediction-is-label", "target-apart", "no-protected", "bins", "counterfactual-nan"],
)
def test_the_entries_own_messages_come_first(entry, error, message):
    frame = pd.DataFrame({"y": [1]})
    if error is None:  # no frame is read at all: the result is NaN
        assert entry(frame) != entry(frame)
        return
    with pytest.raises(error) as caught:
        entry(frame)
    assert type(caught.value) is error and str(caught.value) == message

"""Column names as Spark allows them (dots, backticks, spaces) through the utilities, the
model, the drift tests and the metrics: the same results as for the same frame under
plain names. A top-level column wins over a struct field of the same path; a struct
field's path that a caller passes keeps working where it did."""

import numpy as np
import pytest
from pyspark.sql import functions as F
from sklearn.linear_model import LinearRegression

from spark import metrics
from spark.calculation_handlers import get_cdf, spark_histogram_handler, spark_ks_2samp
from spark.model import SparkPrecalculatedModel
from spark.utils import computeNumericHistogram, computeNumericHistogram2, hash_df, predictions_from_sklearn

# role -> (plain name, odd name); `s` is a struct<b: double>, named `a` beside the top-level `a.b`
NAMES = {
    "k": ("k", "user.age"),
    "v": ("v", "a.b"),
    "p": ("p", "x`y"),
    "y": ("y", "la.bel `1`"),
    "g": ("g", "g h"),
    "s": ("s", "a"),
    "out": ("out", "pre.d`iction`"),
}
TYPES = {"k": "int", "v": "double", "p": "int", "y": "int", "g": "string", "s": "struct<b: double>"}
ROWS = [(i, None if i == 5 else (i * 7 % 11) / 2, int(i * 5 % 7 > 2), (i // 2) % 2, "mf"[i % 4 == 0],
         ((i * 3 % 5) * 10.0,)) for i in range(12)]


def q(name):
    return "`" + name.replace("`", "``") + "`"


def ddl(kind):
    return ", ".join(f"{q(NAMES[r][kind])} {t}" for r, t in TYPES.items())


@pytest.fixture(scope="module")
def frames(spark):
    plain = spark.createDataFrame(ROWS, ddl(0))
    odd = spark.createDataFrame(ROWS, ddl(1))
    # the fixture holds what it claims: read as a path, `a.b` is the struct's field, not the column
    as_path = [r[0] for r in odd.select(F.col("a.b")).collect()]
    as_column = [r[0] for r in odd.select(F.col("`a.b`")).collect()]
    assert as_path == [r[5][0] for r in ROWS] and as_column == [r[1] for r in ROWS] and as_path != as_column
    return {0: plain, 1: odd}


class Names:
    def __init__(self, kind):
        self.kind = kind

    def __getattr__(self, role):
        return NAMES[role][self.kind]


def rows(df):
    """The rows in a fixed order, the column names mapped back to their roles."""
    back = {odd: role for role, (_, odd) in NAMES.items()} | {plain: role for role, (plain, _) in NAMES.items()}
    columns = [back.get(c, c) for c in df.columns]
    return columns, sorted((tuple(r) for r in df.collect()), key=repr)


def accuracy(data, pred, label, **kwargs):
    return {"accuracy": metrics.spark_accuracy(pred=pred, label=label, data=data)}


def fitted():
    x = np.array([[r[0], r[1] or 0.0] for r in ROWS])
    return LinearRegression().fit(x, [r[3] for r in ROWS])


def pick(df, *names):
    return df.select(*[q(name) for name in names])


def valued(df, n):
    return df.where(F.col(q(n.v)).isNotNull())


def precalculated(df, n):
    return SparkPrecalculatedModel(pick(df, n.k, n.p).where(F.col(q(n.k)) > 2), n.p)


def second(df, n):
    """A second frame whose first column is the struct `a`: the compared column is read by name."""
    return pick(df.where(F.col(q(n.k)) % 3 != 0), n.s, n.v)


CASES = {
    "hash_df": lambda df, n: hash_df(df),
    "histogram": lambda df, n: computeNumericHistogram(df, n.v, 3),
    "histogram-int": lambda df, n: computeNumericHistogram(df, n.k, 4),
    "histogram2": lambda df, n: computeNumericHistogram2(df, n.v, 5.0, 0.0, 4),
    "predictions-derived": lambda df, n: rows(predictions_from_sklearn(
        fitted(), pick(valued(df, n), n.k, n.v, n.y), exclude_labels=[n.y], prediction_label=n.out)[0]),
    "predictions-given": lambda df, n: rows(predictions_from_sklearn(
        fitted(), valued(df, n), feature_cols=[n.k, n.v], prediction_label=n.p, target_label=n.y)[0]),
    "precalculated-predict": lambda df, n: rows(precalculated(df, n).predict(pick(df, n.k, n.v))),
    "precalculated-predictions": lambda df, n: rows(
        predictions_from_sklearn(precalculated(df, n), pick(df, n.s, n.k))[0]),
    "cdf-first-column": lambda df, n: rows(get_cdf(df, n.out)),
    "cdf": lambda df, n: rows(get_cdf(pick(df, n.v), "cdf")),
    "ks": lambda df, n: spark_ks_2samp(pick(df, n.v), second(df, n)),
    "ks-first-column": lambda df, n: spark_ks_2samp(df, df.where(F.col(q(n.y)) == 1)),
    "histogram-comparison": lambda df, n: spark_histogram_handler(pick(df, n.v), second(df, n), number_of_bins=3),
    "histogram-comparison-quantiles": lambda df, n: spark_histogram_handler(
        pick(df, n.v), second(df, n), number_of_bins=3, bucket_type="quantiles"),
    "histogram-comparison-breakpoints": lambda df, n: spark_histogram_handler(
        pick(df, n.v), second(df, n), breakpoints=[0.0, 2.0, 6.0]),
    "histogram-comparison-categorical": lambda df, n: spark_histogram_handler(
        pick(df, n.g, n.k), pick(df.where(F.col(q(n.k)) > 3), n.g), is_categorical=True),
    "accuracy": lambda df, n: metrics.spark_accuracy(pred=n.p, label=n.y, data=df),
    "true_pos_rate": lambda df, n: metrics.spark_true_pos_rate(pred=n.p, label=n.y, positive_outcome_label=1, data=df),
    "true_neg_rate": lambda df, n: metrics.spark_true_neg_rate(pred=n.p, label=n.y, negative_outcome_label=0, data=df),
    "demographic_parity": lambda df, n: metrics.spark_demographic_parity(pred=n.p, positive_outcome_label=1, data=df),
    "demographic_parity-beside-struct": lambda df, n: metrics.spark_demographic_parity(
        pred=n.v, positive_outcome_label=1.5, data=df),
    "equal_odds_tpr": lambda df, n: metrics.spark_equal_odds_tpr(pred=n.p, label=n.y, positive_outcome_label=1,
                                                                 data=df),
    "equal_odds_tnr": lambda df, n: metrics.spark_equal_odds_tnr(pred=n.p, label=n.y, negative_outcome_label=0,
                                                                 data=df),
    "equal_opportunity": lambda df, n: metrics.spark_equal_opportunity(pred=n.p, label=n.y, positive_outcome_label=1,
                                                                       data=df),
    "metric_diff": lambda df, n: metrics.spark_metric_diff(accuracy, n.p, n.y, n.g, df, "m", ["f"], 1, 0),
}


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_odd_names_give_the_results_of_plain_ones(frames, case):
    plain = case(frames[0], Names(0))
    assert plain == case(frames[1], Names(1))


# a caller's struct path `t.c` (no top-level column of that name) against the plain column
PATHS = {
    "accuracy": lambda df, c, g: metrics.spark_accuracy(pred=c, label="y", data=df),
    "true_pos_rate": lambda df, c, g: metrics.spark_true_pos_rate(pred=c, label="y", positive_outcome_label=1, data=df),
    "demographic_parity": lambda df, c, g: metrics.spark_demographic_parity(pred=c, positive_outcome_label=1, data=df),
    "metric_diff": lambda df, c, g: metrics.spark_metric_diff(accuracy, c, "y", g, df, "m", "f", 1, 0),
    "predictions": lambda df, c, g: sorted(predictions_from_sklearn(
        fitted(), df, feature_cols=["k", c], prediction_label="out")[0].select("out").collect()),
    "precalculated": lambda df, c, g: sorted(SparkPrecalculatedModel(df.select("k", c.split(".")[0]), c)
                                             .predict(df.select("k")).collect()),
}


@pytest.mark.parametrize("case", PATHS.values(), ids=PATHS.keys())
def test_a_struct_path_keeps_working(frames, case):
    plain = valued(frames[0], Names(0))
    nested = plain.select("k", "y", "p", F.struct(F.col("p").alias("c"), F.col("g").alias("h")).alias("t"))
    assert "t.c" not in nested.columns
    assert case(nested, "t.c", "t.h") == case(plain.withColumnRenamed("p", "c"), "c", "g")

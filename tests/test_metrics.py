"""spark.metrics on real frames: the rates against scikit-learn, the composites'
hand-over, the metric difference between groups, and the Spark jobs they run."""

import functools
import math

import numpy as np
import pyspark.sql.functions as F
import pytest
from pyspark import StorageLevel
from pyspark.errors import AnalysisException
from sklearn.metrics import accuracy_score, confusion_matrix, recall_score

import mirel.calculation_handlers as host
import spark.metrics as metrics

nan = math.nan


def same(got, expected):
    """Equal, or both NaN."""
    return got == expected or (math.isnan(got) and math.isnan(expected))


# --- scikit-learn references ----------------------------------------------------------
# A null never equals anything in Spark, so nulls become sentinels that match no value
# and not each other.


def sk_true_pos_rate(y_true, y_pred, pos):
    if pos in set(y_true) and len(set(y_true) | set(y_pred)) <= 2:
        return recall_score(y_true, y_pred, pos_label=pos)
    return recall_score(y_true, y_pred, labels=[pos], average="micro", zero_division=np.nan)


def sk_true_neg_rate(y_true, y_pred, neg):
    labels = sorted(set(y_true) | set(y_pred) | {neg})
    cm = confusion_matrix(y_true, y_pred, labels=labels)
    i = labels.index(neg)
    return cm[i, i] / cm[i].sum() if cm[i].sum() else nan


def reference(rows, pos, neg, null_pred, null_label):
    y_pred = np.array([null_pred if p is None else p for p, _ in rows])
    y_true = np.array([null_label if t is None else t for _, t in rows])
    rounded = lambda v: v if math.isnan(v) else round(float(v), 2)
    return {
        "accuracy": rounded(accuracy_score(y_true, y_pred)),
        "tpr": rounded(sk_true_pos_rate(y_true, y_pred, pos)),
        "tnr": rounded(sk_true_neg_rate(y_true, y_pred, neg)),
        "dp": rounded(float(np.mean(y_pred == pos))),
    }


rng = np.random.default_rng(14)
BITS = [(int(p), int(t)) for p, t in rng.integers(0, 2, size=(41, 2))]
WITH_NULLS = [(None if i % 7 == 0 else p, None if i % 5 == 3 else t) for i, (p, t) in enumerate(BITS)]
WORDS = {0: "no", 1: "yes"}
STRINGS = [(None if i % 6 == 0 else ("maybe" if i % 9 == 4 else WORDS[p]), None if i % 8 == 1 else WORDS[t])
           for i, (p, t) in enumerate(BITS)]

CASES = [
    # id, schema, rows, positive, negative, sentinels for a null prediction and label
    ("int", "pred int, label int", BITS, 1, 0, -1, -2),
    ("int-nulls", "pred int, label int", WITH_NULLS, 1, 0, -1, -2),
    ("long-pred-double-label", "pred long, label double", [(p, None if t is None else float(t)) for p, t in WITH_NULLS], 1, 0, -1.0, -2.0),
    ("strings-nulls-third-value", "pred string, label string", STRINGS, "yes", "no", "<null pred>", "<null label>"),
    ("bool", "pred boolean, label boolean", [(bool(p), bool(t)) for p, t in BITS], True, False, None, None),
    ("no-negative-label", "pred int, label int", [(p, 1) for p, _ in WITH_NULLS], 1, 0, -1, -2),
    ("no-positive-label", "pred string, label string", [(p, "no") for p, _ in STRINGS], "yes", "no",
     "<null pred>", "<null label>"),
    ("outcomes-never-predicted", "pred int, label int", [(5, t) for _, t in BITS], 1, 0, -1, -2),
]


@pytest.mark.parametrize("schema, rows, pos, neg, null_pred, null_label", [c[1:] for c in CASES],
                         ids=[c[0] for c in CASES])
def test_rates_agree_with_scikit_learn(spark, ansi, schema, rows, pos, neg, null_pred, null_label):
    df = spark.createDataFrame(rows, schema)
    expected = reference(rows, pos, neg, null_pred, null_label)
    got = {
        "accuracy": metrics.spark_accuracy(pred="pred", label="label", data=df),
        "tpr": metrics.spark_true_pos_rate(pred="pred", label="label", positive_outcome_label=pos, data=df),
        "tnr": metrics.spark_true_neg_rate(pred="pred", label="label", negative_outcome_label=neg, data=df),
        "dp": metrics.spark_demographic_parity(pred="pred", positive_outcome_label=pos, data=df),
    }
    assert all(type(v) is float for v in got.values()), got
    assert all(same(got[k], expected[k]) for k in expected), (got, expected)

    # the composites hand over to the rates: the same answers
    composites = [
        (metrics.spark_equal_odds_tpr, "positive_outcome_label", pos, "tpr"),
        (metrics.spark_equal_opportunity, "positive_outcome_label", pos, "tpr"),
        (metrics.spark_equal_odds_tnr, "negative_outcome_label", neg, "tnr"),
    ]
    for f, keyword, value, rate in composites:
        assert same(f(pred="pred", label="label", data=df, **{keyword: value}), expected[rate]), f.__name__


SHARES = [(8, 1, 0.12), (8, 3, 0.38), (8, 5, 0.62), (3, 2, 0.67), (40, 1, 0.03), (40, 3, 0.07), (6, 6, 1.0),
          (6, 0, 0.0)]


@pytest.mark.parametrize("rows, scoring, expected", SHARES, ids=[f"{k}-of-{n}" for n, k, _ in SHARES])
def test_shares_round_to_two_decimals_as_round_does(spark, rows, scoring, expected):
    df = spark.range(rows).selectExpr(f"cast(id < {scoring} as int) as pred", "1 as label")
    assert metrics.spark_accuracy(pred="pred", label="label", data=df) == expected
    assert metrics.spark_true_pos_rate(pred="pred", label="label", positive_outcome_label=1, data=df) == expected
    assert metrics.spark_demographic_parity(pred="pred", positive_outcome_label=1, data=df) == expected


RATES = [
    ("spark_accuracy", {}),
    ("spark_true_pos_rate", {"positive_outcome_label": 1}),
    ("spark_true_neg_rate", {"negative_outcome_label": 0}),
    ("spark_demographic_parity", {"positive_outcome_label": 1}),
    ("spark_equal_odds_tpr", {"positive_outcome_label": 1}),
    ("spark_equal_odds_tnr", {"negative_outcome_label": 0}),
    ("spark_equal_opportunity", {"positive_outcome_label": 1}),
]


def call(name, df, **kw):
    kw = dict(RATES)[name] | kw
    if name == "spark_demographic_parity":
        return getattr(metrics, name)(pred="pred", data=df, **kw)
    return getattr(metrics, name)(pred="pred", label="label", data=df, **kw)


@pytest.fixture
def small(spark):
    return spark.createDataFrame([(1, 1), (0, 0), (1, 0), (None, 1), (0, None)], "pred int, label int")


@pytest.mark.parametrize("name", [n for n, _ in RATES])
def test_an_empty_frame_gives_nan(small, ansi, name):
    assert math.isnan(call(name, small.limit(0)))


def test_an_outcome_of_none_matches_no_row(small, ansi):
    assert math.isnan(call("spark_true_pos_rate", small, positive_outcome_label=None))
    assert math.isnan(call("spark_true_neg_rate", small, negative_outcome_label=None))
    assert call("spark_demographic_parity", small, positive_outcome_label=None) == 0.0


def test_further_keywords_change_nothing(spark, small):
    every = dict(label="label", positive_outcome_label=1, negative_outcome_label=0, protected="p",
                 privileged="a", unprivileged="b")
    assert metrics.spark_accuracy(data=small, pred="pred", **every) == call("spark_accuracy", small) == 0.4
    # predictions of 1: 0.6; labels of 1: 0.4; predictions of 0: 0.2; correct: 0.0
    apart = spark.createDataFrame([(1, 0), (1, 0), (1, 0), (0, 1), (None, 1)], "pred int, label int")
    assert metrics.spark_demographic_parity(data=apart, pred="pred", **every) == 0.6


@pytest.mark.parametrize("name", [n for n, _ in RATES])
def test_a_missing_column_is_sparks_error(small, name):
    with pytest.raises(AnalysisException):
        call(name, small.select("label" if name == "spark_demographic_parity" else "pred"))


# --- composites -------------------------------------------------------------------------

HAND_OVER = [
    ("spark_equal_odds_tpr", "spark_true_pos_rate", "positive_outcome_label", "negative_outcome_label"),
    ("spark_equal_opportunity", "spark_true_pos_rate", "positive_outcome_label", "negative_outcome_label"),
    ("spark_equal_odds_tnr", "spark_true_neg_rate", "negative_outcome_label", "positive_outcome_label"),
]


@pytest.mark.parametrize("composite, rate, outcome, other", HAND_OVER, ids=[h[0] for h in HAND_OVER])
def test_composites_pass_four_keywords_and_return_the_result_unchanged(monkeypatch, composite, rate, outcome,
                                                                       other):
    calls, result = [], object()

    def recorder(*args, **kwargs):
        calls.append((args, list(kwargs.items())))
        return result

    monkeypatch.setattr(metrics, rate, recorder)  # the module-level name, read at each call
    data = object()
    got = getattr(metrics, composite)("p", "l", "yes", data, **{other: "no"}, protected="g", unprivileged="b")
    assert got is result
    assert calls == [((), [("pred", "p"), ("label", "l"), (outcome, "yes"), ("data", data)])]


@pytest.mark.parametrize(
    "args, kwargs",
    [((None, None), {}), ((), {"data": None, "pred": "p"}), ((None, "p", 1, 2), {"label": "l", "x": 3})],
    ids=["two-positional", "keywords", "extra-arguments"],
)
def test_individual_fairness_always_refuses(args, kwargs):
    with pytest.raises(NotImplementedError) as info:
        metrics.spark_individual_fairness(*args, **kwargs)
    assert str(info.value) == "Individual fairness not implemented for spark datasets."


# --- metric difference ------------------------------------------------------------------


class Metric:
    """A host metric: records its calls (with the group's rows when `collect`) and
    answers {its name: the next result}."""

    def __init__(self, results, name="m", collect=False):
        self.__name__ = name
        self.results = iter(results)
        self.collect = collect
        self.calls = []

    def __call__(self, *args, **kwargs):
        rows = kwargs["data"].orderBy("id").collect() if self.collect else None
        self.calls.append((args, list(kwargs), rows))
        return {self.__name__: next(self.results)}


@pytest.fixture
def people(spark):
    return spark.createDataFrame(
        [(1, "a", 1, 1), (2, "b", 0, 1), (3, "c", 1, 0), (4, None, 1, 1), (5, "a", 0, 0), (6, "b", 1, 1)],
        "id int, g string, pred int, label int",
    )


@pytest.fixture
def no_group(spark):
    # built anew: a filter on a frame that merely dropped `g` could still resolve it
    return spark.createDataFrame([(1, 1, 1)], "id int, pred int, label int")


def diff(metric, data, privileged="a", unprivileged="b", *args, **kwargs):
    return metrics.spark_metric_diff(metric, "pred", "label", "g", data, privileged, unprivileged, 1, 0,
                                     *args, **kwargs)


@pytest.mark.parametrize(
    "privileged_result, unprivileged_result, expected",
    [
        (0.75, 0.25, 0.5),
        (0, 0.25, -0.25),
        (0.5, 0, 0.5),       # an unprivileged 0 is subtracted like any other result
        (0.5, 0.0, 0.5),
        (0, 0, 0),
        (0.0, 0.0, 0.0),
        (0.5, nan, nan),
        (nan, 0.0, nan),
        (3, 1, 2),
    ],
)
def test_metric_diff_is_privileged_minus_unprivileged(people, privileged_result, unprivileged_result, expected):
    got = diff(Metric([privileged_result, unprivileged_result]), people)
    assert same(got, expected) and type(got) is type(expected)


def ids_of(rows):
    return [r.id for r in rows]


@pytest.mark.parametrize(
    "privileged, unprivileged, privileged_ids, unprivileged_ids",
    [
        ("a", "b", [1, 5], [2, 6]),
        (["a", "c"], "b", [1, 3, 5], [2, 6]),
        (["a", "b"], ["b"], [1, 2, 5, 6], [2, 6]),   # the groups are not made disjoint
        ("z", ["c"], [], [3]),
    ],
)
def test_metric_diff_groups_and_calls(people, privileged, unprivileged, privileged_ids, unprivileged_ids):
    metric = Metric([0.5, 0.25], collect=True)
    assert diff(metric, people, privileged, unprivileged, "extra", weights=[1], more=1) == 0.25
    keywords = ["data", "pred", "label", "positive_outcome_label", "negative_outcome_label"]
    (args1, kw1, rows1), (args2, kw2, rows2) = metric.calls
    assert args1 == args2 == () and kw1 == kw2 == keywords
    # privileged first; the null group value (id 4) in neither
    assert ids_of(rows1) == privileged_ids and ids_of(rows2) == unprivileged_ids


def test_metric_diff_passes_the_metric_keywords_through(people):
    seen = []

    def m(**kwargs):
        seen.append({k: v for k, v in kwargs.items() if k != "data"})
        return {"m": 1}

    metrics.spark_metric_diff(metric=m, pred="P", label="L", protected="g", data=people, privileged="a",
                              unprivileged="b", positive_outcome_label="yes", negative_outcome_label="no")
    assert seen == [{"pred": "P", "label": "L", "positive_outcome_label": "yes", "negative_outcome_label": "no"}] * 2


class Untouchable:
    def __getattr__(self, name):
        raise AssertionError(f"data.{name} was read")


@pytest.mark.parametrize("data", ["untouchable", "without-protected-column"])
def test_counterfactual_fairness_gives_nan_without_calling_the_metric(no_group, data):
    metric = Metric([], name="individual_fairness_cf")
    frame = Untouchable() if data == "untouchable" else no_group
    assert math.isnan(diff(metric, frame))
    assert metric.calls == []


@pytest.mark.parametrize(
    "metric, error",
    [
        (functools.partial(lambda **kw: {"m": 1}), AttributeError),   # no __name__
        (lambda **kw: 0.5, TypeError),
        (lambda **kw: {}, KeyError),
    ],
    ids=["no-name", "not-indexable", "name-missing"],
)
def test_metric_diff_errors_propagate(people, metric, error):
    with pytest.raises(error):
        diff(metric, people)


def test_metric_diff_on_a_missing_protected_column_is_sparks_error(no_group):
    with pytest.raises(AnalysisException):
        diff(Metric([0.5, 0.5]), no_group)


def accuracy(data, pred, label, positive_outcome_label, negative_outcome_label):
    """A host metric over the registered Spark accuracy."""
    return {"accuracy": metrics.spark_accuracy(pred=pred, label=label, data=data)}


@pytest.mark.parametrize("groups", ["mixed", "unprivileged-all-wrong"])
def test_metric_diff_of_accuracy_agrees_with_scikit_learn(spark, ansi, groups):
    rows = [("a" if i % 3 == 0 else "b", p, t) for i, (p, t) in enumerate(BITS)]
    if groups == "unprivileged-all-wrong":
        rows = [(g, p if g == "a" else 1 - t, t) for g, p, t in rows]
    df = spark.createDataFrame(rows, "g string, pred int, label int")
    by = {g: [(p, t) for gg, p, t in rows if gg == g] for g in "ab"}
    acc = {g: round(accuracy_score([t for _, t in r], [p for p, _ in r]), 2) for g, r in by.items()}
    got = metrics.spark_metric_diff(metric=accuracy, pred="pred", label="label", protected="g", data=df,
                                    privileged="a", unprivileged="b", positive_outcome_label=1,
                                    negative_outcome_label=0)
    assert got == acc["a"] - acc["b"]
    if groups == "unprivileged-all-wrong":
        assert acc["b"] == 0.0 and got == acc["a"] > 0


# --- the host's view and Spark jobs --------------------------------------------------------

CALCULATIONS = {
    "accuracy": "spark_accuracy", "true_pos_rate": "spark_true_pos_rate", "true_neg_rate": "spark_true_neg_rate",
    "demographic_parity": "spark_demographic_parity", "equal_odds_tpr": "spark_equal_odds_tpr",
    "equal_odds_tnr": "spark_equal_odds_tnr", "equal_opportunity": "spark_equal_opportunity",
    "individual_fairness": "spark_individual_fairness", "metric_diff": "spark_metric_diff",
}


def one_aggregate_jobs(jobs, df):
    return jobs(lambda: df.select(F.avg(F.lit(1))).first())[1]


def test_the_host_hands_one_frame_to_every_metric_and_each_runs_one_aggregation(spark, jobs):
    df = spark.range(1000).selectExpr("cast(id % 4 = 0 as int) as pred", "cast(id % 3 = 0 as int) as label",
                                      "case when id % 5 = 0 then 'a' else 'b' end as g")
    keywords = dict(data=df, pred="pred", label="label", positive_outcome_label=1, negative_outcome_label=0,
                    protected="g", privileged="a", unprivileged="b")
    one = one_aggregate_jobs(jobs, df)
    # 584 of 1000 right; 84 of 334 positives, 500 of 666 negatives; 250 predicted positive
    expected = {"accuracy": 0.58, "true_pos_rate": 0.25, "true_neg_rate": 0.75, "demographic_parity": 0.25,
                "equal_odds_tpr": 0.25, "equal_odds_tnr": 0.75, "equal_opportunity": 0.25}
    for calculation, value in expected.items():
        f = host.get_calculation(calculation, df)
        assert f is getattr(metrics, CALCULATIONS[calculation])
        assert jobs(lambda: f(**keywords)) == (value, one), calculation
    assert df.storageLevel == StorageLevel.NONE  # nothing cached or persisted

    with pytest.raises(NotImplementedError):
        host.get_calculation("individual_fairness", df)(**keywords)
    groups = [metrics.spark_accuracy(pred="pred", label="label", data=df.filter(f"g = '{g}'")) for g in "ab"]
    metric_diff = host.get_calculation("metric_diff", df)
    # the two group accuracies and nothing else
    assert jobs(lambda: metric_diff(metric=accuracy, **keywords)) == (groups[0] - groups[1], 2 * one)


@pytest.mark.parametrize("name", ["m", "individual_fairness_cf"])
def test_metric_diff_starts_no_job_of_its_own(people, jobs, name):
    assert jobs(lambda: diff(Metric([0.5, 0.25], name=name), people))[1] == 0

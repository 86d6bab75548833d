"""A constructed BaseSparkDatasetMixin: properties, memoised counts, the
feature-kind setters, column views and masks, metric parameters, predicates and
the pandas export, checked against the rows the test put in."""

import gc
import itertools
import types
import weakref
from datetime import date
from decimal import Decimal

import pytest
from pyspark.errors import PySparkException
from pyspark.errors.exceptions.base import AnalysisException, ParseException

import mirel.utils
from mirel.datasets import DataBackend

import spark.datasets.base_spark_dataset as base
from spark.datasets.base_spark_dataset import BaseSparkDatasetMixin as Dataset

COLUMNS = ["id", "d", "a", "b", "c", "p", "t"]
SCHEMA = "id string, d date, a long, b string, c double, p long, t long"
D = date(2024, 1, 1)
TRAIN = [("k1", D, 1, "x", 0.5, 1, 1), ("k2", D, 2, "y", 1.5, 0, 0), ("k3", D, 3, "x", 2.5, 1, 0)]
VAL = [("k4", D, 4, "y", 3.5, 0, 0), ("k5", D, 5, "x", 4.5, 1, 1)]
TEST = [("k6", D, 6, "z", 5.5, 0, 1)]
PARTS = {"all": TRAIN + VAL + TEST, "training": TRAIN, "validation": VAL, "testing": TEST}


@pytest.fixture(scope="module")
def frames(spark):
    return {name: spark.createDataFrame(rows, SCHEMA) for name, rows in
            (("training", TRAIN), ("validation", VAL), ("testing", TEST))}


@pytest.fixture
def make(frames):
    def make(**changes):
        args = dict(
            training_data=frames["training"], validation_data=frames["validation"], testing_data=frames["testing"],
            feature_names=["id", "d", "a", "b", "c", "p"], categorical_features=["b", "p"],
            continuous_features=["a", "c"], date_features=["d"], id_features=["id"], prediction_name="p",
        )
        args.update(changes)
        return Dataset(**{k: v for k, v in args.items() if v is not None})
    return make


@pytest.fixture
def ds(make):
    return make()


@pytest.fixture
def host_calls():
    mirel.utils.clear_mutual_exclusion_calls()
    yield mirel.utils.mutual_exclusion_calls
    mirel.utils.set_mutual_exclusion_error(None)
    mirel.utils.clear_mutual_exclusion_calls()


def rows_of(df):
    return sorted(tuple(r) for r in df.collect())


def expected_rows(part, columns):
    return sorted(tuple(row[COLUMNS.index(c)] for c in columns) for row in PARTS[part])


# --- properties -------------------------------------------------------------------

def test_identity_checksums_history(ds):
    assert ds.data_backend is DataBackend.SPARK
    assert ds.overall_checksum == ""
    assert ds.checksum is ds._checksum
    ds.checksum["training"] = "00ff"
    assert ds.checksum == {"training": "00ff"}
    assert ds.history is ds._history
    assert ds.id == ds._id and ds.name == ds._id


def test_data_backend_is_looked_up_at_each_access(ds, monkeypatch):
    monkeypatch.setattr(base, "DataBackend", types.SimpleNamespace(SPARK="elsewhere"))
    assert ds.data_backend == "elsewhere"


def test_counts(ds):
    assert (ds.number_of_features, ds.number_of_id_features, ds.number_of_date_features) == (3, 1, 1)
    assert ds.number_of_samples == 6
    assert (ds.number_of_training_samples, ds.number_of_validation_samples,
            ds.number_of_testing_samples) == (3, 2, 1)


def test_feature_name_lists(ds):
    assert ds.all_feature_names == ("id", "d", "a", "b", "c")
    assert ds.feature_names == ("a", "b", "c")
    assert sorted(ds.categorical_features) == ["b", "p"] and type(ds.categorical_features) is tuple
    assert sorted(ds.continuous_features) == ["a", "c"]
    assert ds.id_feature_names == ("id",) and ds.date_feature_names == ("d",)
    assert ds.categorical_features is not ds.categorical_features  # a new tuple each time
    # stored order and repeats kept; the target and prediction never listed
    ds._feature_names = ["c", "t", "a", "id", "c", "p", "d"]
    assert ds.all_feature_names == ("c", "a", "id", "c", "d")
    assert ds.feature_names == ("c", "a", "c")
    assert ds.number_of_features == 3


@pytest.mark.parametrize(
    "prediction, predictions_categorical, target_categorical, has, expected",
    [("p", False, True, True, False), (None, False, True, False, True), (None, True, 0, False, 0)],
)
def test_prediction_facts(make, prediction, predictions_categorical, target_categorical, has, expected):
    ds = make(prediction_name=prediction, predictions_categorical=predictions_categorical,
              target_categorical=target_categorical)
    assert ds.prediction_name == prediction
    assert ds.has_predictions is has
    assert ds.prediction_categorical is expected
    assert ds.target_name == "t"


def test_empty_string_prediction_column_counts(spark):
    df = spark.createDataFrame([(1, "x", 0)], "a long, b string, t long").toDF("a", "", "t")
    ds = Dataset(training_data=df, feature_names=["a", ""], categorical_features=[""], continuous_features=["a"],
                 prediction_name="")
    assert ds.has_predictions is True
    assert ds.get_restricted_features() == ("t", "")
    assert ds.all_feature_names == ds.feature_names == ("a",)
    assert ds._non_id_date_features == ["a"]
    assert ds.prediction_training.columns == [""]


READ_ONLY = [name for name, member in vars(Dataset).items()
             if isinstance(member, property) and name not in ("categorical_features", "continuous_features")]


def test_properties_are_read_only(ds):
    assert len(READ_ONLY) == 43
    for name in READ_ONLY:
        with pytest.raises(AttributeError):
            setattr(ds, name, None)
    for name in READ_ONLY + ["categorical_features", "continuous_features"]:
        with pytest.raises(AttributeError):
            delattr(ds, name)


# --- memoised counts ----------------------------------------------------------------

def test_count_runs_once_per_instance(make, jobs):
    cache = Dataset.number_of_training_samples.fget
    first, second = make(), make()
    misses = cache.cache_info().misses
    value, n = jobs(lambda: first.number_of_training_samples)
    assert value == 3 and n > 0
    value, n = jobs(lambda: first.number_of_training_samples)
    assert value == 3 and n == 0
    value, n = jobs(lambda: second.number_of_training_samples)
    assert value == 3 and n > 0
    assert cache.cache_info().misses - misses == 2


def test_count_is_kept_when_the_data_changes(ds, frames):
    assert ds.number_of_validation_samples == 2
    ds._validation_data = frames["training"]
    assert ds.number_of_validation_samples == 2


class Rows:
    """Stands in for a frame on the filler instances of the eviction test: they only
    need to occupy cache entries."""

    def count(self):
        return 0


def test_eviction_after_128_other_instances_and_lifetime(make, jobs):
    def fillers(n):
        for _ in range(n):
            other = object.__new__(Dataset)
            other._all_data = Rows()
            assert other.number_of_samples == 0

    ds = make()
    assert ds.number_of_samples == 6
    fillers(127)
    assert jobs(lambda: ds.number_of_samples) == (6, 0)  # still cached, and now the newest entry
    fillers(128)
    assert jobs(lambda: ds.number_of_samples)[1] > 0  # evicted: counted again

    ref = weakref.ref(ds)
    del ds
    gc.collect()
    fillers(127)
    gc.collect()
    assert ref() is not None  # the cache entry keeps it alive
    fillers(1)
    gc.collect()
    assert ref() is None


# --- feature-kind setters ----------------------------------------------------------

def test_categorical_setter(ds, host_calls):
    ds.categorical_features = ["b", "t", "b"]  # the target is accepted and dropped
    assert ds._categorical_features == ["b"]
    assert sorted(ds._continuous_features) == ["a", "c", "p"]  # the stored prediction column too
    assert ds.categorical_features == ("b",)
    (names, others), = host_calls()
    assert names is ds._categorical_features
    assert type(others) is list and len(others) == 2
    assert others[0] is ds._id_features and others[1] is ds._date_features
    assert ds.is_categorical_feature("b") and not ds.is_categorical_feature("p")
    assert ds.is_continuous_feature("p")


def test_continuous_setter(ds, host_calls):
    ds.continuous_features = ("a", "p")  # the prediction column is restricted: dropped
    assert ds._continuous_features == ["a"]
    assert sorted(ds._categorical_features) == ["b", "c", "p"]
    (names, others), = host_calls()
    assert names is ds._continuous_features
    assert others[0] is ds._id_features and others[1] is ds._date_features


@pytest.mark.parametrize(
    "value, categorical, continuous",
    [([], [], ["a", "b", "c", "p"]), (["b", "p"], ["b"], ["a", "c", "p"]), ("ab", ["a", "b"], ["c", "p"]),
     (["id", "b"], ["b", "id"], ["a", "c", "p"])],
    ids=["empty", "current-names-again", "string-as-characters", "id-name"],
)
def test_categorical_setter_values(ds, host_calls, value, categorical, continuous):
    ds._continuous_features = ["stale"]
    ds.categorical_features = value
    assert sorted(ds._categorical_features) == categorical
    assert sorted(ds._continuous_features) == continuous


@pytest.mark.parametrize("setter", ["categorical_features", "continuous_features"])
def test_setter_rejects_unknown_names(ds, host_calls, setter):
    before = ds._categorical_features, ds._continuous_features
    with pytest.raises(ValueError) as err:
        setattr(ds, setter, ["a", "zz", "yy"])
    assert type(err.value) is ValueError
    allowed = {f"Feature(s) {{{', '.join(map(repr, p))}}} not in dataset features."
               for p in itertools.permutations(["zz", "yy"])}
    assert str(err.value) in allowed
    assert (ds._categorical_features, ds._continuous_features) == before
    assert ds._categorical_features is before[0] and ds._continuous_features is before[1]
    assert host_calls() == []


@pytest.mark.parametrize("setter", ["categorical_features", "continuous_features"])
def test_failed_host_check_changes_nothing(ds, host_calls, setter):
    before = ds._categorical_features, ds._continuous_features
    clash = RuntimeError("clash")
    mirel.utils.set_mutual_exclusion_error(clash)
    with pytest.raises(RuntimeError) as err:
        setattr(ds, setter, ["a"])
    assert err.value is clash
    assert ds._categorical_features is before[0] and ds._continuous_features is before[1]
    (names, _), = host_calls()
    assert names == ["a"]  # the host saw the list that would have been stored


def test_setter_with_unhashable_names_changes_nothing(ds, host_calls):
    before = ds._categorical_features, ds._continuous_features
    with pytest.raises(TypeError):
        ds.categorical_features = [["a"]]
    assert ds._categorical_features is before[0] and ds._continuous_features is before[1]


def test_subclass_restricted_names_reach_lists_and_setters(frames, host_calls):
    class Narrow(Dataset):
        def get_restricted_features(self):
            return super().get_restricted_features() + ("b",)

    ds = Narrow(training_data=frames["training"], feature_names=["id", "d", "a", "b", "c", "p"],
                categorical_features=["b", "p"], continuous_features=["a", "c"], date_features=["d"],
                id_features=["id"], prediction_name="p")
    assert ds.all_feature_names == ("id", "d", "a", "c")
    assert ds.feature_names == ("a", "c")
    ds.categorical_features = ["b", "c"]
    assert ds._categorical_features == ["c"]


def test_setter_reads_in_the_interpreters_order(frames, host_calls):
    # the restricted names are asked for once per name that passes the id and date
    # tests, and the setter reads the stored lists left to right
    log = []

    class Logged(Dataset):
        def __getattribute__(self, name):
            if name.startswith("_") and not name.startswith("__") and log is not None:
                log.append(name)
            return super().__getattribute__(name)

        def get_restricted_features(self):
            log.append("restricted")
            return super().get_restricted_features()

    ds = Logged(training_data=frames["training"], feature_names=["id", "d", "a", "b", "c", "p"],
                categorical_features=["b", "p"], continuous_features=["a", "c"], date_features=["d"],
                id_features=["id"], prediction_name="p")
    log.clear()
    assert ds.feature_names == ("a", "b", "c")
    assert log.count("restricted") == 4  # a, b, c and p pass the id and date tests
    log.clear()
    ds.categorical_features = ["b"]
    reads = [n for n in log if n in ("_feature_names", "_id_features", "_date_features", "restricted")]
    assert reads == ["_feature_names", "restricted", "restricted",
                     "_feature_names", "_id_features", "_date_features", "_id_features", "_date_features"]


# --- column views ----------------------------------------------------------------------

MODEL = ["a", "b", "c"]
VIEWS = [
    ("all_features", "all", ["id", "d", "a", "b", "c"]),
    ("features", "all", MODEL), ("id_features", "all", ["id"]), ("date_features", "all", ["d"]),
    ("target", "all", ["t"]), ("prediction", "all", ["p"]),
    *[(f"{kind}_{part}", part, cols) for part in ("training", "validation", "testing")
      for kind, cols in (("features", MODEL), ("id_features", ["id"]), ("date_features", ["d"]),
                         ("target", ["t"]), ("prediction", ["p"]))],
]


@pytest.mark.parametrize("view, part, columns", VIEWS, ids=[v[0] for v in VIEWS])
def test_column_views(ds, view, part, columns):
    frame = getattr(ds, view)
    assert frame.columns == columns
    assert rows_of(frame) == expected_rows(part, columns)


def test_views_read_the_current_lists(ds):
    ds._non_id_date_features = ["c", "a"]
    assert ds.features_testing.columns == ["c", "a"]
    assert ds.features_testing is not ds.features_testing


def test_prediction_views_without_predictions(make):
    ds = make(prediction_name=None)
    for view in ("prediction", "prediction_training", "prediction_validation", "prediction_testing"):
        assert getattr(ds, view) is ds.empty_pred
    assert ds.empty_pred.columns == []


def test_views_of_parts_not_given_and_of_empty_lists(make, frames):
    ds = make(validation_data=None, testing_data=None, date_features=None, id_features=None,
              feature_names=["a", "b", "c", "p"], continuous_features=["a", "c", "p"], categorical_features=["b"],
              training_data=frames["training"].drop("id", "d"))
    assert ds.features_validation.columns == MODEL and ds.features_validation.collect() == []
    assert ds.target_testing.columns == ["t"] and ds.target_testing.collect() == []
    assert ds.id_features.columns == [] and ds.date_features_training.columns == []


# --- feature accessors -------------------------------------------------------------------

@pytest.mark.parametrize(
    "method, name, mask, part, keep",
    [
        ("feature", "a", None, "all", lambda r: True),
        ("feature", "a", "", "all", lambda r: True),
        ("feature", "b", "a > 3", "all", lambda r: r[2] > 3),
        ("feature_training", "a", "a > 1", "training", lambda r: r[2] > 1),
        ("feature_validation", "b", "a = 5", "validation", lambda r: r[2] == 5),
        ("feature_testing", "c", "", "testing", lambda r: True),
    ],
)
def test_feature_accessors(ds, method, name, mask, part, keep):
    args = (name,) if mask is None else (name, mask)
    frame = getattr(ds, method)(*args)
    assert frame.columns == [name]
    assert rows_of(frame) == sorted((r[COLUMNS.index(name)],) for r in PARTS[part] if keep(r))


@pytest.mark.parametrize(
    "name, mask",
    [("a", "a >"), ("a", "   "), ("a", "zz > 1"), ("zz", "a > 1")],
    ids=["unparsable", "blanks", "missing-column-in-mask", "missing-name"],
)
def test_feature_turns_a_failing_mask_into_value_error(ds, name, mask):
    with pytest.raises(ValueError) as err:
        ds.feature(name, mask)
    assert type(err.value) is ValueError
    assert err.value.args == (f'Problem with mask "{mask}" for feature "{name}"',)
    assert isinstance(err.value.__context__, PySparkException)
    assert err.value.__cause__ is None and not err.value.__suppress_context__


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda ds: ds.feature("zz"), AnalysisException),
        (lambda ds: ds.feature_training("a", "a >"), ParseException),
        (lambda ds: ds.feature_validation("a", "   "), ParseException),
        (lambda ds: ds.feature_testing("zz", "a > 1"), AnalysisException),
    ],
    ids=["feature-no-mask", "training", "validation-blanks", "testing-missing-name"],
)
def test_other_accessors_pass_pyspark_errors_on(ds, call, error):
    with pytest.raises(error) as err:
        call(ds)
    assert not isinstance(err.value, ValueError)


class Interrupting:
    def __init__(self, exc):
        self.exc = exc

    def filter(self, mask):
        raise self.exc


@pytest.mark.parametrize("exc", [KeyboardInterrupt, SystemExit])
def test_feature_does_not_report_interrupts_as_a_bad_mask(ds, exc):
    ds._all_data = Interrupting(exc)
    with pytest.raises(exc):
        ds.feature("a", "a > 1")


# --- metric parameters ----------------------------------------------------------------------

@pytest.mark.parametrize("args, keep", [((), lambda r: True), (("",), lambda r: True),
                                        (("a > 4",), lambda r: r[2] > 4)], ids=["default", "empty", "condition"])
def test_metric_calculation_params(ds, args, keep):
    frame, prediction, target, extra = ds.get_metric_calculation_params(*args)
    columns = ["a", "b", "c", "t", "p"]
    assert frame.columns == columns
    assert rows_of(frame) == sorted(tuple(r[COLUMNS.index(c)] for c in columns) for r in VAL if keep(r))
    assert (prediction, target, extra) == ("p", "t", None)


def test_metric_calculation_params_without_predictions(make):
    ds = make(prediction_name=None)
    frame, prediction, target, extra = ds.get_metric_calculation_params(condition="b = 'x'")
    assert frame.columns == ["a", "b", "c", "p", "t"]
    assert rows_of(frame) == [(5, "x", 4.5, 1, 1)]
    assert (prediction, target, extra) == (None, "t", None)


# --- predicates ---------------------------------------------------------------------------

TYPES = [
    ("cast(1 as tinyint)", True), ("cast(1 as smallint)", True), ("1", True), ("cast(1 as bigint)", True),
    ("cast(1 as float)", True), ("cast(1 as double)", True), ("cast(1 as decimal(38, 10))", True),
    ("'s'", False), ("true", False), ("date'2024-01-01'", False), ("timestamp'2024-01-01 00:00:00'", False),
    ("cast('x' as binary)", False), ("array(1)", False),
]


def test_is_numerical(spark):
    names = [f"c{i}" for i in range(len(TYPES))]
    df = spark.sql("select " + ", ".join(f"{e} as {n}" for (e, _), n in zip(TYPES, names)) + ", 0 as t")
    ds = Dataset(training_data=df, feature_names=names, categorical_features=names)
    assert [ds.is_numerical(n) for n in names] == [numeric for _, numeric in TYPES]
    assert ds.is_numerical("t") is True
    assert ds.is_numerical("zz") is None


@pytest.mark.parametrize("first, expected", [("1", True), ("'s'", False)])
def test_is_numerical_first_field_of_a_name_decides(spark, first, expected):
    other = "'s'" if first == "1" else "1"
    df = spark.sql(f"select {first} as x, {other} as x, 0 as t")
    ds = Dataset(training_data=df, feature_names=["x", "x"], categorical_features=["x"])
    assert ds.is_numerical("x") is expected


def test_numeric_types_are_read_through_the_instance(ds, make):
    other = make()
    assert ds.spark_numeric_types is other.spark_numeric_types is Dataset.spark_numeric_types
    Dataset.spark_numeric_types.append("string")
    try:
        assert other.is_numerical("b") is True
    finally:
        Dataset.spark_numeric_types.remove("string")
    ds.spark_numeric_types = ["string"]
    assert ds.is_numerical("b") is True and ds.is_numerical("a") is False
    assert other.is_numerical("a") is True


@pytest.mark.parametrize("value, continuous", [(True, False), (0, True), ("yes", False), ([], True)])
def test_target_predicates(make, value, continuous):
    ds = make(target_categorical=value)
    assert ds.is_target_categorical() is value
    assert ds.target_categorical is value
    assert ds.is_target_continuous() is continuous


def test_kind_predicates(ds):
    checks = [
        (ds.is_categorical_feature, "b", True), (ds.is_categorical_feature, "t", False),
        (ds.is_continuous_feature, "c", True), (ds.is_continuous_feature, "b", False),
        (ds.is_id_feature, "id", True), (ds.is_id_feature, "a", False),
        (ds.is_date_feature, "d", True), (ds.is_date_feature, "id", False),
        (ds.is_categorical_feature, ["b"], False),
    ]
    for predicate, name, expected in checks:
        assert predicate(name) is expected


def test_restricted_features(make):
    assert make().get_restricted_features() == ("t", "p")
    assert make(prediction_name=None).get_restricted_features() == ("t",)


# --- pandas export ------------------------------------------------------------------------

def test_to_dataframe(ds):
    pdf = ds.to_dataframe()
    assert list(pdf.columns) == COLUMNS
    got = sorted((r.id, r.d, r.a, r.b, r.c, r.p, r.t) for r in pdf.itertuples(index=False))
    assert got == sorted(PARTS["all"])


def test_to_dataframe_with_empty_parts(make, frames):
    ds = make(validation_data=None, testing_data=None)
    pdf = ds.to_dataframe()
    assert list(pdf.columns) == COLUMNS
    assert sorted(pdf["id"]) == ["k1", "k2", "k3"]


def test_to_dataframe_keeps_decimals(spark):
    df = spark.createDataFrame([(Decimal("1.50"), 1)], "a decimal(4, 2), t long")
    ds = Dataset(training_data=df, feature_names=["a"], continuous_features=["a"])
    assert ds.to_dataframe()["a"].tolist() == [Decimal("1.50")]

"""BiasSparkDataset on real DataFrames: construction checks, the protected feature held
apart or retained, metric parameters, column comparison, filtering, segment data and
prediction caching."""

import pytest
from mirel.datasets import DatasetSegment
from pyspark.errors import AnalysisException

import spark.datasets.bias_spark_dataset as bsd
from spark.datasets.base_spark_dataset import BaseSparkDatasetMixin
from spark.datasets.bias_spark_dataset import BiasSparkDataset, BiasSparkPredictionCache
from spark.datasets.simple_spark_dataset import SimpleSparkDataset

KEYS = ["training_data", "validation_data", "testing_data"]
ZEROS = "0" * 16
SCHEMA = "id string, x long, g string, s string, p long, t long"
TRAIN = [("k1", 1, "a", "u", 1, 1), ("k2", 2, "b", "v", 0, 0), ("k3", 3, "a", "u", 1, 0), ("k4", 4, "b", "v", 1, 1)]
VAL = [("k5", 5, "a", "u", 0, 0), ("k6", 6, "b", "v", 1, 1)]
TEST = [("k7", 7, "a", "v", 0, 1), ("k8", 8, "b", "u", 1, 0)]
ROWS = {"training": TRAIN, "validation": VAL, "testing": TEST, "all": TRAIN + VAL + TEST}


@pytest.fixture(scope="module")
def parts(spark):
    return tuple(spark.createDataFrame(rows, SCHEMA) for rows in (TRAIN, VAL, TEST))


def arguments(parts, prediction=True, **changes):
    frames = parts if prediction else tuple(p.drop("p") for p in parts)
    args = dict(
        training_data=frames[0], validation_data=frames[1], testing_data=frames[2],
        feature_names=["id", "x", "g", "s", "p"] if prediction else ["id", "x", "g", "s"],
        categorical_features=["g", "s", "p"] if prediction else ["g", "s"], continuous_features=["x"],
        id_features=["id"], target_name="t", protected_name="g", prediction_name="p" if prediction else None,
        name="src",
    )
    args.update(changes)
    return args


def make(parts, prediction=True, **changes):
    return BiasSparkDataset(**arguments(parts, prediction, **changes))


def column(df, name):
    return sorted(r[name] for r in df.select(name).collect())


def expected(part, index):
    return sorted(row[index] for row in ROWS[part])


# --- construction -------------------------------------------------------------------

def remove_error():
    with pytest.raises(ValueError) as err:
        [].remove("g")
    return str(err.value)


OMIT = object()  # the argument is not passed at all
CHECKS = [
    (dict(feature_names=None, protected_name=OMIT), "No feature names specified."),  # the core's check first
    (dict(protected_name=OMIT), "Protected name not provided"),
    (dict(protected_name=None), "Protected name not provided"),
    (dict(protected_name=""), "Protected name not present in training data."),
    (dict(protected_name="zz"), "Protected name not present in training data."),
    (dict(protected_name="zz", validation_data=None, testing_data=None),
     "Protected name not present in training data."),
    (dict(protected_name="t"), remove_error()),                                     # the target
    (dict(protected_name="p"), remove_error()),                                     # the prediction column
    (dict(protected_name="id"), remove_error()),                                    # an id feature
    (dict(date_features=["g"], categorical_features=["s", "p"]), remove_error()),   # a date feature
]


@pytest.mark.parametrize("changes, message", CHECKS)
def test_construction_checks(parts, changes, message):
    args = {k: v for k, v in arguments(parts, **changes).items() if v is not OMIT}
    with pytest.raises(ValueError) as err:
        BiasSparkDataset(**args)
    assert type(err.value) is ValueError and str(err.value) == message


def test_a_retained_protected_target_is_accepted_and_filtered(parts):
    ds = make(parts, protected_name="t", retain_protected_feature=True)
    assert ds.protected_name == "t" and ds.get_restricted_features() == ("t", "p")
    filtered = ds.filter("x > 6")
    assert filtered._feature_names == ["id", "x", "g", "s", "p"] and filtered.number_of_samples == 2


def test_checksums_are_the_simple_dataset_ones(parts, ansi):
    ds, simple = make(parts), SimpleSparkDataset(**{k: v for k, v in arguments(parts).items() if k != "protected_name"})
    assert list(ds.checksum) == KEYS
    assert ds.checksum == simple.checksum and ds.overall_checksum == simple.overall_checksum
    assert all(len(v) == 16 and v == v.lower() and v != ZEROS for v in ds.checksum.values())
    assert ds.checksum is ds._checksum and ds.get_predictions_cache() is None
    only = make(parts, validation_data=None, testing_data=None)
    assert list(only.checksum.values())[1:] == [ZEROS, ZEROS]
    assert only._testing_data.columns == parts[0].columns


@pytest.mark.parametrize("flag", [True, 1])
def test_algorithmic_datasets_hash_nothing(parts, monkeypatch, jobs, flag):
    calls = []
    monkeypatch.setattr(bsd, "hash_df", lambda df: calls.append(df))
    ds, n = jobs(lambda: make(parts, is_algorithmic=flag))
    assert calls == [] and n == 0
    assert list(ds.checksum.values()) == [ZEROS] * 3 and ds.overall_checksum == ZEROS


def test_part_hashes_are_masked_and_summed(parts, monkeypatch):
    values = iter([-1, 2, 0])
    monkeypatch.setattr(bsd, "hash_df", lambda df: next(values))
    ds = make(parts)
    assert list(ds.checksum.values()) == ["f" * 16, "0" * 15 + "2", ZEROS] and ds.overall_checksum == "0" * 15 + "1"


# --- the protected feature ------------------------------------------------------------

@pytest.mark.parametrize("retain", [False, True, 1, 0], ids=repr)
def test_protected_feature_restricted_or_retained(parts, retain):
    ds = make(parts, retain_protected_feature=retain)
    assert ds._retain_protected_feature is retain
    assert ("g" in ds._non_id_date_features) == bool(retain)
    assert ds.get_restricted_features() == (("t", "p") if retain else ("t", "p", "g"))
    assert ds.all_feature_names == (("id", "x", "g", "s") if retain else ("id", "x", "s"))
    assert ds.feature_names == (("x", "g", "s") if retain else ("x", "s"))
    assert ds.features.columns == (["x", "g", "s"] if retain else ["x", "s"])


def test_protected_properties(parts):
    ds = make(parts)
    assert ds.protected_name == "g"
    for prop, part in [("protected_training", "training"), ("protected_validation", "validation"),
                       ("protected_testing", "testing"), ("protected", "all")]:
        frame = getattr(ds, prop)
        assert frame.columns == ["g"] and column(frame, "g") == expected(part, 2), prop
        assert getattr(ds, prop) is not frame


# --- metric parameters ----------------------------------------------------------------

@pytest.mark.parametrize(
    "changes, columns",
    [
        (dict(), ["x", "s", "t", "g", "p"]),
        (dict(prediction=False), ["x", "s", "t", "g"]),
        (dict(retain_protected_feature=True), ["x", "g", "s", "t", "p"]),           # listed once
        (dict(protected_name="t", retain_protected_feature=True), ["x", "g", "s", "t", "p"]),
    ],
    ids=["restricted", "no-prediction", "retained", "protected-target"],
)
@pytest.mark.parametrize("condition, xs", [("", [5, 6]), ("x > 5", [6])])
def test_metric_calculation_params(parts, changes, columns, condition, xs):
    ds = make(parts, **changes)
    frame, prediction, target, protected = ds.get_metric_calculation_params(condition)
    assert frame.columns == columns and column(frame, "x") == xs  # validation rows only
    assert (prediction, target, protected) == (ds.prediction_name, "t", [ds.protected_name])
    assert ds.get_protected_metric_calculation_params("x > 1") == ds.protected_name
    assert ds.get_protected_metric_calculation_params() == ds.protected_name


def test_metric_calculation_params_keep_the_feature_list(parts):
    ds = make(parts)
    before = list(ds._non_id_date_features)
    ds.get_metric_calculation_params()
    assert ds._non_id_date_features == before


def test_metric_calculation_params_list_repeated_features_as_given(spark):
    # only the target, protected and prediction names are not repeated
    frame = spark.createDataFrame([(1, "a", 0, 1), (2, "b", 1, 0)], "x long, g string, y long, t long")
    ds = BiasSparkDataset(training_data=frame, validation_data=frame, feature_names=["x", "x", "g"],
                          categorical_features=["g"], continuous_features=["x"], target_name="t", protected_name="g")
    assert ds.get_metric_calculation_params()[0].columns == ["x", "x", "t", "g"]


# --- compare_feature ------------------------------------------------------------------

def dataset_of(spark, values, parts=(), protected="g", target="t", cls=BiasSparkDataset, **kw):
    """Rows (x, protected, target) with x from `values`, protected x % 3 and target x % 2,
    split over the parts at the given cut points."""
    rows = [(v, v % 3, v % 2) for v in values]
    cuts = [0, *parts, len(rows)] + [len(rows)] * (2 - len(parts))
    frames = [spark.createDataFrame(rows[a:b], f"x long, {protected} long, {target} long")
              for a, b in zip(cuts, cuts[1:])]
    extra = dict(protected_name=protected) if cls is BiasSparkDataset else {}
    return cls(training_data=frames[0], validation_data=frames[1], testing_data=frames[2],
               feature_names=["x", protected], categorical_features=[protected], continuous_features=["x"],
               target_name=target, **extra, **kw)


@pytest.mark.parametrize(
    "mine, theirs, name, expected",
    [
        (([1, 2, 3, 4],), ([4, 3, 2, 1], [1, 2]), "x", True),
        (([1, 1, 2],), ([1, 2, 2],), "x", False),
        (([3, 6, 1],), ([9, 4, 12],), "g", True),           # protected columns [0, 0, 1]
        (([3, 6, 1],), ([9, 4, 2],), "g", False),
        (([1, 3, 2],), ([5, 4, 7],), "t", True),           # targets [1, 1, 0]
        (([1, 3, 2],), ([5, 4, 6],), "t", False),
        (([1, 2],), ([1, 2, 3],), "x", False),              # other row counts
    ],
)
def test_compare_feature_between_bias_datasets(spark, mine, theirs, name, expected):
    a = dataset_of(spark, *mine)
    b = dataset_of(spark, *theirs, protected="h", target="label")  # other names for protected and target
    assert a.compare_feature(b, name) is expected


def test_compare_feature_against_a_simple_dataset(spark):
    a = dataset_of(spark, [1, 2, 3])
    simple = dataset_of(spark, [1, 2, 3], cls=SimpleSparkDataset)
    assert a.compare_feature(simple, "x") is True and a.compare_feature(simple, "t") is True
    assert a.compare_feature(simple, "g") is False  # equal values, but not a bias dataset
    # a protected target takes the protected branch
    frame = spark.createDataFrame([(v, v % 2) for v in [1, 2, 3]], "x long, t long")
    retained = BiasSparkDataset(training_data=frame, feature_names=["x"], continuous_features=["x"],
                                target_name="t", protected_name="t", retain_protected_feature=True)
    assert retained.compare_feature(simple, "t") is False
    # its column [1, 0, 1] against the other's protected (x % 3) and target (x % 2) columns
    assert retained.compare_feature(dataset_of(spark, [1, 3, 7], protected="t2"), "t") is True   # [1, 0, 1], [1, 1, 1]
    assert retained.compare_feature(dataset_of(spark, [1, 3, 2], protected="t2"), "t") is False  # [1, 0, 2], [1, 1, 0]


# --- filter ---------------------------------------------------------------------------

SEGMENTS = {
    DatasetSegment.ALL: ([2, 4], [6], [8]),
    DatasetSegment.TRAINING: ([2, 4], [], []),
    DatasetSegment.VALIDATION: ([], [6], []),
    DatasetSegment.TESTING: ([], [], [8]),
}


@pytest.mark.parametrize("segment", list(SEGMENTS), ids=lambda s: s.name)
@pytest.mark.parametrize("prediction", [False, True], ids=["no-prediction", "prediction"])
@pytest.mark.parametrize("retain", [False, True], ids=["restricted", "retained"])
def test_filter(parts, segment, prediction, retain):
    src = make(parts, prediction, retain_protected_feature=retain)
    src.cache_predictions(parts[1], "p", "")
    ds = src.filter("x % 2 = 0", segment)
    assert type(ds) is BiasSparkDataset and ds.id != src.id
    got = (ds._training_data, ds._validation_data, ds._testing_data)
    assert tuple(column(p, "x") for p in got) == SEGMENTS[segment]
    assert all(p.columns == src._training_data.columns for p in got)
    assert ds.name == "src|x % 2 = 0"
    assert list(ds.checksum.values()) == [ZEROS] * 3 and ds.overall_checksum == ZEROS
    assert ds.get_predictions_cache() is None
    assert ds.prediction_name == src.prediction_name and ds.protected_name == "g"
    assert ds._retain_protected_feature is retain
    features = ["id", "x", "s"] + (["g"] if not retain else [])
    if retain:
        features.insert(2, "g")
    assert ds._feature_names == features + (["p"] if prediction else [])
    assert ds.get_restricted_features() == src.get_restricted_features()
    assert ds.all_feature_names == src.all_feature_names
    for prop in ("categorical_features", "continuous_features", "id_feature_names", "date_feature_names",
                 "target_name", "target_categorical"):
        assert getattr(ds, prop) == getattr(src, prop), prop
    assert ds.history is src.history


def test_filter_edge_cases(parts, jobs):
    src = make(parts, prediction=False, name="")
    empty, n = jobs(lambda: src.filter("x > 100"))
    assert n == 0 and empty.name == "|x > 100" and empty.number_of_samples == 0
    assert empty._feature_names == ["id", "x", "s", "g"]  # the protected column moved to the end
    with pytest.raises(ValueError) as err:
        src.filter("x > 1", "all")
    assert err.value.args == ("Expected training, validation or test data.",)


# --- segment data ---------------------------------------------------------------------

SEGMENT_PARTS = [(DatasetSegment.TRAINING, "training"), (DatasetSegment.VALIDATION, "validation"),
                 (DatasetSegment.TESTING, "testing"), (DatasetSegment.ALL, "all"), ("elsewhere", "all")]


@pytest.mark.parametrize("segment, part", SEGMENT_PARTS, ids=[p for _, p in SEGMENT_PARTS[:4]] + ["other"])
def test_segment_data_of_the_protected_column(parts, segment, part):
    ds = make(parts)
    frame = ds.get_segment_data("g", segment)
    assert frame.columns == ["g"] and column(frame, "g") == expected(part, 2)
    assert ds.get_segment_data("g", segment) is not frame  # not memoised
    masked = ds.get_segment_data(name="g", dataset_segment=segment, mask="x % 2 = 1")
    assert column(masked, "g") == sorted(r[2] for r in ROWS[part] if r[1] % 2 == 1)


@pytest.mark.parametrize("name, index", [("x", 1), ("t", 5)])
def test_segment_data_of_other_columns_is_the_mixin_memo(parts, name, index):
    ds = make(parts)
    frame = ds.get_segment_data(name, DatasetSegment.VALIDATION)
    assert frame.columns == [name] and column(frame, name) == expected("validation", index)
    assert ds.get_segment_data(name, DatasetSegment.VALIDATION) is frame
    assert ds.get_segment_data(name, DatasetSegment.VALIDATION, "x > 5").columns == [name]


STATISTICS = ["feature_min", "feature_max", "get_feature_categories", "all_identical"]


@pytest.mark.parametrize("statistic", STATISTICS)
def test_statistics_reach_the_protected_column(parts, statistic):
    ds = make(parts)
    simple = SimpleSparkDataset(**{k: v for k, v in arguments(parts).items() if k != "protected_name"})
    core = BaseSparkDatasetMixin.get_segment_data.cache_info
    before = core()
    result = getattr(ds, statistic)("g", DatasetSegment.TRAINING, "x > 1")
    after = core()
    assert (after.hits, after.misses) == (before.hits, before.misses)  # answered by the override alone
    # the same column as an ordinary feature of a simple dataset gives the same answer
    assert result == getattr(simple, statistic)("g", DatasetSegment.TRAINING, "x > 1")
    # a mask Spark cannot resolve, over all parts: Spark's error through the override,
    # the core's ValueError through the feature accessor
    with pytest.raises(AnalysisException):
        getattr(ds, statistic)("g", DatasetSegment.ALL, "nope > 1")
    with pytest.raises(ValueError) as err:
        getattr(simple, statistic)("g", DatasetSegment.ALL, "nope > 1")
    assert type(err.value) is ValueError


# --- prediction caching ---------------------------------------------------------------

def test_cache_predictions_fills_then_refills_one_cache(parts):
    ds = make(parts)
    predictions = parts[1]
    assert ds.get_predictions_cache() is None
    assert ds.cache_predictions(predictions, "score", "") is None
    cache = ds.get_predictions_cache()
    assert type(cache) is BiasSparkPredictionCache and cache.get_data() is predictions
    assert (cache.get_target(), cache.get_protected(), cache.get_predicted()) == ("t", "g", "score")

    ds.cache_predictions(parts[0], "other", "x > 2")
    assert ds.get_predictions_cache() is cache
    assert column(cache.get_data(), "x") == [3, 4] and cache.get_predicted() == "other"
    with pytest.raises(AttributeError):
        ds.cache_predictions(None, "q", "")
    assert column(cache.get_data(), "x") == [3, 4] and cache.get_predicted() == "other"

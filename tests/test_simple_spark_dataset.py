"""SimpleSparkDataset on real DataFrames: checksums, what reaches the dataset core,
filtering into new datasets, column comparison and prediction caching."""

import pyspark.sql.functions as F
import pytest
from mirel.datasets import DatasetSegment

import spark.datasets.simple_spark_dataset as ssd
from spark.datasets.base_spark_dataset import BaseSparkDatasetMixin
from spark.datasets.bias_spark_dataset import BiasSparkDataset
from spark.datasets.simple_spark_dataset import SimpleSparkDataset, SimpleSparkPredictionCache

MASK = 2**64 - 1
KEYS = ["training_data", "validation_data", "testing_data"]
SCHEMA = "id string, x long, s string, p long, t long"
TRAIN = [("k1", 1, "a", 1, 1), ("k2", 2, "b", 0, 0), ("k3", 3, "a", 1, 0), ("k4", 4, "b", 1, 1)]
VAL = [("k5", 5, "a", 0, 0), ("k6", 6, "b", 1, 1)]
TEST = [("k7", 7, "a", 0, 1), ("k8", 8, "b", 1, 0)]
ZEROS = "0" * 16


@pytest.fixture(scope="module")
def parts(spark):
    return tuple(spark.createDataFrame(rows, SCHEMA) for rows in (TRAIN, VAL, TEST))


def arguments(parts, prediction=True, **changes):
    args = dict(
        training_data=parts[0], validation_data=parts[1], testing_data=parts[2],
        feature_names=["id", "x", "s", "p"] if prediction else ["id", "x", "s"],
        categorical_features=["s", "p"] if prediction else ["s"], continuous_features=["x"],
        id_features=["id"], target_name="t", prediction_name="p" if prediction else None, name="src",
    )
    args.update(changes)
    if not prediction:
        args = {**args, **{k: (v.drop("p") if hasattr(v, "drop") else v) for k, v in args.items() if k.endswith("_data")}}
    return args


@pytest.fixture(params=[False, True], ids=["no-prediction", "prediction"])
def source(request, parts):
    return SimpleSparkDataset(**arguments(parts, prediction=request.param))


def xs(df):
    return sorted(r.x for r in df.select("x").collect())


# --- checksums --------------------------------------------------------------------

def row_hash_sum(df):
    """The sum of every row's xxhash64, summed here and not in Spark."""
    return sum(r[0] for r in df.select(F.xxhash64(*[F.col(f"`{c}`") for c in df.columns])).collect())


def test_checksums_are_the_wrapped_sums_of_the_row_hashes(spark, ansi):
    big = spark.range(300).selectExpr("id", "cast(id * 7 as string) as s", "id % 2 as t")
    training, validation = big.filter("id < 200"), big.filter("id >= 200")
    ds = SimpleSparkDataset(training_data=training, validation_data=validation, feature_names=["id", "s"],
                            categorical_features=["s"], continuous_features=["id"])
    values = [row_hash_sum(training), row_hash_sum(validation), 0]
    assert any(not -2**63 <= v < 2**63 for v in values + [sum(values)])  # the sums do overflow 64 bits
    assert list(ds.checksum.items()) == [(k, f"{v & MASK:016x}") for k, v in zip(KEYS, values)]
    assert ds.checksum is ds._checksum
    assert ds.overall_checksum == f"{sum(values) & MASK:016x}"
    assert ds.get_predictions_cache() is None


@pytest.fixture
def hashes(monkeypatch):
    """Replaces the module's hash_df: each call takes the next value and records its frame."""
    calls = []

    def install(*values):
        it = iter(values)

        def fake(df):
            calls.append(df)
            return next(it)
        monkeypatch.setattr(ssd, "hash_df", fake)
        return calls
    return install


@pytest.mark.parametrize(
    "values, checksums, overall",
    [
        ((-1, 2, 0), ["ffffffffffffffff", "0000000000000002", ZEROS], "0000000000000001"),
        ((2**63 - 1, 1, 0), ["7fffffffffffffff", "0000000000000001", ZEROS], "8000000000000000"),
        ((255, -2**63, -2**63), ["00000000000000ff", "8000000000000000", "8000000000000000"], "00000000000000ff"),
    ],
)
def test_checksum_format(parts, hashes, values, checksums, overall):
    calls = hashes(*values)
    ds = SimpleSparkDataset(**arguments(parts))
    assert calls == [ds._training_data, ds._validation_data, ds._testing_data]
    assert [calls[i] is p for i, p in enumerate(parts)] == [True] * 3
    assert list(ds.checksum.values()) == checksums and ds.overall_checksum == overall


def test_a_missing_part_is_hashed_as_its_empty_frame(parts, hashes):
    calls = hashes(5, 0, 0)
    ds = SimpleSparkDataset(**arguments(parts, validation_data=None, testing_data=None))
    assert calls[1] is ds._validation_data and ds._validation_data.count() == 0
    assert ds._validation_data.schema == parts[0].schema


@pytest.mark.parametrize("flag", [True, 1, "yes"])
def test_algorithmic_datasets_hash_nothing(parts, hashes, jobs, flag):
    calls = hashes()
    ds, n = jobs(lambda: SimpleSparkDataset(**arguments(parts), is_algorithmic=flag))
    assert calls == [] and n == 0
    assert list(ds.checksum.items()) == [(k, ZEROS) for k in KEYS] and ds.overall_checksum == ZEROS


@pytest.mark.parametrize("cls, extra", [(SimpleSparkDataset, {}),
                                        (BiasSparkDataset, {"protected_name": "s", "retain_protected_feature": 1})],
                         ids=["simple", "bias"])
def test_constructor_arguments_reach_the_dataset_core(parts, monkeypatch, cls, extra):
    seen = []
    original = BaseSparkDatasetMixin.__init__

    def recording(self, *args, **kwargs):
        seen.append((args, list(kwargs.items())))
        original(self, *args, **kwargs)
    monkeypatch.setattr(BaseSparkDatasetMixin, "__init__", recording)

    given = dict(arguments(parts, history=[("a", "b", {})], date_features=[], target_categorical=False))
    ds = cls(**given, **extra, is_algorithmic=True)
    order = ["training_data", "validation_data", "testing_data", "feature_names", "categorical_features",
             "continuous_features", "id_features", "date_features", "history", "target_name", "prediction_name",
             "target_categorical", "name"]
    assert seen == [((), [(k, given[k]) for k in order])]
    assert all(value is given[k] for k, value in seen[0][1])
    assert ds.history is given["history"] and ds.target_categorical is False
    assert ds._prediction_categorical is True


# --- filter -----------------------------------------------------------------------

SEGMENTS = {
    DatasetSegment.ALL: ([2, 4], [6], [8]),
    DatasetSegment.TRAINING: ([2, 4], [], []),
    DatasetSegment.VALIDATION: ([], [6], []),
    DatasetSegment.TESTING: ([], [], [8]),
}


@pytest.mark.parametrize("segment", list(SEGMENTS), ids=lambda s: s.name)
def test_filter_makes_a_new_dataset_of_the_chosen_parts(source, segment):
    source.cache_predictions(source._training_data, "p", "")
    ds = source.filter("x % 2 = 0", segment)
    assert type(ds) is SimpleSparkDataset and ds is not source and ds.id != source.id
    parts = (ds._training_data, ds._validation_data, ds._testing_data)
    assert tuple(xs(p) for p in parts) == SEGMENTS[segment]
    assert all(p.columns == source._training_data.columns for p in parts)
    assert ds.name == "src|x % 2 = 0"
    assert list(ds.checksum.values()) == [ZEROS] * 3 and ds.overall_checksum == ZEROS
    assert ds.get_predictions_cache() is None
    # the description is the source's; a prediction column stays one
    assert ds.prediction_name == source.prediction_name
    assert ds.all_feature_names == source.all_feature_names
    assert ds.feature_names == source.feature_names
    assert sorted(ds._feature_names) == sorted(source._feature_names)
    for prop in ("categorical_features", "continuous_features", "id_feature_names", "date_feature_names",
                 "target_name", "target_categorical"):
        assert getattr(ds, prop) == getattr(source, prop), prop
    assert ds.history is source.history
    # and it filters again
    assert xs(ds.filter("x > 3")._all_data) == [x for x in sum(SEGMENTS[segment], []) if x > 3]


def test_filter_default_segment_condition_without_rows_and_empty_name(parts):
    src = SimpleSparkDataset(**arguments(parts, name=""))
    ds = src.filter("x > 100")
    assert ds.name == "|x > 100"
    assert ds.number_of_samples == 0 and ds._testing_data.columns == src._testing_data.columns


def test_filter_of_a_subclass_makes_a_simple_dataset(parts):
    class Derived(SimpleSparkDataset):
        pass
    assert type(Derived(**arguments(parts)).filter("x > 1")) is SimpleSparkDataset


def test_filter_with_another_segment_value_has_no_data(source):
    with pytest.raises(ValueError) as err:
        source.filter("x > 1", "training")
    assert err.value.args == ("Expected training, validation or test data.",)


def test_filter_runs_no_job(source, jobs):
    _, n = jobs(lambda: source.filter("x > 1"))
    assert n == 0


# --- compare_feature --------------------------------------------------------------

def dataset_of(spark, training, validation=(), testing=(), target="t"):
    """Rows (x, t) split over the three parts; the target column named `target`."""
    frames = [spark.createDataFrame([(v, (v or 0) % 2) for v in rows], f"x long, {target} long")
              for rows in (training, validation, testing)]
    return SimpleSparkDataset(training_data=frames[0], validation_data=frames[1], testing_data=frames[2],
                              feature_names=["x"], continuous_features=["x"], target_name=target)


@pytest.mark.parametrize(
    "mine, theirs, expected",
    [
        (([1, 2, 2, 3],), ([3, 2, 1, 2],), True),
        (([1, 2], [3], [None]), ([3, None], [], [2, 1]), True),   # any order, any parts, nulls alike
        (([1, 2, 2, 3],), ([1, 2, 3, 3],), False),                # copies of a value count
        (([1, 2, 3, 4],), ([1, 2, 3, 5],), False),
        (([1, 2, 3],), ([1, 2, 3, 3],), False),                   # other row counts
        (([1, 2, 3],), ([1, 2],), False),
    ],
)
def test_compare_feature(spark, mine, theirs, expected):
    a, b = dataset_of(spark, *mine), dataset_of(spark, *theirs)
    assert a.compare_feature(b, "x") is expected


@pytest.mark.parametrize("theirs, expected", [([5, 7, 2], True), ([2, 4, 7], False)])
def test_compare_feature_of_the_target_reads_the_other_target(spark, theirs, expected):
    # targets are x % 2: [1, 1, 0] against [1, 1, 0] or [0, 0, 1]
    a, b = dataset_of(spark, [1, 3, 4]), dataset_of(spark, theirs, target="label")
    assert a.compare_feature(b, "t") is expected


def test_compare_feature_with_other_counts_compares_no_column(spark):
    class Other:
        number_of_samples = 2

        def feature(self, name):
            raise AssertionError("no column is compared")
    assert dataset_of(spark, [1, 2, 3]).compare_feature(Other(), "x") is False


def test_compare_feature_of_a_missing_column_is_spark_error(spark):
    from pyspark.errors import AnalysisException
    a = dataset_of(spark, [1])
    with pytest.raises(AnalysisException):
        a.compare_feature(a, "nope")


# --- prediction caching -----------------------------------------------------------

def test_cache_predictions_fills_then_refills_one_cache(spark, source):
    # rows and columns of their own: filtering a part of the dataset would give others
    predictions = spark.createDataFrame([(1, 0, 1), (5, 1, 0), (9, 1, 1)], "x long, t long, score long")
    assert source.get_predictions_cache() is None
    assert source.cache_predictions(predictions, "score", "") is None
    cache = source.get_predictions_cache()
    assert type(cache) is SimpleSparkPredictionCache
    assert cache.get_data() is predictions
    assert (cache.get_target(), cache.get_predicted()) == ("t", "score")

    source.cache_predictions(predictions, "other", "x > 2")
    assert source.get_predictions_cache() is cache
    refilled = cache.get_data()
    assert refilled.columns == ["x", "t", "score"] and xs(refilled) == [5, 9]
    assert (cache.get_target(), cache.get_predicted()) == ("t", "other")


def test_cache_predictions_that_fail_change_nothing(source, parts):
    with pytest.raises(AttributeError):
        source.cache_predictions([], "p", "")
    assert source.get_predictions_cache() is None
    source.cache_predictions(parts[0], "p", "")
    cache = source.get_predictions_cache()
    with pytest.raises(AttributeError):
        source.cache_predictions(object(), "q", "")
    assert source.get_predictions_cache() is cache and cache.get_data() is parts[0] and cache.get_predicted() == "p"

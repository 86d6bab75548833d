"""build() of both builders: the random split, the test for data, and the dataset
constructed from the builder's own objects."""

from decimal import Decimal

import pytest
from pyspark.errors import PySparkException

import spark
from spark.datasets.builders import bias_dataset_builder as bdb
from spark.datasets.builders import simple_dataset_builder as sdb
from spark.datasets.builders.bias_dataset_builder import BiasSparkDatasetBuilder as Bias
from spark.datasets.builders.simple_dataset_builder import DatasetError, SimpleSparkDatasetBuilder as Simple

SIMPLE_KEYWORDS = ["training_data", "validation_data", "testing_data", "feature_names", "categorical_features",
                   "continuous_features", "id_features", "date_features", "target_name", "prediction_name",
                   "target_categorical", "name"]
BIAS_KEYWORDS = ["training_data", "validation_data", "testing_data", "feature_names", "categorical_features",
                 "continuous_features", "id_features", "date_features", "target_name", "prediction_name",
                 "target_categorical", "protected_name", "retain_protected_feature", "name"]
CLASSES = {Simple: (sdb, "SimpleSparkDataset", SIMPLE_KEYWORDS), Bias: (bdb, "BiasSparkDataset", BIAS_KEYWORDS)}


@pytest.fixture(scope="module")
def df(spark):
    frame = spark.range(200).selectExpr("id", "concat('g', id % 2) as g", "cast(id % 2 as int) as y").cache()
    frame.count()
    yield frame
    frame.unpersist()


@pytest.fixture
def recorded(monkeypatch):
    """Replaces the dataset classes the builders call with a recorder of the call."""
    calls = []

    class Recorder:
        def __init__(self, **kwargs):
            calls.append(kwargs)

    for module, name, _ in CLASSES.values():
        monkeypatch.setattr(module, name, Recorder)
    return calls


def configured(cls, df):
    b = cls().add_feature_names(["id", "g"]).add_target_name("y").add_categorical_features(["g"])
    if cls is Bias:
        b.add_protected_name("g")
    return b


def rows(frame):
    return sorted(frame.collect()) if frame is not None else None


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_build_hands_the_builders_own_objects_to_the_dataset(cls, df, recorded):
    b = configured(cls, df).add_feature_training_data(df).add_name("n")
    b.add_train_test_valid_splits((0.5, 0.5, 0.0))  # no frame to split: the parts stay
    assert b.build() is not None
    (kwargs,) = recorded
    keywords = CLASSES[cls][2]
    assert list(kwargs) == keywords
    attr = {"testing_data": "test_data"}
    for k in keywords:
        assert kwargs[k] is getattr(b, attr.get(k, k)), k
    assert kwargs["validation_data"] is None and kwargs["testing_data"] is None


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_build_splits_the_frame_with_the_seed(cls, df, recorded):
    given = df.limit(3)
    b = configured(cls, df).add_feature_data(df).add_feature_training_data(given)
    b.add_train_test_valid_splits((0.6, 0.2, 0.2), 5).build()
    expected = df.randomSplit([0.6, 0.2, 0.2], 5)
    parts = [b.training_data, b.validation_data, b.test_data]
    assert [rows(p) for p in parts] == [rows(p) for p in expected]
    assert [recorded[0][k] for k in ("training_data", "validation_data", "testing_data")] == parts
    b.build()  # each build splits again
    assert all(new is not old for new, old in zip([b.training_data, b.validation_data, b.test_data], parts))


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
@pytest.mark.parametrize("ratios, sizes", [
    ((1, 0, 0), [200, 0, 0]),
    ([0, 1, 0], [0, 200, 0]),
    ((True, False, False), [200, 0, 0]),
    ((Decimal(1), Decimal(0), Decimal(0)), [200, 0, 0]),
    ((Decimal("0.5"), Decimal("0.5"), 0), "randomSplit"),  # split as the floats 0.5, 0.5, 0.0
    ((3, 1, 0), None),  # normalised to floats when stored
])
def test_integer_ratios_split(cls, df, recorded, ratios, sizes):
    b = configured(cls, df).add_feature_data(df).add_train_test_valid_splits(ratios, 3)
    stored = b.splits
    b.build()
    assert b.splits is stored
    parts = [b.training_data, b.validation_data, b.test_data]
    if sizes == "randomSplit":
        assert stored is ratios and [rows(p) for p in parts] == [rows(p) for p in df.randomSplit([0.5, 0.5, 0.0], 3)]
    elif sizes:
        assert stored is ratios and [p.count() for p in parts] == sizes
    else:
        assert [rows(p) for p in parts] == [rows(p) for p in df.randomSplit([0.75, 0.25, 0.0], 3)]


def test_a_negative_integer_ratio_is_refused_by_pyspark_as_given(df, recorded):
    b = configured(Simple, df).add_feature_data(df).add_train_test_valid_splits((2, -1, 0))
    with pytest.raises(PySparkException) as caught:
        b.build()
    assert "-1" in str(caught.value) and "-1.0" not in str(caught.value)
    assert b.training_data is None


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
@pytest.mark.parametrize("ratios, message", [
    ((0.5, 0.5), "not enough values to unpack (expected 3, got 2)"),
    ((0.25, 0.25, 0.25, 0.25), "too many values to unpack (expected 3)"),
])
def test_a_split_into_other_than_three_parts(cls, df, recorded, ratios, message):
    b = configured(cls, df).add_feature_data(df).add_feature_training_data(df)
    b.add_train_test_valid_splits(ratios)
    with pytest.raises(ValueError) as caught:
        b.build()
    assert str(caught.value) == message
    assert (b.training_data, b.validation_data, b.test_data) == (df, None, None)
    assert recorded == []


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_build_refusals(cls, df, recorded):
    b = configured(cls, df)
    with pytest.raises(DatasetError) as caught:
        b.build()
    assert str(caught.value) == "No training, test or validation data provided."
    # ratios assigned directly: no seed to split with
    b = configured(cls, df).add_feature_data(df)
    b.splits = (0.5, 0.5, 0.0)
    with pytest.raises(AttributeError):
        b.build()
    b.splits = 5
    with pytest.raises(TypeError):
        b.build()
    assert recorded == []


@pytest.mark.parametrize("parts", [
    (True, None, None),
    (False, True, None),
    (None, None, True),
    (False, False, False),
    (None, None, None),
])
def test_the_test_for_data_stops_at_the_first_part_with_rows(df, recorded, jobs, parts):
    frames = [None if p is None else (df if p else df.limit(0)) for p in parts]
    b = configured(Simple, df).add_feature_training_data(frames[0]).add_feature_validation_data(frames[1])
    b.add_feature_test_data(frames[2])

    def counts_in_order():
        for f in frames:
            if f is not None and f.count() != 0:
                return

    def attempt():
        try:
            b.build()
            return True
        except DatasetError as e:
            assert str(e) == "No training, test or validation data provided."
            return False

    _, ceiling = jobs(counts_in_order)
    built, n = jobs(attempt)
    assert built is any(parts) and len(recorded) == int(built)
    assert n <= ceiling
    if parts == (None, None, None):
        assert n == 0


def test_build_constructs_real_datasets(df):
    b = configured(Simple, df).add_feature_data(df).add_train_test_valid_splits((0.6, 0.2, 0.2), 7)
    first, second = b.build(), b.build()
    assert type(first) is spark.SimpleSparkDataset and first is not second
    assert first.feature_names == ("id", "g") and first.target_name == "y"
    assert first.number_of_samples == 200

    bias = configured(Bias, df).add_feature_training_data(df).set_retain_protected_feature(1).build()
    assert type(bias) is spark.BiasSparkDataset and bias.protected_name == "g"
    with pytest.raises(ValueError) as caught:
        configured(Bias, df).add_feature_training_data(df).add_protected_name(None).build()
    assert str(caught.value) == "Protected name not provided"

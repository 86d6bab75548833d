"""The one-call entries `dataset` and `datasets` of both builders and `bias_params`:
their checks in order, the keywords they hand to the factories, the dataset-created
event, and the arguments the host's configuration fills."""

import pytest

import mirel.config
import mirel.db.events as events
from mirel.biasparams import BiasParams
from mirel.db.events import Events

import spark
from spark.datasets.builders.bias_dataset_builder import BiasSparkDatasetBuilder as Bias
from spark.datasets.builders.simple_dataset_builder import DatasetError, SimpleSparkDatasetBuilder as Simple

SAME = "The prediction column cannot be the same as the target/label column"
TARGET = "For a spark dataset the target should be in the same dataframe as the features"
TRAINING = "For a spark dataset the training target should be in the same dataframe as the features"
VALIDATION = "For a spark dataset the validation target should be in the same dataframe as the features"
TESTING = "For a spark dataset the testing target should be in the same dataframe as the features"
NO_PROTECTED = "No protected feature specified. You might want to use a SimpleDataset."


@pytest.fixture(scope="module")
def df(spark):
    frame = spark.range(300).selectExpr(
        "id", "concat('g', id % 2) as g", "id / 3.0d as x", "cast(id % 2 as int) as p",
        "cast((id + 1) % 2 as int) as y").cache()
    frame.count()
    yield frame
    frame.unpersist()


@pytest.fixture(autouse=True)
def host():
    events.clear_events()
    mirel.config.set_config({})
    yield
    events.set_event_error(None)
    events.clear_events()
    mirel.config.reset_config()


@pytest.fixture
def factories(monkeypatch):
    """Replaces the four factories with recorders that return a builder whose build
    returns a marker; returns the list of (factory, keywords) calls."""
    calls = []

    class Built:
        target_name = "y"

        def build(self):
            return self

    for cls in (Simple, Bias):
        for name in ("from_spark_dataframe", "from_split_spark_dataframes"):
            def record(klass, _name=f"{cls.__name__}.{name}", **kwargs):
                calls.append((_name, list(kwargs.items())))
                return Built()
            monkeypatch.setattr(cls, name, classmethod(record))
    return calls


ENTRY_REFUSALS = [
    (Simple.dataset, dict(features=1, prediction="y", label="y"), DatasetError, SAME),
    (Simple.dataset, dict(features=1, prediction="y", label="y", target=1), DatasetError, SAME),
    (Simple.dataset, dict(features=1, target=1), ValueError, TARGET),
    (Simple.dataset, dict(features=1, target=1, prediction="p"), ValueError, TARGET),
    (Simple.datasets, dict(training_target=1, prediction="y", label="y"), ValueError, TRAINING),
    (Simple.datasets, dict(validation_target=1, testing_target=1), ValueError, VALIDATION),
    (Simple.datasets, dict(testing_target=1, prediction="y", label="y"), ValueError, TESTING),
    (Simple.datasets, dict(prediction="y", label="y"), DatasetError, SAME),
    (Bias.dataset, dict(features=1, prediction="y", label="y"), DatasetError, SAME),
    (Bias.datasets, dict(prediction="y", label="y", bias_params=1), DatasetError, SAME),
]


@pytest.mark.parametrize("entry, kwargs, error, message", ENTRY_REFUSALS)
def test_entry_refusals_before_any_builder(factories, entry, kwargs, error, message):
    with pytest.raises(error) as caught:
        entry(**kwargs)
    assert type(caught.value) is error and str(caught.value) == message
    assert factories == [] and events.recorded_events() == []


@pytest.mark.parametrize("entry", [Simple.dataset, Bias.dataset, Simple.datasets, Bias.datasets])
def test_no_comparison_without_a_prediction(factories, entry, df):
    class Unequal:
        def __eq__(self, other):
            raise AssertionError("compared")

    frames = {"features": df} if entry.__name__ == "dataset" else {}
    entry(label=Unequal(), register_creation=False, **frames)
    assert len(factories) == 1


def test_entries_hand_the_factories_exactly_their_keywords(factories, df):
    # the frames are checked to be Spark frames: distinct frames of their own
    frames = ("features", "training_features", "validation_features", "testing_features")
    sentinels = {name: df.alias(name) if name in frames else object() for name in (
        "features", "label", "prediction", "cat_col", "cont_col", "id_col", "date_col", "train_valid_test_splits",
        "random_seed", "convert_date_cols", "datetime_format", "name", "training_features", "validation_features",
        "testing_features", "remove_protected_from_features")}
    s = sentinels
    params = BiasParams(protected="g")
    Simple.dataset(**{k: s[k] for k in ("features", "label", "prediction", "cat_col", "cont_col", "id_col",
                                          "date_col", "train_valid_test_splits", "random_seed",
                                          "convert_date_cols", "datetime_format", "name")}, register_creation=0)
    Simple.datasets(**{k: s[k] for k in ("training_features", "validation_features", "testing_features", "label",
                                           "prediction", "cat_col", "cont_col", "id_col", "date_col",
                                           "convert_date_cols", "datetime_format", "name")}, register_creation=0)
    Bias.dataset(**{k: s[k] for k in ("features", "label", "prediction", "cat_col", "cont_col",
                                        "train_valid_test_splits", "id_col", "date_col", "convert_date_cols",
                                        "datetime_format", "random_seed", "name")},
                 bias_params=params, remove_protected_from_features=s["remove_protected_from_features"],
                 register_creation=0)
    Bias.datasets(**{k: s[k] for k in ("training_features", "validation_features", "testing_features", "label",
                                         "prediction", "cat_col", "cont_col", "id_col", "date_col",
                                         "convert_date_cols", "datetime_format", "name")},
                  bias_params=params, remove_protected_from_features=0, register_creation=0)
    got = {name: kw for name, kw in factories}
    assert got["SimpleSparkDatasetBuilder.from_spark_dataframe"] == [
        ("spark_df", s["features"]), ("target_feature", s["label"]), ("prediction_feature", s["prediction"]),
        ("cat_features", s["cat_col"]), ("cont_features", s["cont_col"]), ("id_features", s["id_col"]),
        ("date_features", s["date_col"]), ("splits", s["train_valid_test_splits"]),
        ("random_seed", s["random_seed"]), ("convert_date_cols", s["convert_date_cols"]),
        ("datetime_format", s["datetime_format"]), ("dataset_name", s["name"])]
    assert got["SimpleSparkDatasetBuilder.from_split_spark_dataframes"] == [
        ("training", s["training_features"]), ("validation", s["validation_features"]),
        ("testing", s["testing_features"]), ("target_feature", s["label"]), ("prediction_feature", s["prediction"]),
        ("cat_features", s["cat_col"]), ("cont_features", s["cont_col"]), ("id_features", s["id_col"]),
        ("date_features", s["date_col"]), ("convert_date_cols", s["convert_date_cols"]),
        ("datetime_format", s["datetime_format"]), ("dataset_name", s["name"])]
    assert got["BiasSparkDatasetBuilder.from_spark_dataframe"] == [
        ("spark_df", s["features"]), ("splits", s["train_valid_test_splits"]), ("target_feature", s["label"]),
        ("predicted_feature", s["prediction"]), ("cat_features", s["cat_col"]), ("cont_features", s["cont_col"]),
        ("id_features", s["id_col"]), ("date_features", s["date_col"]), ("random_seed", s["random_seed"]),
        ("protected_feature", "g"), ("retain_protected_feature", False),
        ("convert_date_cols", s["convert_date_cols"]), ("datetime_format", s["datetime_format"]),
        ("dataset_name", s["name"])]
    assert got["BiasSparkDatasetBuilder.from_split_spark_dataframes"] == [
        ("training", s["training_features"]), ("validation", s["validation_features"]),
        ("testing", s["testing_features"]), ("target_feature", s["label"]), ("predicted_feature", s["prediction"]),
        ("cat_features", s["cat_col"]), ("cont_features", s["cont_col"]), ("id_features", s["id_col"]),
        ("date_features", s["date_col"]), ("protected_feature", "g"), ("retain_protected_feature", True),
        ("convert_date_cols", s["convert_date_cols"]), ("datetime_format", s["datetime_format"]),
        ("dataset_name", s["name"])]
    assert events.recorded_events() == []


@pytest.mark.parametrize("register, sent", [(True, True), (1, True), ("yes", True), (False, False), (0, False),
                                            ("", False), (None, False)])
def test_the_dataset_created_event(factories, df, register, sent):
    result = Simple.dataset(features=df, register_creation=register)
    assert events.recorded_events() == ([(Events.DATASET_CREATED, result)] if sent else [])


def test_a_failing_event_reaches_the_caller(factories):
    events.set_event_error(RuntimeError("host down"))
    with pytest.raises(RuntimeError, match="^host down$"):
        Bias.datasets(bias_params=BiasParams(protected="g"))
    assert len(events.recorded_events()) == 1


# --- real datasets ---------------------------------------------------------------------


def test_dataset_with_the_defaults(df):
    ds = Simple.dataset(features=df, id_col=["id"])
    assert type(ds) is spark.SimpleSparkDataset
    assert events.recorded_events() == [(Events.DATASET_CREATED, ds)]
    training, validation, testing = df.randomSplit([0.8, 0.2, 0.0], 2)
    assert sorted(ds._training_data.collect()) == sorted(training.collect())
    assert sorted(ds._validation_data.collect()) == sorted(validation.collect())
    assert ds.number_of_testing_samples == 0
    assert ds.target_name == "y" and ds.target_categorical is False  # 2 values in 300 rows: not few enough
    assert ds.feature_names == ("g", "x", "p") and ds.id_feature_names == ("id",)


def test_prediction_column_stays_a_feature(df):
    ds = Simple.dataset(features=df, label="y", prediction="p", cat_col=["g", "y"], name="with p")
    assert ds.prediction_name == "p" and ds.name == "with p" and ds.target_categorical is True
    assert "p" in ds._feature_names and "p" not in ds.all_feature_names
    parts = df.randomSplit([0.6, 0.2, 0.2], 1)
    ds = Simple.datasets(training_features=parts[0], validation_features=parts[1], testing_features=parts[2],
                         label="y", prediction="p", register_creation=False)
    assert ds.prediction_name == "p" and "p" in ds.continuous_features
    assert len(events.recorded_events()) == 1  # only the first dataset was reported


def test_datasets_with_only_a_training_frame(df):
    ds = Simple.datasets(training_features=df, cat_col=["y"])
    assert ds._training_data is df
    assert ds._validation_data.schema == df.schema and ds.number_of_validation_samples == 0
    assert ds.number_of_testing_samples == 0


@pytest.mark.parametrize("entry, frames", [
    (Simple.dataset, "one"), (Simple.datasets, "split"), (Bias.dataset, "one"), (Bias.datasets, "split"),
])
def test_the_prediction_cannot_be_the_resolved_target(df, entry, frames):
    # no label: the last column, here the prediction, would be the target
    last_is_p = df.select("id", "g", "x", "y", "p")
    args = {"features": last_is_p} if frames == "one" else {"training_features": last_is_p}
    if entry.__self__ is Bias:
        args["bias_params"] = BiasParams(protected="g")
    with pytest.raises(DatasetError) as caught:
        entry(prediction="p", **args)
    assert str(caught.value) == SAME
    assert events.recorded_events() == []
    entry(prediction="y", **args)  # the target resolved to p differs from the prediction
    assert len(events.recorded_events()) == 1


def test_bias_entries_build_bias_datasets(df):
    ds = Bias.dataset(features=df, bias_params=BiasParams(protected="g"), id_col=["id"])
    assert type(ds) is spark.BiasSparkDataset and ds.protected_name == "g"
    assert ds._retain_protected_feature is False and "g" not in ds.feature_names
    ds = Bias.datasets(training_features=df, bias_params=BiasParams(protected="g"),
                       remove_protected_from_features=False, cat_col=["g", "y"], id_col=["id"])
    assert ds._retain_protected_feature is True and "g" in ds.feature_names
    assert len(events.recorded_events()) == 2 and events.recorded_events()[-1] == (Events.DATASET_CREATED, ds)
    with pytest.raises(DatasetError) as caught:
        Bias.dataset(features=df)
    assert str(caught.value) == NO_PROTECTED


def test_subclasses_run_the_named_builders_factories(df):
    class MySimple(Simple):
        pass

    class MyBias(Bias):
        pass

    assert type(MySimple.dataset(features=df, cat_col=["y"])) is spark.SimpleSparkDataset
    assert type(MyBias.datasets(training_features=df, cat_col=["y"],
                                bias_params=BiasParams(protected="g"))) is spark.BiasSparkDataset


# --- configuration ---------------------------------------------------------------------


def test_entries_take_missing_arguments_from_the_configuration(df):
    mirel.config.set_config({"features": df, "label": "y", "cat_col": ["g", "y"], "name": "top level",
                             "dataset": {"training_features": df, "label": "p", "cat_col": ["p"], "name": "section",
                                         "bias_params": BiasParams(protected="g"), "privileged": "g0"}})
    ds = Simple.dataset()
    assert (ds.name, ds.target_name, ds.target_categorical) == ("top level", "y", True)
    ds = Simple.dataset(name="given", label="x", cat_col=["g"])  # given arguments win
    assert (ds.name, ds.target_name, ds.target_categorical) == ("given", "x", False)
    ds = Simple.datasets()
    assert (ds.name, ds.target_name, ds.categorical_features) == ("section", "p", ())
    ds = Bias.datasets()
    assert type(ds) is spark.BiasSparkDataset and ds.protected_name == "g"
    # the top level holds no bias_params: the bias dataset entry has no protected feature
    with pytest.raises(DatasetError) as caught:
        Bias.dataset()
    assert str(caught.value) == NO_PROTECTED
    assert Bias.bias_params() is mirel.config.get_config()["dataset"]["bias_params"]


@pytest.mark.parametrize("kwargs, expected", [
    ({}, BiasParams()),
    (dict(protected="g", privileged="a", unprivileged="b", positive_outcome_label=1, negative_outcome_label=0),
     BiasParams(protected="g", privileged="a", unprivileged="b", positive_outcome_label=1, negative_outcome_label=0)),
])
def test_bias_params(kwargs, expected):
    params = Bias.bias_params(**kwargs)
    assert type(params) is BiasParams and params == expected
    given = object()  # returned as it is, whatever it is, the rest ignored
    assert Bias.bias_params(given, protected="h") is given


def test_bias_params_from_the_configuration_section():
    mirel.config.set_config({"protected": "top", "dataset": {"protected": "g", "privileged": "g0"}})
    assert Bias.bias_params() == BiasParams(protected="g", privileged="g0")
    assert Bias.bias_params(protected="h") == BiasParams(protected="h", privileged="g0")

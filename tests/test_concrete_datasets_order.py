"""Both concrete datasets read their operands in the order the expressions give: this
dataset before the other one, a method before its arguments, the frame before the
names that go with it."""

import pytest

from spark.datasets.bias_spark_dataset import BiasSparkDataset
from spark.datasets.simple_spark_dataset import SimpleSparkDataset

SCHEMA = "x long, g string, p long, t long"
ROWS = [(1, "a", 1, 1), (2, "b", 0, 0), (3, "a", 1, 0)]
CLASSES = pytest.mark.parametrize("cls", [SimpleSparkDataset, BiasSparkDataset], ids=["simple", "bias"])
LOGGED = ["number_of_samples", "feature", "target", "protected", "name", "target_name", "protected_name",
          "prediction_name", "all_feature_names"]


def recording(cls, log, tag):
    """A subclass of `cls` that logs (tag, member) for every read of the LOGGED members."""
    def logged(member):
        base = getattr(cls, member)
        if isinstance(base, property):
            return property(lambda self: (log.append((tag, member)), base.fget(self))[1])
        return lambda self, *args: (log.append((tag, member)), base(self, *args))[1]
    return type(f"Recording{cls.__name__}", (cls,), {m: logged(m) for m in LOGGED if hasattr(cls, m)})


@pytest.fixture
def log():
    return []


@pytest.fixture
def make(spark, log):
    frame = spark.createDataFrame(ROWS, SCHEMA)

    def make(cls, tag="self"):
        extra = dict(protected_name="g") if cls is BiasSparkDataset else {}
        ds = recording(cls, log, tag)(training_data=frame, feature_names=["x", "g", "p"],
                                      categorical_features=["g", "p"], continuous_features=["x"],
                                      target_name="t", prediction_name="p", name="src", **extra)
        log.clear()
        return ds
    return make


def reads(log, *members):
    return [entry for entry in log if entry[1] in members]


@CLASSES
@pytest.mark.parametrize("afeature", ["x", "t", "g"])
def test_compare_feature_reads_this_dataset_first(make, log, cls, afeature):
    mine, theirs = make(cls), make(cls, "other")
    assert mine.compare_feature(theirs, afeature) is True
    column = {"x": "feature", "t": "target", "g": "protected" if cls is BiasSparkDataset else "feature"}[afeature]
    assert reads(log, "number_of_samples", "feature", "target", "protected") == [
        ("self", "number_of_samples"), ("other", "number_of_samples"), ("self", column), ("other", column)]


@CLASSES
def test_filter_reads_the_features_first_and_formats_the_name_before_the_condition(make, log, cls):
    class Condition(str):
        def __format__(self, spec):
            log.append(("condition", "format"))
            return str.__format__(self, spec)

    filtered = make(cls).filter(Condition("x > 1"))
    assert reads(log, "name", "format") == [("self", "name"), ("condition", "format")]
    assert reads(log, "all_feature_names", "protected_name")[0] == ("self", "all_feature_names")
    assert filtered.name == "src|x > 1"


@CLASSES
def test_cache_predictions_reads_the_names_after_the_frame(make, log, cls):
    from pyspark.errors import AnalysisException
    ds = make(cls)
    predictions = ds._training_data
    with pytest.raises(AnalysisException):
        ds.cache_predictions(predictions, "p", "nope > 1")
    assert log == [] and ds.get_predictions_cache() is None
    for _ in range(2):  # the fill, then the refill
        ds.cache_predictions(predictions, "p", "x > 1")
        names = ["target_name", "protected_name"] if cls is BiasSparkDataset else ["target_name"]
        assert reads(log, *LOGGED) == [("self", n) for n in names]
        log.clear()


@CLASSES
def test_metric_parameters_read_the_names_after_the_frame(make, log, cls):
    make(cls).get_metric_calculation_params()
    # the column list (target, protected, prediction), then the names of the result in order
    names = ["target_name", "protected_name", "prediction_name", "prediction_name", "target_name", "protected_name"]
    if cls is SimpleSparkDataset:
        names = [n for n in names if n != "protected_name"]
    assert reads(log, "target_name", "protected_name", "prediction_name") == [("self", n) for n in names]

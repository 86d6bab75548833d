"""What spark.datasets.base_spark_dataset looks like to Python: its globals, the
class object and every member of the class in body order (kind, defaults,
annotations, docstrings, memo caches). No Spark session is needed."""

import functools
import inspect
import math
import numbers
import typing
import uuid
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple

import pandas as pd
import pyspark.sql
import pyspark.sql.dataframe
import pyspark.sql.functions as F
import pyspark.sql.types as T
import pytest
from pyspark.sql.dataframe import DataFrame

import mirel.dataprofile
import mirel.datasets
import mirel.utils
from mirel.dataprofile import DataProfile, FeatureDataProfile, FeatureType
from mirel.datasets import DataBackend, DatasetSegment

import spark.datasets.base_spark_dataset as base
import spark.utils

C = base.BaseSparkDatasetMixin
MODULE = "spark.datasets.base_spark_dataset"


def public_names(module):
    return [k for k in vars(module) if not (k.startswith("__") and k.endswith("__"))]


def test_module_docstring_and_globals_in_binding_order():
    assert base.__doc__ == "Define Abstract Dataset class"
    assert public_names(base) == [
        "math", "uuid", "lru_cache", "Number",
        "Any", "Dict", "Iterable", "List", "Optional", "Sequence", "Tuple",
        "pd", "F", "DataProfile", "FeatureDataProfile", "FeatureType",
        "AbstractDataset", "DataBackend", "DatasetSegment", "ensure_mutual_exclusion",
        "SparkSession", "DataFrame", "col", "format_string", "lit",
        "spark_count", "spark_max", "spark_min", "spark_mean", "spark_std",
        "ByteType", "DecimalType", "DoubleType", "FloatType", "IntegerType", "LongType",
        "ShortType", "StringType", "StructType", "computeNumericHistogram",
        "BaseSparkDatasetMixin",
    ]


@pytest.mark.parametrize(
    "name, expected",
    [
        ("math", math), ("uuid", uuid), ("lru_cache", functools.lru_cache), ("Number", numbers.Number),
        ("Any", typing.Any), ("Iterable", typing.Iterable), ("Tuple", typing.Tuple),
        ("pd", pd), ("F", F),
        ("DataProfile", DataProfile), ("FeatureType", FeatureType),
        ("AbstractDataset", mirel.datasets.AbstractDataset), ("DatasetSegment", DatasetSegment),
        ("ensure_mutual_exclusion", mirel.utils.ensure_mutual_exclusion),
        ("SparkSession", pyspark.sql.SparkSession), ("DataFrame", pyspark.sql.dataframe.DataFrame),
        ("col", F.col), ("format_string", F.format_string), ("lit", F.lit),
        ("spark_count", F.count), ("spark_max", F.max), ("spark_min", F.min),
        ("spark_mean", F.mean), ("spark_std", F.stddev),
        ("ByteType", T.ByteType), ("DecimalType", T.DecimalType), ("StringType", T.StringType),
        ("StructType", T.StructType),
        ("computeNumericHistogram", spark.utils.computeNumericHistogram),
    ],
)
def test_globals_are_the_imported_objects(name, expected):
    assert getattr(base, name) is expected


def test_class_object():
    assert C.__bases__ == (object,)
    assert C.__mro__ == (C, object)
    assert type(C) is type
    assert C.__module__ == MODULE
    assert C.__name__ == C.__qualname__ == "BaseSparkDatasetMixin"
    assert C.__doc__ == "\n    Spark Dataset Mixin\n    "
    assert C.spark_numeric_types == ["byte", "short", "integer", "long", "float", "double", "decimal"]
    for dunder in ("__eq__", "__hash__", "__slots__", "__annotations__"):
        assert dunder not in vars(C)


# --- members -------------------------------------------------------------------

NO = inspect.Signature.empty
SEGMENT = [("name", str), ("dataset_segment", DatasetSegment), ("mask", str)]
SEGMENT_DEFAULTS = (DatasetSegment.ALL, "")

DOC_CATEGORICAL = (
    "Return the names of the categorical features stored in the dataset\n\n        Returns:\n"
    "            Tuple[str, ...]: A list containing the names of all categorical features\n"
    "            in the dataset\n        "
)
DOC_CONTINUOUS = (
    "Returns the names of the continuous features stored in the dataset\n\n        Returns:\n"
    "            Tuple[str, ...]: A list containing the names of all continuous\n"
    "            features in the dataset\n        "
)


def feature_doc(first, returns):
    return "\n".join([
        first, "", "        Args:", "            name (str): The name of the feature.", "",
        "        Returns:", "            " + returns, "        ",
    ])


def prop(ret, doc=None):
    return ("property", [], ret, None, doc)


def memo_prop(ret):
    return ("memo_property", [], ret, None, None)


def method(params, ret=NO, defaults=None, doc=None, kind="method"):
    return (kind, params, ret, defaults, doc)


VIEWS = [
    "all_features", "features", "id_features", "date_features",
    "features_training", "id_features_training", "date_features_training", "target_training",
    "features_validation", "id_features_validation", "date_features_validation", "target_validation",
    "features_testing", "id_features_testing", "date_features_testing", "target_testing",
    "target", "prediction", "prediction_training", "prediction_validation", "prediction_testing",
]

MEMBERS = [
    ("__init__", method(
        [("training_data", Optional[DataFrame]), ("validation_data", Optional[DataFrame]),
         ("testing_data", Optional[DataFrame]), ("feature_names", Optional[Sequence[str]]),
         ("categorical_features", Optional[Sequence[str]]), ("continuous_features", Optional[Sequence[str]]),
         ("date_features", Optional[Sequence[str]]), ("id_features", Optional[Sequence[str]]),
         ("history", Optional[List[Tuple[str, str, dict]]]), ("target_name", Optional[str]),
         ("prediction_name", Optional[str]), ("name", Optional[str]),
         ("target_categorical", bool), ("predictions_categorical", bool)],
        defaults=(None,) * 12 + (True, True))),
    ("data_backend", prop(DataBackend)),
    ("overall_checksum", prop(str)),
    ("checksum", prop(Dict[str, str])),
    ("history", prop(List[Tuple[str, str, dict]])),
    ("id", prop(str)),
    ("name", prop(str)),
    ("number_of_features", prop(int)),
    ("number_of_id_features", prop(int)),
    ("number_of_date_features", prop(int)),
    ("number_of_samples", memo_prop(int)),
    ("number_of_training_samples", memo_prop(int)),
    ("number_of_validation_samples", memo_prop(int)),
    ("number_of_testing_samples", memo_prop(int)),
    *[(v, prop(DataFrame)) for v in VIEWS],
    ("prediction_name", prop(Optional[str])),
    ("prediction_categorical", prop(bool)),
    ("has_predictions", prop(bool)),
    ("categorical_features", ("setter_property", [], Tuple[str, ...], None, DOC_CATEGORICAL)),
    ("continuous_features", ("setter_property", [], Tuple[str, ...], None, DOC_CONTINUOUS)),
    ("all_feature_names", prop(Tuple[str, ...],
                               "Return the names of the features stored in the dataset\n\n        Returns:\n"
                               "            Tuple[str, ...]: A list containing the names of all features in the"
                               " dataset\n        ")),
    ("feature_names", prop(Tuple[str, ...],
                           "Return the names of the features stored in the dataset excluding the\n"
                           "        id and date features\n\n        Returns:\n"
                           "            Tuple[str, ...]: A list containing the names of all features in the dataset\n"
                           "            excluding the id and date features\n        ")),
    ("id_feature_names", prop(Tuple[str, ...],
                              "Return the names of the features that store ids\n\n        Returns:\n"
                              "            Tuple[str, ...]: A tuple containing the names of the date features\n"
                              "        ")),
    ("date_feature_names", prop(Tuple[str, ...],
                                "Return the names of the features that store dates\n\n        Returns:\n"
                                "            Tuple[str, ...]: A list containing the names of the date features\n"
                                "        ")),
    ("target_categorical", prop(bool)),
    ("target_name", prop(str)),
    ("feature", method([("name", str), ("mask", str)], DataFrame, ("",), feature_doc(
        "Returns all data in the dataset for the specified feature.",
        "Column: The data for the specified feature"))),
    ("feature_training", method([("name", str), ("mask", str)], DataFrame, ("",), feature_doc(
        "Returns training data for the specified feature.",
        "Any The training data for the specified feature"))),
    ("feature_validation", method([("name", str), ("mask", str)], DataFrame, ("",), feature_doc(
        "Returns validation data for the specified feature.",
        "Any: The validation data for the specified feature"))),
    ("feature_testing", method([("name", str), ("mask", str)], DataFrame, ("",), feature_doc(
        "Returns testing data for the specified feature.",
        "Any The testing data for the specified feature"))),
    ("is_target_categorical", method([], bool)),
    ("is_numerical", method([("afeature", str)], bool)),
    ("is_categorical_feature", method([("afeature", str)], bool)),
    ("is_continuous_feature", method([("afeature", str)], bool)),
    ("is_target_continuous", method([], bool)),
    ("is_id_feature", method([("afeature", str)], bool)),
    ("is_date_feature", method([("afeature", str)], bool)),
    ("get_restricted_features", method([], Tuple[str, ...])),
    ("to_dataframe", method([], pd.DataFrame, doc="Return this dataset as a Pandas Dataframe instance")),
    ("get_feature_profile", method(
        [("feature", str), ("feature_vals", DataFrame), ("atype", FeatureType)], FeatureDataProfile,
        doc="Generate a feature profile for a single feature")),
    ("generate_data_profile", method([("group_by", Optional[str])], DataProfile, (None,),
                                     doc="Create a data profile record")),
    ("histogram", method([("feature_name", str), ("bins", int)], defaults=(15,))),
    ("get_segment_data", method(SEGMENT, DataFrame, SEGMENT_DEFAULTS, kind="memo_method")),
    ("filter_count", method([("condition", str), ("dataset_segment", DatasetSegment)], int,
                            (DatasetSegment.ALL,), kind="memo_method")),
    ("feature_min", method(SEGMENT, defaults=SEGMENT_DEFAULTS)),
    ("feature_max", method(SEGMENT, Any, SEGMENT_DEFAULTS)),
    ("feature_combined_std", method([("other_dataset", "AbstractDataset[DataFrame, DataFrame]"), *SEGMENT],
                                    float, SEGMENT_DEFAULTS)),
    ("get_feature_categories", method(SEGMENT, Tuple[Any, ...], SEGMENT_DEFAULTS)),
    ("all_identical", method(SEGMENT, bool, SEGMENT_DEFAULTS)),
    ("median", method(SEGMENT, numbers.Number, SEGMENT_DEFAULTS)),
    ("mean", method(SEGMENT, numbers.Number, SEGMENT_DEFAULTS)),
    ("quantiles", method([("name", str), ("quantile_vals", List[float]), ("dataset_segment", DatasetSegment),
                          ("mask", str)], List[numbers.Number], SEGMENT_DEFAULTS)),
    ("check_column_ordering_violations", method(
        [("gt_feature", str), ("lt_feature", str), ("ids", Optional[Tuple[str, ...]])], Iterable, (None,))),
    ("check_duplicate_row_violations", method(
        [("duplicate_features_subset", Optional[Tuple[str, ...]]), ("ids", Optional[Tuple[str, ...]])],
        Iterable, (None, None))),
    ("check_missing_ids", method([("id_feature", str), ("primary_ids", Optional[List[str]])], Iterable, (None,))),
    ("get_metric_calculation_params", method([("condition", str)], Tuple, ("",))),
]


def test_namespace_in_body_order():
    names = [k for k in vars(C) if k not in ("__module__", "__doc__", "__dict__", "__weakref__", "__qualname__")]
    assert names == ["spark_numeric_types"] + [name for name, _ in MEMBERS]


def check_function(f, name, params, ret, defaults, doc):
    assert f.__name__ == name
    assert f.__qualname__ == "BaseSparkDatasetMixin." + name
    assert f.__module__ == MODULE
    assert f.__doc__ == doc
    assert f.__defaults__ == defaults
    assert f.__kwdefaults__ is None
    expected = list(params) + ([] if ret is NO else [("return", ret)])
    assert list(f.__annotations__.items()) == expected
    sig = inspect.signature(f)
    assert list(sig.parameters) == ["self"] + [p for p, _ in params]
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in sig.parameters.values())


@pytest.mark.parametrize("name, spec", MEMBERS, ids=[m[0] for m in MEMBERS])
def test_member_surface(name, spec):
    kind, params, ret, defaults, doc = spec
    member = vars(C)[name]
    if kind == "method":
        check_function(member, name, params, ret, defaults, doc)
    elif kind == "memo_method":
        assert isinstance(member, functools._lru_cache_wrapper)
        assert member.cache_parameters() == {"maxsize": 128, "typed": False}
        check_function(member.__wrapped__, name, params, ret, defaults, doc)
        # the wrapper carries what update_wrapper copies
        assert member.__qualname__ == "BaseSparkDatasetMixin." + name and member.__doc__ is None
    else:
        assert type(member) is property
        assert member.fdel is None
        assert member.__doc__ == doc
        getter = member.fget
        if kind == "memo_property":
            assert isinstance(getter, functools._lru_cache_wrapper)
            assert getter.cache_parameters() == {"maxsize": 128, "typed": False}
            getter = getter.__wrapped__
        check_function(getter, name, [], ret, None, doc)
        if kind == "setter_property":
            check_function(member.fset, name, [("value", Sequence[str])], NO, None, None)
        else:
            assert member.fset is None


def test_memo_caches_are_separate():
    caches = [vars(C)[n].fget for n in ("number_of_samples", "number_of_training_samples",
                                         "number_of_validation_samples", "number_of_testing_samples")]
    caches += [C.get_segment_data, C.filter_count]
    assert len({id(c) for c in caches}) == 6


def test_defaults_are_the_objects_of_class_creation():
    assert C.get_segment_data.__wrapped__.__defaults__[0] is DatasetSegment.ALL
    assert C.quantiles.__defaults__[0] is DatasetSegment.ALL


PLACEHOLDERS = [
    ("get_feature_profile", ("a", None, None)), ("generate_data_profile", ()), ("histogram", ("a",)),
    ("feature_min", ("a",)),
    ("feature_max", ("a",)), ("feature_combined_std", (None, "a")), ("get_feature_categories", ("a",)),
    ("all_identical", ("a",)), ("median", ("a",)), ("mean", ("a",)), ("quantiles", ("a", [0.5])),
    ("check_column_ordering_violations", ("a", "b")), ("check_duplicate_row_violations", ()),
    ("check_missing_ids", ("a",)),
]


@pytest.mark.parametrize("name, args", PLACEHOLDERS, ids=[p[0] for p in PLACEHOLDERS])
def test_analytics_are_placeholders(name, args):
    inst = object.__new__(C)
    with pytest.raises(NotImplementedError) as err:
        getattr(inst, name)(*args)
    assert str(err.value) == f"{MODULE}.BaseSparkDatasetMixin.{name} is not built yet"


def test_memoised_method_stores_no_exception():
    inst = object.__new__(C)  # no state: every call fails
    before = C.get_segment_data.cache_info()
    for call in (lambda: inst.get_segment_data("a"), lambda: inst.get_segment_data("a", DatasetSegment.ALL),
                 lambda: inst.get_segment_data(name="a")):
        for _ in range(2):
            with pytest.raises(AttributeError):
                call()
    after = C.get_segment_data.cache_info()
    assert after.misses - before.misses == 6 and after.hits == before.hits
    assert after.currsize == before.currsize


def test_memoised_method_binds_to_the_instance():
    inst = object.__new__(C)
    bound = inst.get_segment_data
    assert bound.__self__ is inst and bound.__func__ is C.get_segment_data


def test_unhashable_argument_fails_in_the_cache():
    inst = object.__new__(C)
    with pytest.raises(TypeError, match="unhashable"):
        inst.get_segment_data(["a"])

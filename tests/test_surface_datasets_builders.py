"""What the dataset and builder modules look like to Python: namespaces, classes, members.

Every member is compared with a reference function that the interpreter compiles from the
same parameter list in the module's own namespace. No Spark session is needed.
"""

import functools
import importlib
import inspect
import pickle
import subprocess
import sys
import textwrap
import typing

import pytest

import mirel.config
import mirel.datasets
import spark
from spark.datasets import bias_spark_dataset as bsd
from spark.datasets import simple_spark_dataset as ssd
from spark.datasets.builders import bias_dataset_builder as bdb
from spark.datasets.builders import simple_dataset_builder as sdb

NATIVE = type(spark.utils.hash_df)

# Imports of each module, in statement order: (source module, name, bound as).
IMPORTS = {
    ssd: [
        ("typing", "List", "List"),
        ("typing", "Optional", "Optional"),
        ("typing", "Sequence", "Sequence"),
        ("typing", "Tuple", "Tuple"),
        ("typing", "Union", "Union"),
        ("mirel.datasets", "AbstractDataset", "AbstractDataset"),
        ("mirel.datasets", "DatasetSegment", "DatasetSegment"),
        ("mirel.datasets", "PredictionCache", "PredictionCache"),
        ("mirel.datasets", "SimpleDataset", "SimpleDataset"),
        ("pyspark.sql.dataframe", "DataFrame", "DataFrame"),
        ("spark.utils", "hash_df", "hash_df"),
        ("spark.datasets.base_spark_dataset", "BaseSparkDatasetMixin", "BaseSparkDatasetMixin"),
    ],
    bsd: [
        ("functools", "lru_cache", "lru_cache"),
        ("typing", "Any", "Any"),
        ("typing", "List", "List"),
        ("typing", "Optional", "Optional"),
        ("typing", "Sequence", "Sequence"),
        ("typing", "Tuple", "Tuple"),
        ("typing", "Union", "Union"),
        ("mirel.datasets", "AbstractDataset", "AbstractDataset"),
        ("mirel.datasets", "BiasDataset", "BiasDataset"),
        ("mirel.datasets", "DatasetSegment", "DatasetSegment"),
        ("mirel.datasets", "PredictionCache", "PredictionCache"),
        ("pyspark.sql.dataframe", "DataFrame", "DataFrame"),
        ("spark.utils", "hash_df", "hash_df"),
        ("spark.datasets.base_spark_dataset", "BaseSparkDatasetMixin", "BaseSparkDatasetMixin"),
    ],
    sdb: [
        ("collections", "OrderedDict", "OrderedDict"),
        ("typing", "List", "List"),
        ("typing", "Optional", "Optional"),
        ("typing", "Tuple", "Tuple"),
        ("typing", "TypeVar", "TypeVar"),
        ("pyspark.sql", "DataFrame", "SparkDataFrame"),
        ("pyspark.sql", "SparkSession", "SparkSession"),
        ("pyspark.sql.functions", "to_timestamp", "spark_to_timestamp"),
        ("mirel.config", "use_config_for_missing_args", "use_config_for_missing_args"),
        ("mirel.config", "use_config_section_for_missing_args", "use_config_section_for_missing_args"),
        ("mirel.db.events", "Events", "Events"),
        ("mirel.db.events", "handle_event", "handle_event"),
        ("mirel.datasets", "SimpleDataset", "SimpleDataset"),
        ("mirel.utils", "ensure_mutual_exclusion", "ensure_mutual_exclusion"),
        ("spark.utils", "guess_cont_cat_col", "spark_guess_cont_cat_col"),
        ("spark.datasets", "SimpleSparkDataset", "SimpleSparkDataset"),
    ],
    bdb: [
        ("typing", "List", "List"),
        ("typing", "Optional", "Optional"),
        ("typing", "Tuple", "Tuple"),
        ("mirel.biasparams", "BiasParams", "BiasParams"),
        ("mirel.db.events", "Events", "Events"),
        ("mirel.db.events", "handle_event", "handle_event"),
        ("mirel.config", "use_config_for_missing_args", "use_config_for_missing_args"),
        ("mirel.config", "use_config_section_for_missing_args", "use_config_section_for_missing_args"),
        ("pyspark.sql", "DataFrame", "SparkDataFrame"),
        ("spark.datasets", "BiasSparkDataset", "BiasSparkDataset"),
        ("spark.datasets.builders.simple_dataset_builder", "DatasetError", "DatasetError"),
        ("spark.datasets.builders.simple_dataset_builder", "SimpleSparkDatasetBuilder",
         "SimpleSparkDatasetBuilder"),
    ],
}

# Names each module binds after its imports, in order.
DEFINED = {
    ssd: ["SimpleSparkPredictionCache", "SimpleSparkDataset"],
    bsd: ["_filtered_frames", "BiasSparkPredictionCache", "BiasSparkDataset"],
    sdb: ["SimpleSparkDatasetBuilderType", "DatasetError", "SimpleSparkDatasetBuilder"],
    bdb: ["BiasSparkDatasetBuilder"],
}

MODULES = list(IMPORTS)


@pytest.mark.parametrize("module", MODULES, ids=lambda m: m.__name__)
def test_module_namespace_in_body_order(module):
    names = [n for n in vars(module) if not n.startswith("__")]
    assert names == [bound for _, _, bound in IMPORTS[module]] + DEFINED[module]
    assert module.__doc__ is None
    assert "__all__" not in vars(module)


@pytest.mark.parametrize("module", MODULES, ids=lambda m: m.__name__)
def test_imported_names_are_the_source_objects(module):
    for source, name, bound in IMPORTS[module]:
        assert vars(module)[bound] is getattr(importlib.import_module(source), name), bound


def test_dataset_classes_are_the_package_exports():
    assert sdb.SimpleSparkDataset is ssd.SimpleSparkDataset is spark.datasets.SimpleSparkDataset
    assert bdb.BiasSparkDataset is bsd.BiasSparkDataset is spark.datasets.BiasSparkDataset
    assert bdb.DatasetError is sdb.DatasetError
    assert bdb.SimpleSparkDatasetBuilder is sdb.SimpleSparkDatasetBuilder


# ---------------------------------------------------------------------------
# Classes

@pytest.mark.parametrize(
    "cls, mro, orig_bases",
    [
        (ssd.SimpleSparkDataset,
         ["SimpleSparkDataset", "BaseSparkDatasetMixin", "SimpleDataset", "AbstractDataset", "Generic", "object"],
         lambda: (ssd.BaseSparkDatasetMixin, mirel.datasets.SimpleDataset[ssd.DataFrame, ssd.DataFrame])),
        (bsd.BiasSparkDataset,
         ["BiasSparkDataset", "BaseSparkDatasetMixin", "BiasDataset", "SimpleDataset", "AbstractDataset",
          "Generic", "object"],
         lambda: (bsd.BaseSparkDatasetMixin, mirel.datasets.BiasDataset[bsd.DataFrame, bsd.DataFrame])),
        (ssd.SimpleSparkPredictionCache, ["SimpleSparkPredictionCache", "PredictionCache", "Generic", "object"],
         lambda: (mirel.datasets.PredictionCache[ssd.DataFrame, ssd.DataFrame],)),
        (bsd.BiasSparkPredictionCache, ["BiasSparkPredictionCache", "PredictionCache", "Generic", "object"],
         lambda: (mirel.datasets.PredictionCache[bsd.DataFrame, bsd.DataFrame],)),
        (sdb.SimpleSparkDatasetBuilder, ["SimpleSparkDatasetBuilder", "object"], None),
        (bdb.BiasSparkDatasetBuilder, ["BiasSparkDatasetBuilder", "SimpleSparkDatasetBuilder", "object"], None),
        (sdb.DatasetError, ["DatasetError", "Exception", "BaseException", "object"], None),
    ],
    ids=lambda v: v.__name__ if isinstance(v, type) else "",
)
def test_class_bases(cls, mro, orig_bases):
    assert [c.__name__ for c in cls.__mro__] == mro
    assert type(cls) is type
    if orig_bases is None:
        assert "__orig_bases__" not in vars(cls)
    else:
        assert vars(cls)["__orig_bases__"] == orig_bases()
        # the generic base was subscripted with pyspark's DataFrame twice
        assert typing.get_args(vars(cls)["__orig_bases__"][-1]) == (ssd.DataFrame, ssd.DataFrame)


# Members in class-body order: (name, kind, parameter list as a `def` writes it, docstring).
# A docstring is None, an exact text, or a Doc: its first line, the sections it has and
# words its text must mention.
class Doc(typing.NamedTuple):
    first_line: typing.Optional[str]
    sections: typing.Tuple[str, ...]
    mentions: typing.Tuple[str, ...] = ()


SEG = "dataset_segment: DatasetSegment = DatasetSegment.ALL"
FRAMES = ("training_data: Optional[DataFrame] = None, validation_data: Optional[DataFrame] = None, "
         "testing_data: Optional[DataFrame] = None, ")
FEATURES = ("feature_names: Optional[Sequence[str]] = None, categorical_features: Optional[Sequence[str]] = None, "
            "continuous_features: Optional[Sequence[str]] = None, date_features: Optional[Sequence[str]] = None, "
            "id_features: Optional[Sequence[str]] = None, history: Optional[List[Tuple[str, str, dict]]] = None, ")
CONDITION = "(self, condition: str = '')"
B = "'SimpleSparkDatasetBuilder'"
BB = "'BiasSparkDatasetBuilder'"
OPT = "Optional[List[str]] = None"

CLASSES = {
    (ssd, "SimpleSparkPredictionCache"): [
        ("__init__", "function", "(self, df: DataFrame, target_label: str, predicted_label: str)", None),
        ("get_data", "function", CONDITION + " -> DataFrame", None),
        ("get_target", "function", CONDITION + " -> Union[DataFrame, str]", None),
        ("get_protected", "function", CONDITION + " -> Optional[Union[DataFrame, str]]", None),
        ("get_predicted", "function", CONDITION + " -> Union[DataFrame, str]", None),
        ("set_cache", "function", "(self, df: DataFrame, target_label: str, predicted_label: str)", None),
    ],
    (ssd, "SimpleSparkDataset"): [
        ("__init__", "function",
         "(self, " + FRAMES + FEATURES + "target_name: Optional[str] = None, prediction_name: Optional[str] = None, "
         "name: Optional[str] = None, target_categorical: bool = True, is_algorithmic: bool = False)", None),
        ("compare_feature", "function",
         "(self, other_dataset: AbstractDataset[DataFrame, DataFrame], afeature: str)", None),
        ("filter", "function", f"(self, condition: str, {SEG}) -> 'SimpleSparkDataset'", None),
        ("cache_predictions", "function",
         "(self, predictions: DataFrame, prediction_name: str, condition: str) -> None", None),
        ("get_predictions_cache", "function", "(self) -> Optional[SimpleSparkPredictionCache]", None),
    ],
    (bsd, "BiasSparkPredictionCache"): [
        ("__init__", "function",
         "(self, df: DataFrame, target_label: str, protected_label: str, predicted_label: str)", None),
        ("get_data", "lru_cache", CONDITION + " -> DataFrame", None),
        ("get_target", "function", CONDITION + " -> Union[DataFrame, str]", None),
        ("get_protected", "function", CONDITION + " -> Optional[Union[DataFrame, str]]", None),
        ("get_predicted", "function", CONDITION + " -> Union[DataFrame, str]", None),
        ("set_cache", "function",
         "(self, df: DataFrame, target_label: str, protected_label: str, predicted_label: str)", None),
    ],
    (bsd, "BiasSparkDataset"): [
        ("__init__", "function",
         "(self, " + FRAMES + FEATURES + "target_name: Optional[str] = None, protected_name: Optional[str] = None, "
         "prediction_name: Optional[str] = None, name: Optional[str] = None, target_categorical: bool = True, "
         "retain_protected_feature: bool = False, is_algorithmic: bool = False)", None),
        ("protected_name", "property", "(self) -> str", None),
        ("protected_training", "property", "(self) -> DataFrame", None),
        ("protected_validation", "property", "(self) -> DataFrame", None),
        ("protected_testing", "property", "(self) -> DataFrame", None),
        ("protected", "property", "(self) -> DataFrame", None),
        ("get_restricted_features", "function", "(self) -> Tuple[str, ...]", None),
        ("compare_feature", "function",
         "(self, other_dataset: AbstractDataset[DataFrame, DataFrame], afeature: str)", None),
        ("get_metric_calculation_params", "function", CONDITION + " -> Tuple", None),
        ("get_protected_metric_calculation_params", "function", CONDITION + " -> Any", None),
        ("filter", "function", f"(self, condition: str, {SEG}) -> 'BiasSparkDataset'", None),
        ("get_segment_data", "function", f"(self, name: str, {SEG}, mask: str = '')", None),
        ("cache_predictions", "function",
         "(self, predictions: DataFrame, prediction_name: str, condition: str) -> None", None),
        ("get_predictions_cache", "function", "(self) -> Optional[BiasSparkPredictionCache]", None),
    ],
    (sdb, "DatasetError"): [],
    (sdb, "SimpleSparkDatasetBuilder"): [
        ("__init__", "function", "(self)", None),
        ("reset", "function", f"(self) -> {B}",
         Doc("Reset the builder.", ("Returns:",), ("SimpleSparkDatasetBuilder", "reset"))),
        ("add_name", "function", f"(self, dataset_name: str) -> {B}",
         Doc("Adds the specified name to the data set", ("Args:", "Returns:"), ("dataset_name",))),
        ("add_target_name", "function", f"(self, target_name: str) -> {B}",
         Doc("Adds the specified name for the dataset target feature.", ("Args:", "Returns:"), ("target_name",))),
        ("add_prediction_name", "function", f"(self, prediction_name: str) -> {B}",
         Doc("Adds the specified name for the dataset prediction feature.", ("Args:", "Returns:"),
             ("prediction_name",))),
        ("add_feature_names", "function", f"(self, feature_names: List[str]) -> {B}",
         Doc("Adds the names to be used for the predictor features in the dataset", ("Args:", "Returns:"),
             ("feature_names", "column order"))),
        ("add_feature_training_data", "function", f"(self, training_data: SparkDataFrame) -> {B}",
         Doc("Adds the features to be used in the training dataset", ("Args:",), ("training_data",))),
        ("add_feature_validation_data", "function", f"(self, validation_data: SparkDataFrame) -> {B}",
         Doc("Adds the features to be used in the validation dataset", ("Args:",), ("validation_data",))),
        ("add_feature_test_data", "function", "(self, test_data: SparkDataFrame)",
         Doc("Adds the features to be used in the test dataset", ("Args:",), ("test_data",))),
        ("add_feature_data", "function", f"(self, feature_data: SparkDataFrame) -> {B}",
         Doc("Adds predictor features data to the dataset", ("Args:", "Returns:"), ("feature_data",))),
        ("add_train_test_valid_splits", "function",
         f"(self, train_valid_test_splits: Tuple[float, float, float] = (0.6, 0.2, 0.2), random_seed=2) -> {B}",
         Doc(None, ("Args:", "Returns:"),
             ("training, validation and testing splits", "train_valid_test_splits", "(0.6, 0.2, 0.2)",
              "random_seed", "2"))),
        ("add_continuous_features", "function", f"(self, continuous_features: List[str]) -> {B}", None),
        ("add_categorical_features", "function", f"(self, categorical_features: List[str]) -> {B}", None),
        ("add_id_features", "function", f"(self, id_features: List[str]) -> {B}", None),
        ("add_date_features", "function", f"(self, date_features: List[str]) -> {B}", None),
        ("set_categorical_target", "function", f"(self) -> {B}", None),
        ("set_continuous_target", "function", f"(self) -> {B}", None),
        ("build", "function", "(self) -> SimpleDataset",
         Doc("Builds and returns a SimpleDataset object", ("Returns:",),
             ("data and parameters passed to the builder",))),
        ("from_spark_dataframe", "classmethod",
         "(cls, spark_df: SparkDataFrame, splits: Tuple[float, float, float] = (0.6, 0.2, 0.2), "
         "target_feature: Optional[str] = None, prediction_feature: Optional[str] = None, "
         f"cat_features: {OPT}, cont_features: {OPT}, id_features: {OPT}, date_features: {OPT}, "
         "dataset_name: Optional[str] = None, convert_date_cols=False, datetime_format: str = '', "
         f"random_seed: int = 2) -> {B}", None),
        ("from_split_spark_dataframes", "classmethod",
         "(cls, training: Optional[SparkDataFrame] = None, validation: Optional[SparkDataFrame] = None, "
         "testing: Optional[SparkDataFrame] = None, target_feature: Optional[str] = None, "
         f"prediction_feature: Optional[str] = None, cat_features: {OPT}, cont_features: {OPT}, "
         f"id_features: {OPT}, date_features: {OPT}, convert_date_cols=False, datetime_format: str = '', "
         f"dataset_name: Optional[str] = None) -> {B}", None),
        ("convert_date_columns", "staticmethod",
         "(df, date_features: List[str], convert_date_cols: bool = False, datetime_format: str = '')", None),
        ("dataset", "config",
         "(cls, features: SparkDataFrame, target: Optional[SparkDataFrame] = None, label: Optional[str] = None, "
         f"prediction: Optional[str] = None, cat_col: {OPT}, cont_col: {OPT}, id_col: {OPT}, date_col: {OPT}, "
         "train_valid_test_splits: Tuple[float, float, float] = (0.8, 0.2, 0.0), random_seed: int = 2, "
         "convert_date_cols: bool = False, datetime_format: str = '', name: Optional[str] = None, "
         "register_creation: bool = True) -> SimpleDataset", None),
        ("datasets", "config_section",
         "(cls, training_features: Optional[SparkDataFrame] = None, "
         "training_target: Optional[SparkDataFrame] = None, validation_features: Optional[SparkDataFrame] = None, "
         "validation_target: Optional[SparkDataFrame] = None, testing_features: Optional[SparkDataFrame] = None, "
         "testing_target: Optional[SparkDataFrame] = None, label: Optional[str] = None, "
         f"prediction: Optional[str] = None, cat_col: {OPT}, cont_col: {OPT}, id_col: {OPT}, date_col: {OPT}, "
         "convert_date_cols=False, datetime_format='', name: Optional[str] = None, "
         "register_creation: bool = True) -> SimpleDataset", None),
    ],
    (bdb, "BiasSparkDatasetBuilder"): [
        ("reset", "function", "(self)",
         Doc("Reset the builder.", ("Returns:",), ("BiasSparkDatasetBuilder", "reset"))),
        ("build", "function", "(self)",
         Doc(None, ("Returns:",), ("BiasDataset", "data and parameters passed to the builder"))),
        ("add_protected_name", "function", f"(self, protected_name: str) -> {BB}",
         Doc("Adds the specified name for the dataset protected feature.", ("Args:", "Returns:"),
             ("protected_name",))),
        ("set_retain_protected_feature", "function", f"(self, retain_protected_feature: bool) -> {BB}", None),
        ("from_spark_dataframe", "classmethod",
         "(cls, spark_df: SparkDataFrame, splits: Tuple[float, float, float] = (0.6, 0.2, 0.2), "
         "target_feature: Optional[str] = None, predicted_feature: Optional[str] = None, "
         f"cat_features: {OPT}, cont_features: {OPT}, id_features: {OPT}, date_features: {OPT}, "
         "dataset_name: Optional[str] = None, convert_date_cols=False, datetime_format: str = '', "
         "random_seed: int = 2, protected_feature: Optional[str] = None, "
         f"retain_protected_feature: bool = False) -> {BB}", None),
        ("from_split_spark_dataframes", "classmethod",
         "(cls, training: Optional[SparkDataFrame] = None, validation: Optional[SparkDataFrame] = None, "
         "testing: Optional[SparkDataFrame] = None, target_feature: Optional[str] = None, "
         f"predicted_feature: Optional[str] = None, cat_features: {OPT}, cont_features: {OPT}, "
         f"id_features: {OPT}, date_features: {OPT}, convert_date_cols=False, datetime_format: str = '', "
         "dataset_name: Optional[str] = None, protected_feature: Optional[str] = None, "
         f"retain_protected_feature: bool = False) -> {BB}", None),
        ("dataset", "config",
         "(cls, features: SparkDataFrame, label: Optional[str] = None, prediction: Optional[str] = None, "
         f"cat_col: {OPT}, cont_col: {OPT}, train_valid_test_splits=(0.8, 0.2, 0.0), id_col: {OPT}, "
         f"date_col: {OPT}, bias_params: Optional[BiasParams] = None, convert_date_cols: bool = False, "
         "datetime_format: str = '', remove_protected_from_features: bool = True, random_seed=2, name=None, "
         "register_creation: bool = True) -> BiasSparkDataset", None),
        ("datasets", "config_section",
         "(cls, training_features: Optional[SparkDataFrame] = None, "
         "validation_features: Optional[SparkDataFrame] = None, testing_features: Optional[SparkDataFrame] = None, "
         f"label: Optional[str] = None, prediction: Optional[str] = None, cat_col: {OPT}, cont_col: {OPT}, "
         "bias_params: Optional[BiasParams] = None, remove_protected_from_features: bool = True, "
         f"id_col: {OPT}, date_col: {OPT}, convert_date_cols=False, datetime_format: str = '', "
         "name: Optional[str] = None, register_creation: bool = True) -> BiasSparkDataset", None),
        ("bias_params", "config_section",
         "(cls, bias_params: Optional[BiasParams] = None, protected=None, privileged=None, unprivileged=None, "
         "positive_outcome_label=None, negative_outcome_label=None)", None),
    ],
}

CLASS_DOCS = {
    "SimpleSparkPredictionCache": None,
    "SimpleSparkDataset": "\n    Implementation of the Simple dataset class using spark dataframes\n    ",
    "BiasSparkPredictionCache": None,
    "BiasSparkDataset": "\n    Implementation of the BiasDataset class using spark dataframes\n    ",
    "DatasetError": "Base class for dataset errors",
    "SimpleSparkDatasetBuilder": "\n    A builder for the SimpleDataset class\n    ",
    "BiasSparkDatasetBuilder": None,
}

MEMBERS = [
    pytest.param(module, cls_name, *member, id=f"{cls_name}.{member[0]}")
    for (module, cls_name), members in CLASSES.items()
    for member in members
]


@pytest.mark.parametrize("module, cls_name", list(CLASSES), ids=lambda v: getattr(v, "__name__", v))
def test_class_namespace_in_body_order(module, cls_name):
    cls = vars(module)[cls_name]
    own = [n for n in vars(cls) if not n.startswith("__") or n == "__init__"]
    assert own == [m[0] for m in CLASSES[module, cls_name]]
    assert vars(cls)["__doc__"] == CLASS_DOCS[cls_name]
    assert cls.__module__ == module.__name__
    assert cls.__qualname__ == cls.__name__ == cls_name


def reference(module, signature):
    """The function a `def` with this parameter list makes in the module's namespace."""
    namespace = dict(vars(module))
    exec(f"def f{signature}: pass", namespace)
    return namespace["f"]


def unwrap(attr, kind):
    """The native function behind a class attribute of the given kind."""
    if kind == "function":
        return attr
    if kind == "property":
        assert isinstance(attr, property)
        assert attr.fset is None and attr.fdel is None and attr.__doc__ is None
        return attr.fget
    if kind in ("classmethod", "staticmethod"):
        assert type(attr) is {"classmethod": classmethod, "staticmethod": staticmethod}[kind]
        return attr.__func__
    if kind == "lru_cache":
        assert attr.cache_parameters() == {"maxsize": 128, "typed": False}
        return attr.__wrapped__
    # classmethod over a host configuration decorator
    assert type(attr) is classmethod
    wrapper = attr.__func__
    assert type(wrapper) is not NATIVE
    return wrapper.__wrapped__


def check_doc(doc, expected):
    if expected is None or isinstance(expected, str):
        assert doc == expected
        return
    assert isinstance(doc, str)
    if expected.first_line is not None:
        assert doc.split("\n", 1)[0] == expected.first_line
    assert tuple(line.strip() for line in doc.splitlines() if line.strip() in ("Args:", "Returns:")) == expected.sections
    for word in expected.mentions:
        assert word in doc


@pytest.mark.parametrize("module, cls_name, name, kind, signature, doc", MEMBERS)
def test_member_surface(module, cls_name, name, kind, signature, doc):
    cls = vars(module)[cls_name]
    attr = vars(cls)[name]
    f = unwrap(attr, kind)
    ref = reference(module, signature)

    assert type(f) is NATIVE
    assert f.__name__ == name
    assert f.__qualname__ == f"{cls_name}.{name}"
    assert f.__module__ == module.__name__
    assert f.__globals__ is vars(module)
    assert inspect.signature(f) == inspect.signature(ref)
    assert repr(f.__defaults__) == repr(ref.__defaults__)  # repr tells 0.0 from 0
    assert f.__kwdefaults__ is None
    assert list(f.__annotations__.items()) == list(ref.__annotations__.items())
    assert typing.get_type_hints(f) == typing.get_type_hints(ref)
    check_doc(f.__doc__, doc)

    # What the class hands out reads as the member itself, wrappers included.
    if kind not in ("function", "property"):
        wrapper = attr.__func__ if kind != "lru_cache" else attr
        assert wrapper.__qualname__ == f.__qualname__ and wrapper.__doc__ == f.__doc__
    if kind in ("classmethod", "config", "config_section"):
        params = list(inspect.signature(ref).parameters.values())[1:]
        assert inspect.signature(getattr(cls, name)) == inspect.signature(ref).replace(parameters=params)


def test_defaults_are_the_objects_of_definition_time():
    seg = mirel.datasets.DatasetSegment.ALL
    assert ssd.SimpleSparkDataset.filter.__defaults__[0] is seg
    assert bsd.BiasSparkDataset.filter.__defaults__[0] is seg
    assert bsd.BiasSparkDataset.get_segment_data.__defaults__ == (seg, "")
    assert bsd.BiasSparkDataset.get_segment_data.__defaults__[0] is seg


def test_bias_segment_data_is_not_memoised_but_its_cache_is():
    assert type(vars(bsd.BiasSparkDataset)["get_segment_data"]) is NATIVE
    assert type(vars(ssd.SimpleSparkPredictionCache)["get_data"]) is NATIVE
    memo = vars(bsd.BiasSparkPredictionCache)["get_data"]
    assert isinstance(memo, functools._lru_cache_wrapper)
    # one memo on the class, bound per instance like a method
    a, b = object.__new__(bsd.BiasSparkPredictionCache), object.__new__(bsd.BiasSparkPredictionCache)
    assert a.get_data.__func__ is b.get_data.__func__ is memo


@pytest.fixture
def clean_config():
    mirel.config.set_config({})
    yield
    mirel.config.reset_config()


@pytest.mark.parametrize("builder", [sdb.SimpleSparkDatasetBuilder, bdb.BiasSparkDatasetBuilder],
                         ids=lambda c: c.__name__)
def test_dataset_entry_fills_missing_arguments_from_configuration(builder, clean_config):
    missing = f"{builder.__qualname__}.dataset() missing 1 required positional argument: 'features'"
    with pytest.raises(TypeError) as caught:
        builder.dataset()
    assert str(caught.value) == missing

    # `features` configured at the top level: the call gets past argument binding
    mirel.config.set_config({"features": object()})
    with pytest.raises(Exception) as caught:
        builder.dataset()
    assert str(caught.value) != missing


def test_configuration_decorators_applied_in_body_order():
    # A fresh interpreter: the host decorators record how the class bodies use them.
    script = textwrap.dedent(
        """
        import mirel.config as config
        calls = []
        plain, section = config.use_config_for_missing_args, config.use_config_section_for_missing_args

        def recording_plain(f):
            calls.append(("plain", f.__qualname__))
            return plain(f)

        def recording_section(*args, **kwargs):
            calls.append(("section", args, kwargs))
            decorator = section(*args, **kwargs)

            def apply(f):
                calls.append(("apply", f.__qualname__))
                return decorator(f)
            return apply

        config.use_config_for_missing_args = recording_plain
        config.use_config_section_for_missing_args = recording_section
        import spark.datasets.builders
        print(repr(calls))
        """
    )
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True).stdout
    factory = ("section", (), {"section_name": "dataset"})
    assert eval(out) == [
        ("plain", "SimpleSparkDatasetBuilder.dataset"),
        factory, ("apply", "SimpleSparkDatasetBuilder.datasets"),
        ("plain", "BiasSparkDatasetBuilder.dataset"),
        factory, ("apply", "BiasSparkDatasetBuilder.datasets"),
        factory, ("apply", "BiasSparkDatasetBuilder.bias_params"),
    ]


# ---------------------------------------------------------------------------
# DatasetError and the type variable


def test_dataset_error_is_a_plain_exception():
    class Reference(Exception):
        "Base class for dataset errors"

    error = sdb.DatasetError
    assert list(vars(error)) == list(vars(Reference))  # no members of its own
    assert not issubclass(error, ValueError)

    with pytest.raises(error) as caught:
        try:
            raise error("No training, test or validation data provided.")
        except ValueError:  # pragma: no cover - must not catch it
            pytest.fail("a ValueError handler caught DatasetError")
    e = caught.value
    assert str(e) == "No training, test or validation data provided."
    assert e.args == ("No training, test or validation data provided.",)
    assert repr(e) == "DatasetError('No training, test or validation data provided.')"

    again = pickle.loads(pickle.dumps(e))
    assert type(again) is error and again.args == e.args


def test_builder_type_variable():
    ref = typing.TypeVar("SimpleSparkDatasetBuilderType", bound="SimpleSparkDatasetBuilder")
    tv = sdb.SimpleSparkDatasetBuilderType
    assert type(tv) is typing.TypeVar
    assert tv.__name__ == ref.__name__
    assert tv.__bound__ == ref.__bound__ == typing.ForwardRef("SimpleSparkDatasetBuilder")
    assert (tv.__constraints__, tv.__covariant__, tv.__contravariant__) == (
        ref.__constraints__, ref.__covariant__, ref.__contravariant__)
    assert tv.__module__ == sdb.__name__
    assert pickle.loads(pickle.dumps(tv)) is tv

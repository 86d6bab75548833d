"""What every module of the package looks like to Python, as one table each:
the names a module binds in order (and the objects it imports), the namespace
of each class, and the surface of every member (its kind, its parameters as a
`def` writes them, defaults, annotations, docstring), compared with the
function that the interpreter makes from the same `def` in the module's own
namespace. No Spark session is needed."""

import builtins
import functools
import importlib
import inspect
import sys
import typing

import pytest

import spark  # noqa: F401  (imports every module of the tree)

NATIVE = type(spark.utils.hash_df)


# --- the tables ------------------------------------------------------------------

class Imported(typing.NamedTuple):
    """A name bound by an import: `from <source> import <attr> as <name>`, or
    `import <source> as <name>` when attr is None."""
    name: str
    source: str
    attr: typing.Optional[str]


def imports(source, *names):
    """`from <source> import a, b as c` for names "a", "b as c"."""
    out = []
    for n in names:
        attr, _, name = n.partition(" as ")
        out.append(Imported(name or attr, source, attr))
    return out


def module(source, name=None):
    """`import <source> [as <name>]`."""
    return [Imported(name or source, source, None)]


class Doc(typing.NamedTuple):
    """A docstring fixed in part: its first line, the sections it has and words
    its text must mention."""
    first_line: typing.Optional[str]
    sections: typing.Tuple[str, ...]
    mentions: typing.Tuple[str, ...] = ()


ANY_DOC = Doc(None, ())  # a docstring of our own wording: only its presence is fixed


class Member(typing.NamedTuple):
    """A function of a module or class body. `kind`: function, property,
    memo_property (property over lru_cache), memo_method (lru_cache),
    classmethod, staticmethod, config (classmethod over the host's configuration
    decorator), config_section (the same with a section). `signature` is the
    parameter list as a `def` writes it."""
    name: str
    kind: str
    signature: str
    doc: typing.Union[None, str, Doc] = None
    setter: typing.Optional[str] = None  # the parameter list of a property's setter


class Attribute(typing.NamedTuple):
    """A plain class attribute and its value."""
    name: str
    value: typing.Any


def entry_name(e):
    return e if isinstance(e, str) else e.name


# --- module namespaces: (docstring, what the body binds in order) ----------------
# Submodules that the import system sets on a package are left out.

SQL_TYPES = imports("pyspark.sql.types", "ByteType", "DecimalType", "DoubleType", "FloatType", "IntegerType",
                    "LongType", "ShortType")
HISTOGRAMS = "Tuple[List[float], List[int]]"
HISTOGRAM_TAIL = [
    "        as long as the column is numeric.",
    "        Parameters",
    "        ----------",
    "        df: the dataframe with the data to compute",
    "        value_col: column name on which to compute the histogram",
    "        min_val: minimum value in the histogram",
    "        max_val: maximum value in the histogram",
    "        bins: number of histogram buckets to compute",
    "",
    "        Output Tuple",
    "        ----------------",
    "        edges: The bucket edges",
    "        counts: The count for the corresponding buckets",
    "    ",
]
GUESS_DOC = "\n".join([
    "",
    "    Function attempts to guess which columns have categorical data and which"
    "    ones have continuous data",
    "",
    "    :param data: input data",
    "    :type data: numpy array or pandas Dataframe",
    "    :param names_col: a list of all the column names in data",
    "    :type names_col: numpy array of strings",
    "    :return: A tuple of Numpy arrays. The first array has column names",
    "        that we assume are categorical features. The second array has column",
    "        names that we assume are continuous features.",
    "",
    "    test to implemnet: there is no column name that is not categorized as",
    "    continuous or categorical",
    "",
    "    ",
])
DEMOGRAPHIC_PARITY_DOC = " Demographic parity = nr of predicted positive labels /\n" + " " * 29 + "nr of predictions\n    "
EQUAL_OPPORTUNITY_DOC = " Equal opportunity metric is the same as true_pos_rate\n    "

NAMESPACES = {
    "spark": (None, [
        *imports("mirel", "register_histogram_handler"),
        *imports("pyspark.sql.dataframe", "DataFrame as SparkDataFrame"),
        *imports("spark.calculation_handlers", "spark_histogram_handler", "spark_ks_2samp"),
        *imports("spark.datasets", "BiasSparkDataset", "BiasSparkDatasetBuilder", "SimpleSparkDataset",
                 "SimpleSparkDatasetBuilder"),
        *imports("spark.metrics", "spark_accuracy", "spark_demographic_parity", "spark_equal_odds_tnr",
                 "spark_equal_odds_tpr", "spark_equal_opportunity", "spark_metric_diff", "spark_true_neg_rate",
                 "spark_true_pos_rate"),
        *imports("spark.model", "SparkPrecalculatedModel"),
        *imports("spark.utils", "predictions_from_sklearn"),
        "__all__",
    ]),
    "spark.datasets": (None, [
        *imports("spark.datasets.simple_spark_dataset", "SimpleSparkDataset"),
        *imports("spark.datasets.bias_spark_dataset", "BiasSparkDataset"),
        *imports("spark.datasets.builders", "SimpleSparkDatasetBuilder", "BiasSparkDatasetBuilder"),
        "__all__",
    ]),
    "spark.datasets.builders": (None, [
        *imports("spark.datasets.builders.simple_dataset_builder", "SimpleSparkDatasetBuilder"),
        *imports("spark.datasets.builders.bias_dataset_builder", "BiasSparkDatasetBuilder"),
        "__all__",
    ]),
    "spark.utils": (None, [
        *imports("typing", "List", "Optional", "Tuple"),
        *module("numpy", "np"), *module("pandas", "pd"),
        *imports("mirel.calculation_handlers", "proxy_calculation_for_type"),
        *imports("pyspark.sql", "DataFrame as SparkDataFrame"),
        *imports("pyspark.sql.functions", "col", "pandas_udf", "xxhash64", "max as spark_max", "min as spark_min",
                 "sum as spark_sum"),
        *SQL_TYPES,
        *imports("spark.model", "SparkPrecalculatedModel"),
        Member("hash_df", "function", "(df: SparkDataFrame) -> int"),
        Member("computeNumericHistogram", "function",
               f"(df: SparkDataFrame, value_col: str, bins: int) -> {HISTOGRAMS}",
               "\n".join([" This is a function to compute the count/frequency histogram of a given DataFrame column"]
                         + HISTOGRAM_TAIL)),
        Member("computeNumericHistogram2", "function",
               f"(df: SparkDataFrame, value_col: str, max_val: float, min_val: float, bins: int) -> {HISTOGRAMS}",
               "\n".join([" This is a function to compute the count/frequency histogram of a",
                          "        given DataFrame column"] + HISTOGRAM_TAIL)),
        Member("guess_cont_cat_col", "function", "(data: SparkDataFrame) -> Tuple[List[str], List[str]]", GUESS_DOC),
        Member("predictions_from_sklearn", "function",
               "(model, df: SparkDataFrame, feature_cols: Optional[List[str]] = None,"
               " prediction_label: Optional[str] = None, target_label: Optional[str] = None,"
               " exclude_labels: Optional[List[str]] = None)"),
    ]),
    "spark.model": (None, [
        *module("uuid"),
        *imports("typing", "Optional"),
        *imports("mirel.model", "BaseModel"),
        *imports("pyspark.sql", "DataFrame as SparkDataFrame"),
        "SparkPrecalculatedModel",
    ]),
    "spark.calculation_handlers": (None, [
        *imports("collections", "Counter"),
        *imports("typing", "List", "Optional", "Tuple"),
        *module("numpy", "np"), *module("scipy", "sp"),
        *imports("mirel.calculation_handlers", "proxy_calculation_for_type"),
        *imports("pyspark.sql.dataframe", "DataFrame as SparkDataframe"),
        *imports("pyspark.sql.functions", "abs as spark_abs", "col", "count", "cume_dist", "last",
                 "percentile_approx", "max as spark_max", "min as spark_min"),
        *imports("pyspark.sql.window", "Window"),
        *imports("spark.utils", "computeNumericHistogram2"),
        Member("id_func", "function", "(x)"),
        Member("scale_range", "function", "(input, min, max)"),
        Member("spark_histogram_handler", "function",
               "(expected_dist: SparkDataframe, new_dist: SparkDataframe, number_of_bins: Optional[int] = None,"
               " bucket_type: str = 'bins', is_categorical: bool = False,"
               " breakpoints: Optional[List[float]] = None, **kwargs) -> Tuple[List[float], List[float]]"),
        Member("get_cdf", "function", "(df: SparkDataframe, col_name: str) -> SparkDataframe"),
        Member("spark_ks_2samp", "function", "(df1: SparkDataframe, df2: SparkDataframe) -> Tuple[float, float]"),
    ]),
    "spark.metrics": ("\nMetric calculations for spark dataframes\n\n", [
        *module("math"),
        *imports("typing", "Any", "Callable"),
        *imports("mirel.calculation_handlers", "proxy_calculation_for_type"),
        *imports("pyspark.sql.dataframe", "DataFrame as SparkDataframe"),
        *imports("pyspark.sql.functions", "col", "lit", "avg", "when as spark_when"),
        Member("spark_accuracy", "function", "(pred: str, label: str, data: SparkDataframe, **kwargs)"),
        Member("spark_true_pos_rate", "function",
               "(pred: str, label: str, positive_outcome_label: str, data: SparkDataframe, **kwargs)"),
        Member("spark_true_neg_rate", "function",
               "(pred: str, label: str, negative_outcome_label: str, data: SparkDataframe, **kwargs)"),
        Member("spark_demographic_parity", "function",
               "(pred: str, positive_outcome_label: Any, data: SparkDataframe, **kwargs)", DEMOGRAPHIC_PARITY_DOC),
        Member("spark_equal_odds_tpr", "function",
               "(pred: str, label: str, positive_outcome_label: Any, data: SparkDataframe, **kwargs)"),
        Member("spark_equal_odds_tnr", "function",
               "(pred: str, label: str, negative_outcome_label: Any, data: SparkDataframe, **kwargs)"),
        Member("spark_equal_opportunity", "function",
               "(pred: str, label: str, positive_outcome_label: Any, data: SparkDataframe, **kwargs) -> dict",
               EQUAL_OPPORTUNITY_DOC),
        Member("spark_individual_fairness", "function", "(data, pred, *args, **kwargs)", ANY_DOC),
        Member("spark_metric_diff", "function",
               "(metric: Callable, pred: str, label: str, protected: str, data: SparkDataframe, privileged: str,"
               " unprivileged: str, positive_outcome_label: str, negative_outcome_label: str, *args, **kwargs)"
               " -> float", ANY_DOC),
    ]),
    "spark.datasets.base_spark_dataset": ("Define Abstract Dataset class", [
        *module("math"), *module("uuid"),
        *imports("functools", "lru_cache"),
        *imports("numbers", "Number"),
        *imports("typing", "Any", "Dict", "Iterable", "List", "Optional", "Sequence", "Tuple"),
        *module("pandas", "pd"),
        *module("pyspark.sql.functions", "F"),
        *imports("mirel.dataprofile", "DataProfile", "FeatureDataProfile", "FeatureType"),
        *imports("mirel.datasets", "AbstractDataset", "DataBackend", "DatasetSegment"),
        *imports("mirel.utils", "ensure_mutual_exclusion"),
        *imports("pyspark.sql", "SparkSession"),
        *imports("pyspark.sql.dataframe", "DataFrame"),
        *imports("pyspark.sql.functions", "col", "format_string", "lit", "count as spark_count", "max as spark_max",
                 "min as spark_min", "mean as spark_mean", "stddev as spark_std"),
        *imports("pyspark.sql.types", "ByteType", "DecimalType", "DoubleType", "FloatType", "IntegerType",
                 "LongType", "ShortType", "StringType", "StructType"),
        *imports("spark.utils", "computeNumericHistogram"),
        "BaseSparkDatasetMixin",
    ]),
    "spark.datasets.simple_spark_dataset": (None, [
        *imports("typing", "List", "Optional", "Sequence", "Tuple", "Union"),
        *imports("mirel.datasets", "AbstractDataset", "DatasetSegment", "PredictionCache", "SimpleDataset"),
        *imports("pyspark.sql.dataframe", "DataFrame"),
        *imports("spark.utils", "hash_df"),
        *imports("spark.datasets.base_spark_dataset", "BaseSparkDatasetMixin"),
        "SimpleSparkPredictionCache", "SimpleSparkDataset",
    ]),
    "spark.datasets.bias_spark_dataset": (None, [
        *imports("functools", "lru_cache"),
        *imports("typing", "Any", "List", "Optional", "Sequence", "Tuple", "Union"),
        *imports("mirel.datasets", "AbstractDataset", "BiasDataset", "DatasetSegment", "PredictionCache"),
        *imports("pyspark.sql.dataframe", "DataFrame"),
        *imports("spark.utils", "hash_df"),
        *imports("spark.datasets.base_spark_dataset", "BaseSparkDatasetMixin"),
        "_filtered_frames",  # the bias cache's record of filtered frames
        "BiasSparkPredictionCache", "BiasSparkDataset",
    ]),
    "spark.datasets.builders.simple_dataset_builder": (None, [
        *imports("collections", "OrderedDict"),
        *imports("typing", "List", "Optional", "Tuple", "TypeVar"),
        *imports("pyspark.sql", "DataFrame as SparkDataFrame", "SparkSession"),
        *imports("pyspark.sql.functions", "to_timestamp as spark_to_timestamp"),
        *imports("mirel.config", "use_config_for_missing_args", "use_config_section_for_missing_args"),
        *imports("mirel.db.events", "Events", "handle_event"),
        *imports("mirel.datasets", "SimpleDataset"),
        *imports("mirel.utils", "ensure_mutual_exclusion"),
        *imports("spark.utils", "guess_cont_cat_col as spark_guess_cont_cat_col"),
        *imports("spark.datasets", "SimpleSparkDataset"),
        "SimpleSparkDatasetBuilderType", "DatasetError", "SimpleSparkDatasetBuilder",
    ]),
    "spark.datasets.builders.bias_dataset_builder": (None, [
        *imports("typing", "List", "Optional", "Tuple"),
        *imports("mirel.biasparams", "BiasParams"),
        *imports("mirel.db.events", "Events", "handle_event"),
        *imports("mirel.config", "use_config_for_missing_args", "use_config_section_for_missing_args"),
        *imports("pyspark.sql", "DataFrame as SparkDataFrame"),
        *imports("spark.datasets", "BiasSparkDataset"),
        *imports("spark.datasets.builders.simple_dataset_builder", "DatasetError", "SimpleSparkDatasetBuilder"),
        "BiasSparkDatasetBuilder",
    ]),
}

# --- class namespaces: (docstring, what the body binds in order) -------------------

SEG = "dataset_segment: DatasetSegment = DatasetSegment.ALL"
SEGMENT = f"(self, name: str, {SEG}, mask: str = '')"
NAMES = "(self) -> Tuple[str, ...]"
FRAMES = ("training_data: Optional[DataFrame] = None, validation_data: Optional[DataFrame] = None, "
          "testing_data: Optional[DataFrame] = None, ")
FEATURES = ("feature_names: Optional[Sequence[str]] = None, categorical_features: Optional[Sequence[str]] = None, "
            "continuous_features: Optional[Sequence[str]] = None, date_features: Optional[Sequence[str]] = None, "
            "id_features: Optional[Sequence[str]] = None, history: Optional[List[Tuple[str, str, dict]]] = None, ")
CONDITION = "(self, condition: str = '')"
B = "'SimpleSparkDatasetBuilder'"
BB = "'BiasSparkDatasetBuilder'"
OPT = "Optional[List[str]] = None"
VIEWS = [
    "all_features", "features", "id_features", "date_features",
    "features_training", "id_features_training", "date_features_training", "target_training",
    "features_validation", "id_features_validation", "date_features_validation", "target_validation",
    "features_testing", "id_features_testing", "date_features_testing", "target_testing",
    "target", "prediction", "prediction_training", "prediction_validation", "prediction_testing",
]


def names_doc(first, returns, *more):
    return "\n".join([first, *more, "", "        Returns:", "            " + returns, "        "])


def feature_doc(first, returns):
    return "\n".join([first, "", "        Args:", "            name (str): The name of the feature.", "",
                      "        Returns:", "            " + returns, "        "])


CLASSES = {
    "spark.model.SparkPrecalculatedModel": (None, [
        Attribute("NAME", "SparkPrecalculated"),
        Member("__init__", "function",
               "(self, features: SparkDataFrame, prediction_label: str, model_label: Optional[str] = None) -> None"),
        Member("fit", "function", "(self, x, y)"),
        Member("predict", "function", "(self, x: SparkDataFrame)"),
    ]),
    "spark.datasets.base_spark_dataset.BaseSparkDatasetMixin": ("\n    Spark Dataset Mixin\n    ", [
        Attribute("spark_numeric_types", ["byte", "short", "integer", "long", "float", "double", "decimal"]),
        Member("__init__", "function",
               "(self, " + FRAMES + FEATURES + "target_name: Optional[str] = None, prediction_name: Optional[str] = None,"
               " name: Optional[str] = None, target_categorical: bool = True, predictions_categorical: bool = True)"),
        Member("data_backend", "property", "(self) -> DataBackend"),
        Member("overall_checksum", "property", "(self) -> str"),
        Member("checksum", "property", "(self) -> Dict[str, str]"),
        Member("history", "property", "(self) -> List[Tuple[str, str, dict]]"),
        Member("id", "property", "(self) -> str"),
        Member("name", "property", "(self) -> str"),
        Member("number_of_features", "property", "(self) -> int"),
        Member("number_of_id_features", "property", "(self) -> int"),
        Member("number_of_date_features", "property", "(self) -> int"),
        Member("number_of_samples", "memo_property", "(self) -> int"),
        Member("number_of_training_samples", "memo_property", "(self) -> int"),
        Member("number_of_validation_samples", "memo_property", "(self) -> int"),
        Member("number_of_testing_samples", "memo_property", "(self) -> int"),
        *[Member(v, "property", "(self) -> DataFrame") for v in VIEWS],
        Member("prediction_name", "property", "(self) -> Optional[str]"),
        Member("prediction_categorical", "property", "(self) -> bool"),
        Member("has_predictions", "property", "(self) -> bool"),
        Member("categorical_features", "property", NAMES, names_doc(
            "Return the names of the categorical features stored in the dataset",
            "Tuple[str, ...]: A list containing the names of all categorical features\n            in the dataset"),
            setter="(self, value: Sequence[str])"),
        Member("continuous_features", "property", NAMES, names_doc(
            "Returns the names of the continuous features stored in the dataset",
            "Tuple[str, ...]: A list containing the names of all continuous\n            features in the dataset"),
            setter="(self, value: Sequence[str])"),
        Member("all_feature_names", "property", NAMES, names_doc(
            "Return the names of the features stored in the dataset",
            "Tuple[str, ...]: A list containing the names of all features in the dataset")),
        Member("feature_names", "property", NAMES, names_doc(
            "Return the names of the features stored in the dataset excluding the",
            "Tuple[str, ...]: A list containing the names of all features in the dataset\n"
            "            excluding the id and date features", "        id and date features")),
        Member("id_feature_names", "property", NAMES, names_doc(
            "Return the names of the features that store ids",
            "Tuple[str, ...]: A tuple containing the names of the date features")),
        Member("date_feature_names", "property", NAMES, names_doc(
            "Return the names of the features that store dates",
            "Tuple[str, ...]: A list containing the names of the date features")),
        Member("target_categorical", "property", "(self) -> bool"),
        Member("target_name", "property", "(self) -> str"),
        Member("feature", "function", "(self, name: str, mask: str = '') -> DataFrame", feature_doc(
            "Returns all data in the dataset for the specified feature.", "Column: The data for the specified feature")),
        Member("feature_training", "function", "(self, name: str, mask: str = '') -> DataFrame", feature_doc(
            "Returns training data for the specified feature.", "Any The training data for the specified feature")),
        Member("feature_validation", "function", "(self, name: str, mask: str = '') -> DataFrame", feature_doc(
            "Returns validation data for the specified feature.",
            "Any: The validation data for the specified feature")),
        Member("feature_testing", "function", "(self, name: str, mask: str = '') -> DataFrame", feature_doc(
            "Returns testing data for the specified feature.", "Any The testing data for the specified feature")),
        Member("is_target_categorical", "function", "(self) -> bool"),
        Member("is_numerical", "function", "(self, afeature: str) -> bool"),
        Member("is_categorical_feature", "function", "(self, afeature: str) -> bool"),
        Member("is_continuous_feature", "function", "(self, afeature: str) -> bool"),
        Member("is_target_continuous", "function", "(self) -> bool"),
        Member("is_id_feature", "function", "(self, afeature: str) -> bool"),
        Member("is_date_feature", "function", "(self, afeature: str) -> bool"),
        Member("get_restricted_features", "function", NAMES),
        Member("to_dataframe", "function", "(self) -> pd.DataFrame", "Return this dataset as a Pandas Dataframe instance"),
        Member("get_feature_profile", "function",
               "(self, feature: str, feature_vals: DataFrame, atype: FeatureType) -> FeatureDataProfile",
               "Generate a feature profile for a single feature"),
        Member("generate_data_profile", "function", "(self, group_by: Optional[str] = None) -> DataProfile",
               "Create a data profile record"),
        Member("histogram", "function", "(self, feature_name: str, bins: int = 15)"),
        Member("get_segment_data", "memo_method", SEGMENT + " -> DataFrame"),
        Member("filter_count", "memo_method", f"(self, condition: str, {SEG}) -> int"),
        Member("feature_min", "function", SEGMENT),
        Member("feature_max", "function", SEGMENT + " -> Any"),
        Member("feature_combined_std", "function",
               f"(self, other_dataset: 'AbstractDataset[DataFrame, DataFrame]', name: str, {SEG}, mask: str = '')"
               " -> float"),
        Member("get_feature_categories", "function", SEGMENT + " -> Tuple[Any, ...]"),
        Member("all_identical", "function", SEGMENT + " -> bool"),
        Member("median", "function", SEGMENT + " -> Number"),
        Member("mean", "function", SEGMENT + " -> Number"),
        Member("quantiles", "function",
               f"(self, name: str, quantile_vals: List[float], {SEG}, mask: str = '') -> List[Number]"),
        Member("check_column_ordering_violations", "function",
               "(self, gt_feature: str, lt_feature: str, ids: Optional[Tuple[str, ...]] = None) -> Iterable"),
        Member("check_duplicate_row_violations", "function",
               "(self, duplicate_features_subset: Optional[Tuple[str, ...]] = None,"
               " ids: Optional[Tuple[str, ...]] = None) -> Iterable"),
        Member("check_missing_ids", "function",
               "(self, id_feature: str, primary_ids: Optional[List[str]] = None) -> Iterable"),
        Member("get_metric_calculation_params", "function", CONDITION + " -> Tuple"),
    ]),
    "spark.datasets.simple_spark_dataset.SimpleSparkPredictionCache": (None, [
        Member("__init__", "function", "(self, df: DataFrame, target_label: str, predicted_label: str)", None),
        Member("get_data", "function", CONDITION + " -> DataFrame", None),
        Member("get_target", "function", CONDITION + " -> Union[DataFrame, str]", None),
        Member("get_protected", "function", CONDITION + " -> Optional[Union[DataFrame, str]]", None),
        Member("get_predicted", "function", CONDITION + " -> Union[DataFrame, str]", None),
        Member("set_cache", "function", "(self, df: DataFrame, target_label: str, predicted_label: str)", None),
    ]),
    "spark.datasets.simple_spark_dataset.SimpleSparkDataset": (
        "\n    Implementation of the Simple dataset class using spark dataframes\n    ", [
        Member("__init__", "function",
               "(self, " + FRAMES + FEATURES + "target_name: Optional[str] = None, prediction_name: Optional[str] = None, "
               "name: Optional[str] = None, target_categorical: bool = True, is_algorithmic: bool = False)", None),
        Member("compare_feature", "function",
               "(self, other_dataset: AbstractDataset[DataFrame, DataFrame], afeature: str)", None),
        Member("filter", "function", f"(self, condition: str, {SEG}) -> 'SimpleSparkDataset'", None),
        Member("cache_predictions", "function",
               "(self, predictions: DataFrame, prediction_name: str, condition: str) -> None", None),
        Member("get_predictions_cache", "function", "(self) -> Optional[SimpleSparkPredictionCache]", None),
    ]),
    "spark.datasets.bias_spark_dataset.BiasSparkPredictionCache": (None, [
        Member("__init__", "function",
               "(self, df: DataFrame, target_label: str, protected_label: str, predicted_label: str)", None),
        Member("get_data", "memo_method", CONDITION + " -> DataFrame", None),
        Member("get_target", "function", CONDITION + " -> Union[DataFrame, str]", None),
        Member("get_protected", "function", CONDITION + " -> Optional[Union[DataFrame, str]]", None),
        Member("get_predicted", "function", CONDITION + " -> Union[DataFrame, str]", None),
        Member("set_cache", "function",
               "(self, df: DataFrame, target_label: str, protected_label: str, predicted_label: str)", None),
    ]),
    "spark.datasets.bias_spark_dataset.BiasSparkDataset": (
        "\n    Implementation of the BiasDataset class using spark dataframes\n    ", [
        Member("__init__", "function",
               "(self, " + FRAMES + FEATURES + "target_name: Optional[str] = None, protected_name: Optional[str] = None, "
               "prediction_name: Optional[str] = None, name: Optional[str] = None, target_categorical: bool = True, "
               "retain_protected_feature: bool = False, is_algorithmic: bool = False)", None),
        Member("protected_name", "property", "(self) -> str", None),
        Member("protected_training", "property", "(self) -> DataFrame", None),
        Member("protected_validation", "property", "(self) -> DataFrame", None),
        Member("protected_testing", "property", "(self) -> DataFrame", None),
        Member("protected", "property", "(self) -> DataFrame", None),
        Member("get_restricted_features", "function", "(self) -> Tuple[str, ...]", None),
        Member("compare_feature", "function",
               "(self, other_dataset: AbstractDataset[DataFrame, DataFrame], afeature: str)", None),
        Member("get_metric_calculation_params", "function", CONDITION + " -> Tuple", None),
        Member("get_protected_metric_calculation_params", "function", CONDITION + " -> Any", None),
        Member("filter", "function", f"(self, condition: str, {SEG}) -> 'BiasSparkDataset'", None),
        Member("get_segment_data", "function", f"(self, name: str, {SEG}, mask: str = '')", None),
        Member("cache_predictions", "function",
               "(self, predictions: DataFrame, prediction_name: str, condition: str) -> None", None),
        Member("get_predictions_cache", "function", "(self) -> Optional[BiasSparkPredictionCache]", None),
    ]),
    "spark.datasets.builders.simple_dataset_builder.DatasetError": ("Base class for dataset errors", []),
    "spark.datasets.builders.simple_dataset_builder.SimpleSparkDatasetBuilder": (
        "\n    A builder for the SimpleDataset class\n    ", [
        Member("__init__", "function", "(self)", None),
        Member("reset", "function", f"(self) -> {B}",
               Doc("Reset the builder.", ("Returns:",), ("SimpleSparkDatasetBuilder", "reset"))),
        Member("add_name", "function", f"(self, dataset_name: str) -> {B}",
               Doc("Adds the specified name to the data set", ("Args:", "Returns:"), ("dataset_name",))),
        Member("add_target_name", "function", f"(self, target_name: str) -> {B}",
               Doc("Adds the specified name for the dataset target feature.", ("Args:", "Returns:"), ("target_name",))),
        Member("add_prediction_name", "function", f"(self, prediction_name: str) -> {B}",
               Doc("Adds the specified name for the dataset prediction feature.", ("Args:", "Returns:"),
             ("prediction_name",))),
        Member("add_feature_names", "function", f"(self, feature_names: List[str]) -> {B}",
               Doc("Adds the names to be used for the predictor features in the dataset", ("Args:", "Returns:"),
             ("feature_names", "column order"))),
        Member("add_feature_training_data", "function", f"(self, training_data: SparkDataFrame) -> {B}",
               Doc("Adds the features to be used in the training dataset", ("Args:",), ("training_data",))),
        Member("add_feature_validation_data", "function", f"(self, validation_data: SparkDataFrame) -> {B}",
               Doc("Adds the features to be used in the validation dataset", ("Args:",), ("validation_data",))),
        Member("add_feature_test_data", "function", "(self, test_data: SparkDataFrame)",
               Doc("Adds the features to be used in the test dataset", ("Args:",), ("test_data",))),
        Member("add_feature_data", "function", f"(self, feature_data: SparkDataFrame) -> {B}",
               Doc("Adds predictor features data to the dataset", ("Args:", "Returns:"), ("feature_data",))),
        Member("add_train_test_valid_splits", "function",
               f"(self, train_valid_test_splits: Tuple[float, float, float] = (0.6, 0.2, 0.2), random_seed=2) -> {B}",
               Doc(None, ("Args:", "Returns:"),
             ("training, validation and testing splits", "train_valid_test_splits", "(0.6, 0.2, 0.2)",
              "random_seed", "2"))),
        Member("add_continuous_features", "function", f"(self, continuous_features: List[str]) -> {B}", None),
        Member("add_categorical_features", "function", f"(self, categorical_features: List[str]) -> {B}", None),
        Member("add_id_features", "function", f"(self, id_features: List[str]) -> {B}", None),
        Member("add_date_features", "function", f"(self, date_features: List[str]) -> {B}", None),
        Member("set_categorical_target", "function", f"(self) -> {B}", None),
        Member("set_continuous_target", "function", f"(self) -> {B}", None),
        Member("build", "function", "(self) -> SimpleDataset",
               Doc("Builds and returns a SimpleDataset object", ("Returns:",),
             ("data and parameters passed to the builder",))),
        Member("from_spark_dataframe", "classmethod",
               "(cls, spark_df: SparkDataFrame, splits: Tuple[float, float, float] = (0.6, 0.2, 0.2), "
               "target_feature: Optional[str] = None, prediction_feature: Optional[str] = None, "
               f"cat_features: {OPT}, cont_features: {OPT}, id_features: {OPT}, date_features: {OPT}, "
               "dataset_name: Optional[str] = None, convert_date_cols=False, datetime_format: str = '', "
               f"random_seed: int = 2) -> {B}", None),
        Member("from_split_spark_dataframes", "classmethod",
               "(cls, training: Optional[SparkDataFrame] = None, validation: Optional[SparkDataFrame] = None, "
               "testing: Optional[SparkDataFrame] = None, target_feature: Optional[str] = None, "
               f"prediction_feature: Optional[str] = None, cat_features: {OPT}, cont_features: {OPT}, "
               f"id_features: {OPT}, date_features: {OPT}, convert_date_cols=False, datetime_format: str = '', "
               f"dataset_name: Optional[str] = None) -> {B}", None),
        Member("convert_date_columns", "staticmethod",
               "(df, date_features: List[str], convert_date_cols: bool = False, datetime_format: str = '')", None),
        Member("dataset", "config",
               "(cls, features: SparkDataFrame, target: Optional[SparkDataFrame] = None, label: Optional[str] = None, "
               f"prediction: Optional[str] = None, cat_col: {OPT}, cont_col: {OPT}, id_col: {OPT}, date_col: {OPT}, "
               "train_valid_test_splits: Tuple[float, float, float] = (0.8, 0.2, 0.0), random_seed: int = 2, "
               "convert_date_cols: bool = False, datetime_format: str = '', name: Optional[str] = None, "
               "register_creation: bool = True) -> SimpleDataset", None),
        Member("datasets", "config_section",
               "(cls, training_features: Optional[SparkDataFrame] = None, "
               "training_target: Optional[SparkDataFrame] = None, validation_features: Optional[SparkDataFrame] = None, "
               "validation_target: Optional[SparkDataFrame] = None, testing_features: Optional[SparkDataFrame] = None, "
               "testing_target: Optional[SparkDataFrame] = None, label: Optional[str] = None, "
               f"prediction: Optional[str] = None, cat_col: {OPT}, cont_col: {OPT}, id_col: {OPT}, date_col: {OPT}, "
               "convert_date_cols=False, datetime_format='', name: Optional[str] = None, "
               "register_creation: bool = True) -> SimpleDataset", None),
    ]),
    "spark.datasets.builders.bias_dataset_builder.BiasSparkDatasetBuilder": (None, [
        Member("reset", "function", "(self)",
               Doc("Reset the builder.", ("Returns:",), ("BiasSparkDatasetBuilder", "reset"))),
        Member("build", "function", "(self)",
               Doc(None, ("Returns:",), ("BiasDataset", "data and parameters passed to the builder"))),
        Member("add_protected_name", "function", f"(self, protected_name: str) -> {BB}",
               Doc("Adds the specified name for the dataset protected feature.", ("Args:", "Returns:"),
             ("protected_name",))),
        Member("set_retain_protected_feature", "function", f"(self, retain_protected_feature: bool) -> {BB}", None),
        Member("from_spark_dataframe", "classmethod",
               "(cls, spark_df: SparkDataFrame, splits: Tuple[float, float, float] = (0.6, 0.2, 0.2), "
               "target_feature: Optional[str] = None, predicted_feature: Optional[str] = None, "
               f"cat_features: {OPT}, cont_features: {OPT}, id_features: {OPT}, date_features: {OPT}, "
               "dataset_name: Optional[str] = None, convert_date_cols=False, datetime_format: str = '', "
               "random_seed: int = 2, protected_feature: Optional[str] = None, "
               f"retain_protected_feature: bool = False) -> {BB}", None),
        Member("from_split_spark_dataframes", "classmethod",
               "(cls, training: Optional[SparkDataFrame] = None, validation: Optional[SparkDataFrame] = None, "
               "testing: Optional[SparkDataFrame] = None, target_feature: Optional[str] = None, "
               f"predicted_feature: Optional[str] = None, cat_features: {OPT}, cont_features: {OPT}, "
               f"id_features: {OPT}, date_features: {OPT}, convert_date_cols=False, datetime_format: str = '', "
               "dataset_name: Optional[str] = None, protected_feature: Optional[str] = None, "
               f"retain_protected_feature: bool = False) -> {BB}", None),
        Member("dataset", "config",
               "(cls, features: SparkDataFrame, label: Optional[str] = None, prediction: Optional[str] = None, "
               f"cat_col: {OPT}, cont_col: {OPT}, train_valid_test_splits=(0.8, 0.2, 0.0), id_col: {OPT}, "
               f"date_col: {OPT}, bias_params: Optional[BiasParams] = None, convert_date_cols: bool = False, "
               "datetime_format: str = '', remove_protected_from_features: bool = True, random_seed=2, name=None, "
               "register_creation: bool = True) -> BiasSparkDataset", None),
        Member("datasets", "config_section",
               "(cls, training_features: Optional[SparkDataFrame] = None, "
               "validation_features: Optional[SparkDataFrame] = None, testing_features: Optional[SparkDataFrame] = None, "
               f"label: Optional[str] = None, prediction: Optional[str] = None, cat_col: {OPT}, cont_col: {OPT}, "
               "bias_params: Optional[BiasParams] = None, remove_protected_from_features: bool = True, "
               f"id_col: {OPT}, date_col: {OPT}, convert_date_cols=False, datetime_format: str = '', "
               "name: Optional[str] = None, register_creation: bool = True) -> BiasSparkDataset", None),
        Member("bias_params", "config_section",
               "(cls, bias_params: Optional[BiasParams] = None, protected=None, privileged=None, unprivileged=None, "
               "positive_outcome_label=None, negative_outcome_label=None)", None),
    ]),
}


# what a class statement gives every class, and what copyreg caches on a class once
# an instance of it is copied or pickled
CLASS_ATTRIBUTES = {"__module__", "__qualname__", "__doc__", "__dict__", "__weakref__", "__orig_bases__",
                    "__parameters__", "__slotnames__"}
# what the import system gives every module or package
MODULE_ATTRIBUTES = {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__", "__path__",
                     "__cached__", "__builtins__"}


def bound_names(module):
    """The names a module's body bound, in order: neither the import system's
    attributes nor the submodules it sets on a package."""
    return [k for k, v in vars(module).items()
            if k not in MODULE_ATTRIBUTES and sys.modules.get(f"{module.__name__}.{k}") is not v]


def test_the_tables_cover_every_module_and_class_of_the_tree():
    tree = {n for n in sys.modules if n == "spark" or n.startswith("spark.") and not n.startswith("spark._")}
    assert set(NAMESPACES) == tree
    classes = {f"{name}.{k}" for name in tree for k, v in vars(sys.modules[name]).items()
               if isinstance(v, type) and v.__module__ == name}
    assert set(CLASSES) == classes


def check_plain(value, entry):
    """A name listed without a surface is no native function."""
    if isinstance(entry, str):
        assert type(value) is not NATIVE and not isinstance(value, (property, classmethod, staticmethod)), entry


@pytest.mark.parametrize("name", list(NAMESPACES))
def test_module_namespace_in_binding_order(name):
    m = sys.modules[name]
    doc, entries = NAMESPACES[name]
    assert bound_names(m) == [entry_name(e) for e in entries]
    assert m.__doc__ == doc
    for e in entries:
        check_plain(vars(m)[entry_name(e)], e)
        if isinstance(e, Imported):
            source = importlib.import_module(e.source)
            assert vars(m)[e.name] is (source if e.attr is None else getattr(source, e.attr)), e


@pytest.mark.parametrize("path", list(CLASSES))
def test_class_namespace_in_body_order(path):
    module_name, _, cls_name = path.rpartition(".")
    cls = vars(sys.modules[module_name])[cls_name]
    doc, entries = CLASSES[path]
    assert [k for k in vars(cls) if k not in CLASS_ATTRIBUTES] == [entry_name(e) for e in entries]
    assert vars(cls)["__doc__"] == doc
    assert (cls.__module__, cls.__qualname__, cls.__name__) == (module_name, cls_name, cls_name)
    for e in entries:
        check_plain(vars(cls)[entry_name(e)], e)
        if isinstance(e, Attribute):
            assert vars(cls)[e.name] == e.value


# every member: (module, its class or None, the member)
MEMBERS = [(name, None, e) for name, (_, entries) in NAMESPACES.items() for e in entries if isinstance(e, Member)]
MEMBERS += [(path.rpartition(".")[0], path.rpartition(".")[2], e)
            for path, (_, entries) in CLASSES.items() for e in entries if isinstance(e, Member)]


def unwrap(attr, kind):
    """The native function behind a class attribute or module global of the given kind."""
    if kind == "function":
        return attr
    if kind in ("property", "memo_property"):
        assert type(attr) is property and attr.fdel is None
        getter = attr.fget
        if kind == "memo_property":
            assert isinstance(getter, functools._lru_cache_wrapper)
            assert getter.cache_parameters() == {"maxsize": 128, "typed": False}
            getter = getter.__wrapped__
        return getter
    if kind in ("classmethod", "staticmethod"):
        assert type(attr) is {"classmethod": classmethod, "staticmethod": staticmethod}[kind]
        return attr.__func__
    if kind == "memo_method":
        assert isinstance(attr, functools._lru_cache_wrapper)
        assert attr.cache_parameters() == {"maxsize": 128, "typed": False}
        return attr.__wrapped__
    assert kind in ("config", "config_section")
    assert type(attr) is classmethod
    wrapper = attr.__func__
    assert type(wrapper) is not NATIVE
    return wrapper.__wrapped__


def check_doc(doc, expected):
    if expected is None or isinstance(expected, str):
        assert doc == expected
        return
    assert isinstance(doc, str) and doc.strip()
    if expected.first_line is not None:
        assert doc.split("\n", 1)[0] == expected.first_line
    if expected is not ANY_DOC:
        sections = tuple(line.strip() for line in doc.splitlines() if line.strip() in ("Args:", "Returns:"))
        assert sections == expected.sections
    for word in expected.mentions:
        assert word in doc


def check_function(f, module, qualname, signature):
    """`f` against the function a `def` of the same name and parameter list makes in
    the module's namespace; returns that reference."""
    name = qualname.rpartition(".")[2]
    namespace = dict(vars(module))
    exec(f"def {name}{signature}: pass", namespace)
    ref = namespace[name]
    assert type(f) is NATIVE
    assert (f.__name__, f.__qualname__, f.__module__) == (name, qualname, module.__name__)
    assert f.__globals__ is vars(module) and f.__builtins__ is vars(builtins)
    assert inspect.signature(f) == inspect.signature(ref)
    assert str(inspect.signature(f)) == str(inspect.signature(ref))
    assert inspect.getfullargspec(f) == inspect.getfullargspec(ref)
    assert repr(f.__defaults__) == repr(ref.__defaults__)  # repr tells 0.0 from 0
    assert f.__kwdefaults__ == ref.__kwdefaults__
    assert list(f.__annotations__.items()) == list(ref.__annotations__.items())
    assert typing.get_type_hints(f) == typing.get_type_hints(ref)
    code, ref_code = f.__code__, ref.__code__
    for attr in ("co_argcount", "co_posonlyargcount", "co_kwonlyargcount", "co_varnames", "co_name"):
        assert getattr(code, attr) == getattr(ref_code, attr), attr
    mask = inspect.CO_VARARGS | inspect.CO_VARKEYWORDS
    assert code.co_flags & mask == ref_code.co_flags & mask
    assert code.co_qualname == qualname
    assert f.__closure__ is None and f.__type_params__ == ()
    assert callable(f) and inspect.isroutine(f)
    return ref


@pytest.mark.parametrize("module_name, cls_name, member", MEMBERS,
                         ids=[f"{m}.{c}.{e.name}" if c else f"{m}.{e.name}" for m, c, e in MEMBERS])
def test_member_surface(module_name, cls_name, member):
    module = sys.modules[module_name]
    owner = vars(module)[cls_name] if cls_name else module
    attr = vars(owner)[member.name]
    qualname = f"{cls_name}.{member.name}" if cls_name else member.name
    f = unwrap(attr, member.kind)
    ref = check_function(f, module, qualname, member.signature)
    check_doc(f.__doc__, member.doc)
    if member.kind in ("property", "memo_property"):
        assert attr.__doc__ == f.__doc__
        if member.setter is None:
            assert attr.fset is None
        else:
            check_function(attr.fset, module, qualname, member.setter)
            assert attr.fset.__doc__ is None
    # what the class hands out reads as the member itself, wrappers included
    wrapper = {"memo_method": lambda: attr, "memo_property": lambda: attr.fget}.get(
        member.kind, lambda: getattr(attr, "__func__", None))()
    if member.kind not in ("function", "property"):
        assert wrapper.__qualname__ == f.__qualname__ and wrapper.__doc__ == f.__doc__
    if member.kind in ("classmethod", "config", "config_section"):
        params = list(inspect.signature(ref).parameters.values())[1:]
        assert inspect.signature(getattr(owner, member.name)) == inspect.signature(ref).replace(parameters=params)

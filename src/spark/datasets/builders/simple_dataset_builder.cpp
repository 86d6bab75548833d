// spark/datasets/builders/simple_dataset_builder: DatasetError and SimpleSparkDatasetBuilder.
#include "../../body.hpp"
#include "../../modules.hpp"

namespace spark {
namespace {

constexpr const char* reset_doc =
    "Reset the builder.\n"
    "\n"
    "        Returns:\n"
    "            SimpleSparkDatasetBuilder: this instance of the builder with data reset\n"
    "        ";

constexpr const char* add_name_doc =
    "Adds the specified name to the data set\n"
    "\n"
    "        Args:\n"
    "            dataset_name (str): name of the dataset\n"
    "\n"
    "        Returns:\n"
    "            SimpleSparkDatasetBuilder: this instance of the builder with the name set\n"
    "        ";

constexpr const char* add_target_name_doc =
    "Adds the specified name for the dataset target feature.\n"
    "\n"
    "        Args:\n"
    "            target_name (str): name of the target feature\n"
    "\n"
    "        Returns:\n"
    "            SimpleSparkDatasetBuilder: this instance of the builder with the target name set\n"
    "        ";

constexpr const char* add_prediction_name_doc =
    "Adds the specified name for the dataset prediction feature.\n"
    "\n"
    "        Args:\n"
    "            prediction_name (str): name of the prediction feature\n"
    "\n"
    "        Returns:\n"
    "            SimpleSparkDatasetBuilder: this instance of the builder with the prediction name set\n"
    "        ";

constexpr const char* add_feature_names_doc =
    "Adds the names to be used for the predictor features in the dataset\n"
    "\n"
    "        The names should be in column order.\n"
    "\n"
    "        Args:\n"
    "            feature_names (List[str]): names of the predictor features\n"
    "\n"
    "        Returns:\n"
    "            SimpleSparkDatasetBuilder: this instance of the builder with the feature names set\n"
    "        ";

constexpr const char* add_feature_training_data_doc =
    "Adds the features to be used in the training dataset\n"
    "\n"
    "        Args:\n"
    "            training_data (SparkDataFrame): the training part of the dataset\n"
    "        ";

constexpr const char* add_feature_validation_data_doc =
    "Adds the features to be used in the validation dataset\n"
    "\n"
    "        Args:\n"
    "            validation_data (SparkDataFrame): the validation part of the dataset\n"
    "        ";

constexpr const char* add_feature_test_data_doc =
    "Adds the features to be used in the test dataset\n"
    "\n"
    "        Args:\n"
    "            test_data (SparkDataFrame): the testing part of the dataset\n"
    "        ";

constexpr const char* add_feature_data_doc =
    "Adds predictor features data to the dataset\n"
    "\n"
    "        Args:\n"
    "            feature_data (SparkDataFrame): the data to split into training, validation and testing parts\n"
    "\n"
    "        Returns:\n"
    "            SimpleSparkDatasetBuilder: this instance of the builder with the feature data set\n"
    "        ";

constexpr const char* add_train_test_valid_splits_doc =
    "Adds the training, validation and testing splits to the data\n"
    "\n"
    "        Args:\n"
    "            train_valid_test_splits (Tuple[float, float, float]): proportions of the training,\n"
    "                validation and testing parts. Defaults to (0.6, 0.2, 0.2).\n"
    "            random_seed (int): seed of the random split. Defaults to 2.\n"
    "\n"
    "        Returns:\n"
    "            SimpleSparkDatasetBuilder: this instance of the builder with the splits added\n"
    "        ";

constexpr const char* build_doc =
    "Builds and returns a SimpleDataset object\n"
    "\n"
    "        Returns:\n"
    "            SimpleDataset: a dataset built using data and parameters passed to the builder\n"
    "        ";

}  // namespace

int simple_dataset_builder_body(PyObject* module) {
    return run_body(module, [](Module& m) {
        m.from_import("collections", {"OrderedDict"});
        m.from_import("typing", {"List", "Optional", "Tuple", "TypeVar"});
        m.from_import("pyspark.sql", {"DataFrame as SparkDataFrame"});
        m.from_import("pyspark.sql", {"SparkSession"});
        m.from_import("pyspark.sql.functions", {"to_timestamp as spark_to_timestamp"});
        m.from_import("mirel.config", {"use_config_for_missing_args", "use_config_section_for_missing_args"});
        m.from_import("mirel.db.events", {"Events", "handle_event"});
        m.from_import("mirel.datasets", {"SimpleDataset"});
        m.from_import("mirel.utils", {"ensure_mutual_exclusion"});
        m.from_import("...utils", {"guess_cont_cat_col as spark_guess_cont_cat_col"});
        m.from_import("..", {"SimpleSparkDataset"});

        {
            py::object builder_type =
                m["TypeVar"]("SimpleSparkDatasetBuilderType", py::arg("bound") = "SimpleSparkDatasetBuilder");
            // TypeVar takes __module__ from the calling Python frame, which here is importlib's.
            builder_type.attr("__module__") = m["__name__"];
            m.set("SimpleSparkDatasetBuilderType", builder_type);
        }

        {
            ClassBody e(m, "DatasetError", "Exception", "Base class for dataset errors");
            e.finish();
        }

        ClassBody c(m, "SimpleSparkDatasetBuilder", "", "\n    A builder for the SimpleDataset class\n    ");
        c.def<not_built>("__init__", "(self)");
        c.def<not_built>("reset", "(self) -> 'SimpleSparkDatasetBuilder'", reset_doc);
        c.def<not_built>("add_name", "(self, dataset_name: str) -> 'SimpleSparkDatasetBuilder'", add_name_doc);
        c.def<not_built>("add_target_name", "(self, target_name: str) -> 'SimpleSparkDatasetBuilder'",
                         add_target_name_doc);
        c.def<not_built>("add_prediction_name", "(self, prediction_name: str) -> 'SimpleSparkDatasetBuilder'",
                         add_prediction_name_doc);
        c.def<not_built>("add_feature_names", "(self, feature_names: List[str]) -> 'SimpleSparkDatasetBuilder'",
                         add_feature_names_doc);
        c.def<not_built>("add_feature_training_data",
                         "(self, training_data: SparkDataFrame) -> 'SimpleSparkDatasetBuilder'",
                         add_feature_training_data_doc);
        c.def<not_built>("add_feature_validation_data",
                         "(self, validation_data: SparkDataFrame) -> 'SimpleSparkDatasetBuilder'",
                         add_feature_validation_data_doc);
        c.def<not_built>("add_feature_test_data", "(self, test_data: SparkDataFrame)", add_feature_test_data_doc);
        c.def<not_built>("add_feature_data", "(self, feature_data: SparkDataFrame) -> 'SimpleSparkDatasetBuilder'",
                         add_feature_data_doc);
        c.def<not_built>("add_train_test_valid_splits",
                         "(self, train_valid_test_splits: Tuple[float, float, float] = (0.6, 0.2, 0.2),"
                         " random_seed=2) -> 'SimpleSparkDatasetBuilder'",
                         add_train_test_valid_splits_doc);
        c.def<not_built>("add_continuous_features",
                         "(self, continuous_features: List[str]) -> 'SimpleSparkDatasetBuilder'");
        c.def<not_built>("add_categorical_features",
                         "(self, categorical_features: List[str]) -> 'SimpleSparkDatasetBuilder'");
        c.def<not_built>("add_id_features", "(self, id_features: List[str]) -> 'SimpleSparkDatasetBuilder'");
        c.def<not_built>("add_date_features", "(self, date_features: List[str]) -> 'SimpleSparkDatasetBuilder'");
        c.def<not_built>("set_categorical_target", "(self) -> 'SimpleSparkDatasetBuilder'");
        c.def<not_built>("set_continuous_target", "(self) -> 'SimpleSparkDatasetBuilder'");
        c.def<not_built>("build", "(self) -> SimpleDataset", build_doc);

        // @classmethod
        c.decorated<not_built>("from_spark_dataframe", {c["classmethod"]},
                               "(cls, spark_df: SparkDataFrame,"
                               " splits: Tuple[float, float, float] = (0.6, 0.2, 0.2),"
                               " target_feature: Optional[str] = None,"
                               " prediction_feature: Optional[str] = None,"
                               " cat_features: Optional[List[str]] = None,"
                               " cont_features: Optional[List[str]] = None,"
                               " id_features: Optional[List[str]] = None,"
                               " date_features: Optional[List[str]] = None,"
                               " dataset_name: Optional[str] = None,"
                               " convert_date_cols=False,"
                               " datetime_format: str = '',"
                               " random_seed: int = 2) -> 'SimpleSparkDatasetBuilder'");
        // @classmethod
        c.decorated<not_built>("from_split_spark_dataframes", {c["classmethod"]},
                               "(cls, training: Optional[SparkDataFrame] = None,"
                               " validation: Optional[SparkDataFrame] = None,"
                               " testing: Optional[SparkDataFrame] = None,"
                               " target_feature: Optional[str] = None,"
                               " prediction_feature: Optional[str] = None,"
                               " cat_features: Optional[List[str]] = None,"
                               " cont_features: Optional[List[str]] = None,"
                               " id_features: Optional[List[str]] = None,"
                               " date_features: Optional[List[str]] = None,"
                               " convert_date_cols=False,"
                               " datetime_format: str = '',"
                               " dataset_name: Optional[str] = None) -> 'SimpleSparkDatasetBuilder'");
        // @staticmethod
        c.decorated<not_built>("convert_date_columns", {c["staticmethod"]},
                               "(df, date_features: List[str], convert_date_cols: bool = False, datetime_format: str = '')");

        // @classmethod over @use_config_for_missing_args
        c.decorated<not_built>("dataset", {c["classmethod"], c["use_config_for_missing_args"]},
                               "(cls, features: SparkDataFrame,"
                               " target: Optional[SparkDataFrame] = None,"
                               " label: Optional[str] = None,"
                               " prediction: Optional[str] = None,"
                               " cat_col: Optional[List[str]] = None,"
                               " cont_col: Optional[List[str]] = None,"
                               " id_col: Optional[List[str]] = None,"
                               " date_col: Optional[List[str]] = None,"
                               " train_valid_test_splits: Tuple[float, float, float] = (0.8, 0.2, 0.0),"
                               " random_seed: int = 2,"
                               " convert_date_cols: bool = False,"
                               " datetime_format: str = '',"
                               " name: Optional[str] = None,"
                               " register_creation: bool = True) -> SimpleDataset");
        // @classmethod over @use_config_section_for_missing_args(section_name="dataset")
        c.decorated<not_built>("datasets",
                               {c["classmethod"],
                                c["use_config_section_for_missing_args"](py::arg("section_name") = "dataset")},
                               "(cls, training_features: Optional[SparkDataFrame] = None,"
                               " training_target: Optional[SparkDataFrame] = None,"
                               " validation_features: Optional[SparkDataFrame] = None,"
                               " validation_target: Optional[SparkDataFrame] = None,"
                               " testing_features: Optional[SparkDataFrame] = None,"
                               " testing_target: Optional[SparkDataFrame] = None,"
                               " label: Optional[str] = None,"
                               " prediction: Optional[str] = None,"
                               " cat_col: Optional[List[str]] = None,"
                               " cont_col: Optional[List[str]] = None,"
                               " id_col: Optional[List[str]] = None,"
                               " date_col: Optional[List[str]] = None,"
                               " convert_date_cols=False,"
                               " datetime_format='',"
                               " name: Optional[str] = None,"
                               " register_creation: bool = True) -> SimpleDataset");
        c.finish();
    });
}

}  // namespace spark

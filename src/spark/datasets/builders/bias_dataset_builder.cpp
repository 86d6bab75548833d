// spark/datasets/builders/bias_dataset_builder: BiasSparkDatasetBuilder.
#include "../../body.hpp"
#include "../../modules.hpp"

namespace spark {
namespace {

constexpr const char* reset_doc =
    "Reset the builder.\n"
    "\n"
    "        Returns:\n"
    "            BiasSparkDatasetBuilder: this instance of the builder with data reset\n"
    "        ";

constexpr const char* build_doc =
    "Builds and returns a BiasDataset object\n"
    "\n"
    "        Returns:\n"
    "            BiasDataset: a dataset built using data and parameters passed to the builder\n"
    "        ";

constexpr const char* add_protected_name_doc =
    "Adds the specified name for the dataset protected feature.\n"
    "\n"
    "        Args:\n"
    "            protected_name (str): name of the protected feature\n"
    "\n"
    "        Returns:\n"
    "            BiasSparkDatasetBuilder: this instance of the builder with the protected feature name set\n"
    "        ";

}  // namespace

int bias_dataset_builder_body(PyObject* module) {
    return run_body(module, [](Module& m) {
        m.from_import("typing", {"List", "Optional", "Tuple"});
        m.from_import("mirel.biasparams", {"BiasParams"});
        m.from_import("mirel.db.events", {"Events", "handle_event"});
        m.from_import("mirel.config", {"use_config_for_missing_args", "use_config_section_for_missing_args"});
        m.from_import("pyspark.sql", {"DataFrame as SparkDataFrame"});
        m.from_import("..", {"BiasSparkDataset"});
        m.from_import(".simple_dataset_builder", {"DatasetError", "SimpleSparkDatasetBuilder"});

        ClassBody c(m, "BiasSparkDatasetBuilder", "SimpleSparkDatasetBuilder");
        c.def<not_built>("reset", "(self)", reset_doc);
        c.def<not_built>("build", "(self)", build_doc);
        c.def<not_built>("add_protected_name", "(self, protected_name: str) -> 'BiasSparkDatasetBuilder'",
                         add_protected_name_doc);
        c.def<not_built>("set_retain_protected_feature",
                         "(self, retain_protected_feature: bool) -> 'BiasSparkDatasetBuilder'");

        // @classmethod
        c.decorated<not_built>("from_spark_dataframe", {c["classmethod"]},
                               "(cls, spark_df: SparkDataFrame,"
                               " splits: Tuple[float, float, float] = (0.6, 0.2, 0.2),"
                               " target_feature: Optional[str] = None,"
                               " predicted_feature: Optional[str] = None,"
                               " cat_features: Optional[List[str]] = None,"
                               " cont_features: Optional[List[str]] = None,"
                               " id_features: Optional[List[str]] = None,"
                               " date_features: Optional[List[str]] = None,"
                               " dataset_name: Optional[str] = None,"
                               " convert_date_cols=False,"
                               " datetime_format: str = '',"
                               " random_seed: int = 2,"
                               " protected_feature: Optional[str] = None,"
                               " retain_protected_feature: bool = False) -> 'BiasSparkDatasetBuilder'");
        // @classmethod
        c.decorated<not_built>("from_split_spark_dataframes", {c["classmethod"]},
                               "(cls, training: Optional[SparkDataFrame] = None,"
                               " validation: Optional[SparkDataFrame] = None,"
                               " testing: Optional[SparkDataFrame] = None,"
                               " target_feature: Optional[str] = None,"
                               " predicted_feature: Optional[str] = None,"
                               " cat_features: Optional[List[str]] = None,"
                               " cont_features: Optional[List[str]] = None,"
                               " id_features: Optional[List[str]] = None,"
                               " date_features: Optional[List[str]] = None,"
                               " convert_date_cols=False,"
                               " datetime_format: str = '',"
                               " dataset_name: Optional[str] = None,"
                               " protected_feature: Optional[str] = None,"
                               " retain_protected_feature: bool = False) -> 'BiasSparkDatasetBuilder'");

        // @classmethod over @use_config_for_missing_args
        c.decorated<not_built>("dataset", {c["classmethod"], c["use_config_for_missing_args"]},
                               "(cls, features: SparkDataFrame,"
                               " label: Optional[str] = None,"
                               " prediction: Optional[str] = None,"
                               " cat_col: Optional[List[str]] = None,"
                               " cont_col: Optional[List[str]] = None,"
                               " train_valid_test_splits=(0.8, 0.2, 0.0),"
                               " id_col: Optional[List[str]] = None,"
                               " date_col: Optional[List[str]] = None,"
                               " bias_params: Optional[BiasParams] = None,"
                               " convert_date_cols: bool = False,"
                               " datetime_format: str = '',"
                               " remove_protected_from_features: bool = True,"
                               " random_seed=2,"
                               " name=None,"
                               " register_creation: bool = True) -> BiasSparkDataset");
        // @classmethod over @use_config_section_for_missing_args(section_name="dataset")
        c.decorated<not_built>("datasets",
                               {c["classmethod"],
                                c["use_config_section_for_missing_args"](py::arg("section_name") = "dataset")},
                               "(cls, training_features: Optional[SparkDataFrame] = None,"
                               " validation_features: Optional[SparkDataFrame] = None,"
                               " testing_features: Optional[SparkDataFrame] = None,"
                               " label: Optional[str] = None,"
                               " prediction: Optional[str] = None,"
                               " cat_col: Optional[List[str]] = None,"
                               " cont_col: Optional[List[str]] = None,"
                               " bias_params: Optional[BiasParams] = None,"
                               " remove_protected_from_features: bool = True,"
                               " id_col: Optional[List[str]] = None,"
                               " date_col: Optional[List[str]] = None,"
                               " convert_date_cols=False,"
                               " datetime_format: str = '',"
                               " name: Optional[str] = None,"
                               " register_creation: bool = True) -> BiasSparkDataset");
        c.decorated<not_built>("bias_params",
                               {c["classmethod"],
                                c["use_config_section_for_missing_args"](py::arg("section_name") = "dataset")},
                               "(cls, bias_params: Optional[BiasParams] = None, protected=None, privileged=None,"
                               " unprivileged=None, positive_outcome_label=None, negative_outcome_label=None)");
        c.finish();
    });
}

}  // namespace spark

// spark/datasets/bias_spark_dataset: BiasSparkPredictionCache and BiasSparkDataset.
#include "../body.hpp"
#include "../modules.hpp"

namespace spark {

int bias_spark_dataset_body(PyObject* module) {
    return run_body(module, [](Module& m) {
        m.from_import("functools", {"lru_cache"});
        m.from_import("typing", {"Any", "List", "Optional", "Sequence", "Tuple", "Union"});
        m.from_import("mirel.datasets", {"AbstractDataset", "BiasDataset", "DatasetSegment", "PredictionCache"});
        m.from_import("pyspark.sql.dataframe", {"DataFrame"});
        m.from_import("..utils", {"hash_df"});
        m.from_import(".base_spark_dataset", {"BaseSparkDatasetMixin"});

        {
            ClassBody c(m, "BiasSparkPredictionCache", "PredictionCache[DataFrame, DataFrame]");
            c.def<not_built>("__init__",
                             "(self, df: DataFrame, target_label: str, protected_label: str, predicted_label: str)");
            c.decorated<not_built>("get_data", {c["lru_cache"](py::arg("maxsize") = 128)},
                                   "(self, condition: str = '') -> DataFrame");
            c.def<not_built>("get_target", "(self, condition: str = '') -> Union[DataFrame, str]");
            c.def<not_built>("get_protected", "(self, condition: str = '') -> Optional[Union[DataFrame, str]]");
            c.def<not_built>("get_predicted", "(self, condition: str = '') -> Union[DataFrame, str]");
            c.def<not_built>("set_cache",
                             "(self, df: DataFrame, target_label: str, protected_label: str, predicted_label: str)");
            c.finish();
        }

        ClassBody c(m, "BiasSparkDataset", "BaseSparkDatasetMixin, BiasDataset[DataFrame, DataFrame]",
                    "\n    Implementation of the BiasDataset class using spark dataframes\n    ");
        c.def<not_built>("__init__",
                         "(self, training_data: Optional[DataFrame] = None,"
                         " validation_data: Optional[DataFrame] = None,"
                         " testing_data: Optional[DataFrame] = None,"
                         " feature_names: Optional[Sequence[str]] = None,"
                         " categorical_features: Optional[Sequence[str]] = None,"
                         " continuous_features: Optional[Sequence[str]] = None,"
                         " date_features: Optional[Sequence[str]] = None,"
                         " id_features: Optional[Sequence[str]] = None,"
                         " history: Optional[List[Tuple[str, str, dict]]] = None,"
                         " target_name: Optional[str] = None,"
                         " protected_name: Optional[str] = None,"
                         " prediction_name: Optional[str] = None,"
                         " name: Optional[str] = None,"
                         " target_categorical: bool = True,"
                         " retain_protected_feature: bool = False,"
                         " is_algorithmic: bool = False)");
        c.property<not_built>("protected_name", "(self) -> str");
        c.property<not_built>("protected_training", "(self) -> DataFrame");
        c.property<not_built>("protected_validation", "(self) -> DataFrame");
        c.property<not_built>("protected_testing", "(self) -> DataFrame");
        c.property<not_built>("protected", "(self) -> DataFrame");
        c.def<not_built>("get_restricted_features", "(self) -> Tuple[str, ...]");
        c.def<not_built>("compare_feature",
                         "(self, other_dataset: AbstractDataset[DataFrame, DataFrame], afeature: str)");
        c.def<not_built>("get_metric_calculation_params", "(self, condition: str = '') -> Tuple");
        c.def<not_built>("get_protected_metric_calculation_params", "(self, condition: str = '') -> Any");
        c.def<not_built>("filter",
                         "(self, condition: str, dataset_segment: DatasetSegment = DatasetSegment.ALL)"
                         " -> 'BiasSparkDataset'");
        c.def<not_built>("get_segment_data",
                         "(self, name: str, dataset_segment: DatasetSegment = DatasetSegment.ALL, mask: str = '')");
        c.def<not_built>("cache_predictions",
                         "(self, predictions: DataFrame, prediction_name: str, condition: str) -> None");
        c.def<not_built>("get_predictions_cache", "(self) -> Optional[BiasSparkPredictionCache]");
        c.finish();
    });
}

}  // namespace spark

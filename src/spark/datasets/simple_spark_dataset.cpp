// spark/datasets/simple_spark_dataset: SimpleSparkPredictionCache and SimpleSparkDataset.
#include "../body.hpp"
#include "../modules.hpp"

namespace spark {

int simple_spark_dataset_body(PyObject* module) {
    return run_body(module, [](Module& m) {
        m.from_import("typing", {"List", "Optional", "Sequence", "Tuple", "Union"});
        m.from_import("mirel.datasets", {"AbstractDataset", "DatasetSegment", "PredictionCache", "SimpleDataset"});
        m.from_import("pyspark.sql.dataframe", {"DataFrame"});
        m.from_import("..utils", {"hash_df"});
        m.from_import(".base_spark_dataset", {"BaseSparkDatasetMixin"});

        {
            ClassBody c(m, "SimpleSparkPredictionCache", "PredictionCache[DataFrame, DataFrame]");
            c.def<not_built>("__init__", "(self, df: DataFrame, target_label: str, predicted_label: str)");
            c.def<not_built>("get_data", "(self, condition: str = '') -> DataFrame");
            c.def<not_built>("get_target", "(self, condition: str = '') -> Union[DataFrame, str]");
            c.def<not_built>("get_protected", "(self, condition: str = '') -> Optional[Union[DataFrame, str]]");
            c.def<not_built>("get_predicted", "(self, condition: str = '') -> Union[DataFrame, str]");
            c.def<not_built>("set_cache", "(self, df: DataFrame, target_label: str, predicted_label: str)");
            c.finish();
        }

        ClassBody c(m, "SimpleSparkDataset", "BaseSparkDatasetMixin, SimpleDataset[DataFrame, DataFrame]",
                    "\n    Implementation of the Simple dataset class using spark dataframes\n    ");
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
                         " prediction_name: Optional[str] = None,"
                         " name: Optional[str] = None,"
                         " target_categorical: bool = True,"
                         " is_algorithmic: bool = False)");
        c.def<not_built>("compare_feature",
                         "(self, other_dataset: AbstractDataset[DataFrame, DataFrame], afeature: str)");
        c.def<not_built>("filter",
                         "(self, condition: str, dataset_segment: DatasetSegment = DatasetSegment.ALL)"
                         " -> 'SimpleSparkDataset'");
        c.def<not_built>("cache_predictions",
                         "(self, predictions: DataFrame, prediction_name: str, condition: str) -> None");
        c.def<not_built>("get_predictions_cache", "(self) -> Optional[SimpleSparkPredictionCache]");
        c.finish();
    });
}

}  // namespace spark

// spark/datasets/bias_spark_dataset: BiasSparkPredictionCache and BiasSparkDataset.
#include "../body.hpp"
#include "../modules.hpp"
#include "../ops.hpp"
#include "concrete.hpp"

namespace spark {
namespace {

using concrete::stored_label;

// --- BiasSparkPredictionCache ---------------------------------------------------------

using CacheParams = Params<"self", "df", "target_label", "protected_label", "predicted_label">;

py::object cache_init(const CacheParams& a) {
    a["self"].attr("set_cache")(a["df"], a["target_label"], a["protected_label"], a["predicted_label"]);
    return py::none();
}

// The frame first: when `cache()` fails nothing of the earlier fill is replaced. A
// refill starts a new record of filtered frames and empties the memo of `get_data`,
// so that no call answers from the earlier fill; other caches find their frames
// again in their own records.
py::object set_cache(const CacheParams& a) {
    py::handle self = a["self"];
    py::object cached = a["df"].attr("cache")();
    bool refill = py::hasattr(self, "_cache");
    py::setattr(self, "_cache", cached);
    py::setattr(self, "_target_label", a["target_label"]);
    py::setattr(self, "_protected_label", a["protected_label"]);
    py::setattr(self, "_predicted_label", a["predicted_label"]);
    py::setattr(self, "_filtered", py::module_::import("weakref").attr("WeakValueDictionary")());
    if (refill) a.defining_class().attr("get_data").attr("cache_clear")();
    return py::none();
}

// Memoised by the class; the frames filtered in this fill are also recorded (weakly)
// on the instance, so a call repeated after the memo was emptied by another cache's
// refill returns the identical frame.
py::object get_data(const Params<"self", "condition">& a) {
    py::handle self = a["self"], condition = a["condition"];
    py::object cached = self.attr("_cache");
    if (compare(condition, py::str(""), Py_EQ)) return cached;
    py::object record = self.attr("_filtered");
    py::object frame = record.attr("get")(condition);
    if (!frame.is_none()) return frame;
    frame = cached.attr("filter")(condition);
    if (PyType_SUPPORTS_WEAKREFS(Py_TYPE(frame.ptr()))) record[condition] = frame;
    return frame;
}

constexpr char kTargetLabel[] = "_target_label";
constexpr char kProtectedLabel[] = "_protected_label";
constexpr char kPredictedLabel[] = "_predicted_label";

}  // namespace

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
            c.def<cache_init>("__init__",
                              "(self, df: DataFrame, target_label: str, protected_label: str, predicted_label: str)");
            c.memoised<get_data>("get_data", "(self, condition: str = '') -> DataFrame");
            c.def<stored_label<kTargetLabel>>("get_target", "(self, condition: str = '') -> Union[DataFrame, str]");
            c.def<stored_label<kProtectedLabel>>("get_protected",
                                                 "(self, condition: str = '') -> Optional[Union[DataFrame, str]]");
            c.def<stored_label<kPredictedLabel>>("get_predicted", "(self, condition: str = '') -> Union[DataFrame, str]");
            c.def<set_cache>("set_cache",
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

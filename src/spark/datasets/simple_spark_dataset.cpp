// spark/datasets/simple_spark_dataset: SimpleSparkPredictionCache and SimpleSparkDataset.
#include "../body.hpp"
#include "../modules.hpp"
#include "../ops.hpp"
#include "concrete.hpp"

namespace spark {
namespace {

using concrete::stored_label;

// --- SimpleSparkPredictionCache ------------------------------------------------------

using CacheParams = Params<"self", "df", "target_label", "predicted_label">;

// Fills through an attribute lookup of `set_cache` on the object, so construction and refill share
// one path and a subclass's override also runs at construction.
py::object cache_init(const CacheParams& a) {
    a["self"].attr("set_cache")(a["df"], a["target_label"], a["predicted_label"]);
    return py::none();
}

// The frame first: when `cache()` fails nothing of the earlier fill is replaced.
py::object set_cache(const CacheParams& a) {
    py::handle self = a["self"];
    // Spark's `cache()` is lazy: it marks the frame and returns it, and the first action on the
    // frame computes and keeps the rows.
    py::object cached = a["df"].attr("cache")();
    py::setattr(self, "_cache", cached);
    py::setattr(self, "_target_label", a["target_label"]);
    py::setattr(self, "_predicted_label", a["predicted_label"]);
    return py::none();
}

// An empty condition means the whole cached frame and returns that same object. It must not reach
// `filter`, which parses its string as a SQL expression and fails on an empty one; a condition
// such as "age > 30" gives a new lazy frame over the cached rows.
py::object get_data(const Params<"self", "condition">& a) {
    py::object cached = a["self"].attr("_cache");
    if (compare(a["condition"], py::str(""), Py_EQ)) return cached;
    return cached.attr("filter")(a["condition"]);
}

// Named arrays because a string literal cannot be a template argument; `stored_label` is
// instantiated with them. The texts must equal the attribute names that `set_cache` writes.
constexpr char kTargetLabel[] = "_target_label";
constexpr char kPredictedLabel[] = "_predicted_label";

// `set_cache` stores no protected label, so the answer is None whatever the condition, which the
// Optional in the registered signature allows.
py::object no_protected(const Params<"self", "condition">&) { return py::none(); }

// --- SimpleSparkDataset ---------------------------------------------------------------

using InitParams = Params<"self", "training_data", "validation_data", "testing_data", "feature_names",
                          "categorical_features", "continuous_features", "date_features", "id_features", "history",
                          "target_name", "prediction_name", "name", "target_categorical", "is_algorithmic">;

// The core constructor has to run first, since `store_checksums` reads the parts back from the
// object's attributes and not from the arguments.
py::object init(const InitParams& a) {
    py::handle self = a["self"];
    concrete::init_core(a);
    // The flag is not handed to the core; here it only switches hashing off. With it set, each
    // part counts as 0, so each entry and the overall checksum are sixteen zeros.
    concrete::store_checksums(a, self, a["is_algorithmic"]);
    // None means not filled yet: `fill_prediction_cache` tests for it to choose between making a
    // cache and refilling the one there.
    py::setattr(self, "_prediction_cache", py::none());
    return py::none();
}

// The row count is compared first because the column check looks in one direction only. With 1, 2
// here and 1, 2, 3 in the other dataset nothing of ours is missing there, yet the columns differ;
// equal counts together with nothing missing mean the same values with the same repeats.
py::object compare_feature(const Params<"self", "other_dataset", "afeature">& a) {
    py::handle self = a["self"], other = a["other_dataset"];
    if (!concrete::same_number_of_samples(self, other)) return py::bool_(false);
    return concrete::same_feature_or_target(self, other, a["afeature"]);
}

// The result is a SimpleSparkDataset even when called on a subclass, and it carries zero checksums
// because the keywords mark it as algorithmic. A dataset named "train" filtered by "age > 30"
// becomes "train|age > 30".
py::object filter(const Params<"self", "condition", "dataset_segment">& a) {
    py::dict kw = concrete::filtered_keywords(a, a["self"], a["condition"], a["dataset_segment"]);
    return a.global("SimpleSparkDataset")(**kw);
}

// The target label comes from the dataset, but the prediction label comes from the argument, so it
// may differ from the dataset's own `prediction_name`.
py::object cache_predictions(const Params<"self", "predictions", "prediction_name", "condition">& a) {
    py::handle self = a["self"];
    return concrete::fill_prediction_cache(a, self, "SimpleSparkPredictionCache", a["predictions"], a["condition"], [&] {
        // The order must follow the parameters of `set_cache`, target before predicted: both are
        // plain strings, so a swap would raise no error.
        return std::vector<py::object>{self.attr("target_name"), a.own("prediction_name")};
    });
}

// None until `cache_predictions` has run once; afterwards the same cache object, which later calls
// refill in place.
py::object get_predictions_cache(const Params<"self">& a) { return a["self"].attr("_prediction_cache"); }

}  // namespace

int simple_spark_dataset_body(PyObject* module) {
    return run_body(module, [](Module& m) {
        m.from_import("typing", {"List", "Optional", "Sequence", "Tuple", "Union"});
        // `DatasetSegment`, like `hash_df` below, is also looked up by name when the helpers in
        // concrete.hpp run, so these imports must stay even where the class definitions do not
        // mention them.
        m.from_import("mirel.datasets", {"AbstractDataset", "DatasetSegment", "PredictionCache", "SimpleDataset"});
        m.from_import("pyspark.sql.dataframe", {"DataFrame"});
        m.from_import("..utils", {"hash_df"});
        m.from_import(".base_spark_dataset", {"BaseSparkDatasetMixin"});

        {
            // The block ends this `c` before the dataset's ClassBody takes the same name. The
            // cache class comes first because an annotation of the dataset class names it.
            ClassBody c(m, "SimpleSparkPredictionCache", "PredictionCache[DataFrame, DataFrame]");
            c.def<cache_init>("__init__", "(self, df: DataFrame, target_label: str, predicted_label: str)");
            c.def<get_data>("get_data", "(self, condition: str = '') -> DataFrame");
            c.def<stored_label<kTargetLabel>>("get_target", "(self, condition: str = '') -> Union[DataFrame, str]");
            c.def<no_protected>("get_protected", "(self, condition: str = '') -> Optional[Union[DataFrame, str]]");
            c.def<stored_label<kPredictedLabel>>("get_predicted", "(self, condition: str = '') -> Union[DataFrame, str]");
            c.def<set_cache>("set_cache", "(self, df: DataFrame, target_label: str, predicted_label: str)");
            c.finish();
        }

        // The mixin stands before SimpleDataset, so in Python's method resolution order its
        // methods win where both define one.
        ClassBody c(m, "SimpleSparkDataset", "BaseSparkDatasetMixin, SimpleDataset[DataFrame, DataFrame]",
                    "\n    Implementation of the Simple dataset class using spark dataframes\n    ");
        c.def<init>("__init__",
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
        c.def<compare_feature>("compare_feature",
                               "(self, other_dataset: AbstractDataset[DataFrame, DataFrame], afeature: str)");
        c.def<filter>("filter",
                      "(self, condition: str, dataset_segment: DatasetSegment = DatasetSegment.ALL)"
                      " -> 'SimpleSparkDataset'");
        c.def<cache_predictions>("cache_predictions",
                                 "(self, predictions: DataFrame, prediction_name: str, condition: str) -> None");
        c.def<get_predictions_cache>("get_predictions_cache", "(self) -> Optional[SimpleSparkPredictionCache]");
        c.finish();
    });
}

}  // namespace spark

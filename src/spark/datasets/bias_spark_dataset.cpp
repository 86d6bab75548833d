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

// Goes through the `set_cache` attribute of the instance, so a subclass that overrides it is also
// filled by its own version at construction. On a new instance `_cache` is not set yet, which
// set_cache reads as a first fill; running `__init__` again on the same object counts as a refill.
py::object cache_init(const CacheParams& a) {
    a["self"].attr("set_cache")(a["df"], a["target_label"], a["protected_label"], a["predicted_label"]);
    return py::none();
}

// The frames that `get_data` filtered, per cache: the module's `_filtered_frames`
// maps each cache (weakly) to the `_cache` frame of the fill they were made from and
// a dict {condition: frame}. A record made for another frame than the current
// `_cache` is of an earlier fill, so a cache that refills through its own
// `set_cache`, or a copy that shares the frame, starts a record of its own.

// The frame first: when `cache()` fails nothing of the earlier fill is replaced. A
// refill empties the memo of `get_data`, so that no call answers from the earlier
// fill, and drops this cache's record; other caches find their frames again in
// their own records.
py::object set_cache(const CacheParams& a) {
    py::handle self = a["self"];
    py::object cached = a["df"].attr("cache")();
    // Has to be asked before `_cache` is assigned on the next line; asked afterwards it would be
    // true on a first fill too, and every new cache would empty the memo shared by the class.
    bool refill = py::hasattr(self, "_cache");
    py::setattr(self, "_cache", cached);
    py::setattr(self, "_target_label", a["target_label"]);
    py::setattr(self, "_protected_label", a["protected_label"]);
    py::setattr(self, "_predicted_label", a["predicted_label"]);
    if (refill) {
        // The memo hangs on the function in the class, not on the instance, so it can only be
        // emptied for all caches at once. That costs the others a lookup in their records, not a
        // new filter.
        a.defining_class().attr("get_data").attr("cache_clear")();
        // The None default matters: a cache that was filled but never asked for a condition has no
        // record, and a bare pop would raise KeyError.
        a.global("_filtered_frames").attr("pop")(self, py::none());
    }
    return py::none();
}

// The record {condition: frame} of the fill of `cached`, new when the one kept is of
// another fill.
py::object frames_of_fill(py::handle records, py::handle self, py::handle cached) {
    py::object record = records.attr("get")(self);
    // Compared by identity, not equality: the question is whether the record belongs to this very
    // frame object, and a matching one hands back its dict for the caller to read and extend.
    if (!record.is_none() && item(record, 0).is(cached)) return item(record, 1);
    py::dict frames;
    // Assignment replaces a record of an earlier fill. The tuple and the caller share one dict, so
    // a frame added to the returned dict is in the record without storing it again.
    records[self] = py::make_tuple(cached, frames);
    return std::move(frames);
}

// Memoised by the class. The frames of the current fill are held in the record, so
// a call repeated after the memo was emptied (by any cache's refill) or evicted
// returns the identical frame.
py::object get_data(const Params<"self", "condition">& a) {
    py::handle self = a["self"], condition = a["condition"];
    py::object cached = self.attr("_cache");
    // The empty condition means the whole frame and leaves before the records are touched, so no
    // entry for it is ever made there.
    if (compare(condition, py::str(""), Py_EQ)) return cached;
    py::object records = a.global("_filtered_frames");
    py::object frames = frames_of_fill(records, self, cached);
    if (contains(frames, condition)) return frames[condition];
    // Spark's filter makes a new frame object at each call, so identity depends on keeping the
    // first one. The record is looked up again after the filter instead of reusing `frames`, as a
    // refill may have dropped it meanwhile; setdefault then returns whichever frame was stored
    // first.
    py::object frame = cached.attr("filter")(condition);
    // another thread may have filtered the same condition meanwhile: its frame stays
    return frames_of_fill(records, self, cached).attr("setdefault")(condition, frame);
}

// Named arrays, because a string literal cannot be a template argument. The spelling must stay
// equal to the attribute names that set_cache writes, since the label getters registered below are
// instantiated with these.
constexpr char kTargetLabel[] = "_target_label";
constexpr char kProtectedLabel[] = "_protected_label";
constexpr char kPredictedLabel[] = "_predicted_label";

// --- BiasSparkDataset -----------------------------------------------------------------

constexpr char kTraining[] = "_training_data";
constexpr char kValidation[] = "_validation_data";
constexpr char kTesting[] = "_testing_data";
constexpr char kAll[] = "_all_data";

using InitParams = Params<"self", "training_data", "validation_data", "testing_data", "feature_names",
                          "categorical_features", "continuous_features", "date_features", "id_features", "history",
                          "target_name", "protected_name", "prediction_name", "name", "target_categorical",
                          "retain_protected_feature", "is_algorithmic">;

py::object init(const InitParams& a) {
    py::handle self = a["self"], protected_name = a["protected_name"];
    // Comes before the protected checks, which read the three data parts and
    // `_non_id_date_features` back from self.
    concrete::init_core(a);

    if (protected_name.is_none()) raise_value_error("Protected name not provided");
    const std::pair<const char*, const char*> parts[] = {
        {kTraining, "Protected name not present in training data."},
        {kValidation, "Protected name not present in validation data."},
        {kTesting, "Protected name not present in testing data."}};
    // Parts are checked in the order training, validation, testing, and the first one without the
    // column decides the message. `columns` is read without a test for None, so all three
    // attributes must hold frames by now.
    for (const auto& [part, message] : parts)
        if (!contains(self.attr(part).attr("columns"), protected_name)) raise_value_error(message);
    // Stored before the feature list is edited, because the `protected_name` property used there
    // reads this attribute.
    py::setattr(self, "_protected_name", protected_name);
    // Edits the feature list in place. With features [age, sex, income] and protected column sex,
    // the model keeps [age, income]; with the retain flag set the list stays as it is. A Python
    // list raises ValueError when asked to remove a name it lacks.
    if (!truth(a["retain_protected_feature"])) {
        py::object features = self.attr("_non_id_date_features");
        features.attr("remove")(self.attr("protected_name"));
    }

    concrete::store_checksums(a, self, a["is_algorithmic"]);
    py::setattr(self, "_retain_protected_feature", a["retain_protected_feature"]);
    // Set even though there is nothing to hold yet, so that get_predictions_cache answers None on
    // a fresh dataset instead of raising AttributeError.
    py::setattr(self, "_prediction_cache", py::none());
    return py::none();
}

py::object protected_name(const Params<"self">& a) { return a["self"].attr("_protected_name"); }

// One instantiation per data part backs the four protected column properties. The frame is read at
// each access, so the property follows the attribute if that is replaced.
template <const char* Frame>
py::object protected_column(const Params<"self">& a) {
    py::object frame = a["self"].attr(Frame);
    return column_of(frame, a["self"].attr("protected_name"));
}

py::object get_restricted_features(const Params<"self">& a) {
    py::handle self = a["self"];
    bool retained = truth(self.attr("_retain_protected_feature"));
    py::object names = super_of(a).attr("get_restricted_features")();
    // A retained protected column is an ordinary model feature, so it is not added to the
    // restricted names. Otherwise a parent result of ("id",) becomes ("id", "sex"), as a new
    // tuple.
    if (retained) return names;
    return plus(names, py::make_tuple(self.attr("protected_name")));
}

py::object compare_feature(const Params<"self", "other_dataset", "afeature">& a) {
    py::handle self = a["self"], other = a["other_dataset"], afeature = a["afeature"];
    if (!concrete::same_number_of_samples(self, other)) return py::bool_(false);
    // The protected column is matched by role, not by name: `protected` of the other dataset is
    // compared even when its column is called something else. A dataset that is no BiasDataset
    // counts as different. The lambda leaves it to no_rows_missing when to fetch the other side.
    if (compare(afeature, self.attr("protected_name"), Py_EQ)) {
        if (!is_instance(other, a.global("BiasDataset"))) return py::bool_(false);
        return concrete::no_rows_missing(self.attr("protected"), [&] { return other.attr("protected"); });
    }
    return concrete::same_feature_or_target(self, other, afeature);
}

// The validation part narrowed to the model's columns: the features as listed, then
// the target, the protected column and the prediction column, each unless the list
// holds it already (a retained protected column, a protected target).
py::object get_metric_calculation_params(const Params<"self", "condition">& a) {
    py::handle self = a["self"], condition = a["condition"];
    // With features [age, income], target y, protected sex and prediction p the list becomes [age,
    // income, y, sex, p]. If sex is retained and the features are [age, sex, income], it becomes
    // [age, sex, income, y, p].
    py::object calculation_features = list_of(self.attr("_non_id_date_features"));
    concrete::append_new(calculation_features, self.attr("target_name"));
    concrete::append_new(calculation_features, self.attr("protected_name"));
    if (truth(self.attr("has_predictions"))) concrete::append_new(calculation_features, self.attr("prediction_name"));
    py::object frame = self.attr(kValidation);
    // Filtered before the columns are narrowed, so the condition may also use a column that is
    // about to be dropped, such as an id or a date.
    if (!compare(condition, py::str(""), Py_EQ)) frame = frame.attr("filter")(condition);
    frame = column_of(frame, calculation_features);
    py::object prediction_name = self.attr("prediction_name");
    py::object target_name = self.attr("target_name");
    // The protected name goes out as a list of one, unlike the prediction and target names, which
    // are plain values. Callers unpack by position, so the order of the tuple is part of the
    // contract.
    py::list protected_names;
    protected_names.append(self.attr("protected_name"));
    return py::make_tuple(frame, prediction_name, target_name, protected_names);
}

// The condition is accepted but has no influence on the answer.
py::object get_protected_metric_calculation_params(const Params<"self", "condition">& a) {
    return a["self"].attr("protected_name");
}

py::object filter(const Params<"self", "condition", "dataset_segment">& a) {
    py::dict kw = concrete::filtered_keywords(a, a["self"], a["condition"], a["dataset_segment"], true);
    // Built through the constructor, so the protected column is checked again in the new parts.
    // The class is taken from the module, so a subclass instance also yields a plain
    // BiasSparkDataset.
    return a.global("BiasSparkDataset")(**kw);
}

// The protected column is answered here, not memoised; every other column by the
// mixin's memoised version.
py::object get_segment_data(const Params<"self", "name", "dataset_segment", "mask">& a) {
    py::handle self = a["self"], name = a["name"], segment = a["dataset_segment"], mask = a["mask"];
    if (compare(name, self.attr("protected_name"), Py_NE))
        return super_of(a).attr("get_segment_data")(py::arg("name") = name, py::arg("dataset_segment") = segment,
                                                    py::arg("mask") = mask);
    struct Row {
        const char* segment;
        const char* frame;
        const char* column;
    };
    const Row rows[] = {{"TRAINING", kTraining, "protected_training"},
                        {"VALIDATION", kValidation, "protected_validation"},
                        {"TESTING", kTesting, "protected_testing"}};
    // Stays in force when no row matches, so ALL, or any value other than the three listed, reads
    // the whole data.
    const char* frame = kAll;
    const char* column = "protected";
    py::object segments = a.global("DatasetSegment");
    for (const Row& row : rows) {
        if (compare(segment, segments.attr(row.segment), Py_EQ)) {
            frame = row.frame;
            column = row.column;
            break;
        }
    }
    // Without a mask the property of the part is enough: VALIDATION gives `protected_validation`.
    // With the mask "age > 30" the full `_validation_data` frame is filtered first and the
    // protected column taken afterwards, because the mask may refer to other columns.
    if (compare(mask, py::str(""), Py_EQ)) return self.attr(column);
    py::object filtered = self.attr(frame).attr("filter")(mask);
    return column_of(filtered, self.attr("protected_name"));
}

py::object cache_predictions(const Params<"self", "predictions", "prediction_name", "condition">& a) {
    py::handle self = a["self"];
    // The names are listed in the order in which set_cache takes its labels: target, protected,
    // predicted. The lambda captures by reference, so it must not be kept beyond this call.
    return concrete::fill_prediction_cache(a, self, "BiasSparkPredictionCache", a["predictions"], a["condition"], [&] {
        return std::vector<py::object>{self.attr("target_name"), self.attr("protected_name"),
                                       a.own("prediction_name")};
    });
}

py::object get_predictions_cache(const Params<"self">& a) { return a["self"].attr("_prediction_cache"); }

}  // namespace

int bias_spark_dataset_body(PyObject* module) {
    return run_body(module, [](Module& m) {
        m.from_import("functools", {"lru_cache"});
        m.from_import("typing", {"Any", "List", "Optional", "Sequence", "Tuple", "Union"});
        m.from_import("mirel.datasets", {"AbstractDataset", "BiasDataset", "DatasetSegment", "PredictionCache"});
        m.from_import("pyspark.sql.dataframe", {"DataFrame"});
        m.from_import("..utils", {"hash_df"});
        m.from_import(".base_spark_dataset", {"BaseSparkDatasetMixin"});
        // Must exist before the first get_data call, which finds it by name in the module. Its
        // keys are weak, so a record does not by itself keep its cache alive.
        m.set("_filtered_frames", py::module_::import("weakref").attr("WeakKeyDictionary")());

        {
            ClassBody c(m, "BiasSparkPredictionCache", "PredictionCache[DataFrame, DataFrame]");
            c.def<cache_init>("__init__",
                              "(self, df: DataFrame, target_label: str, protected_label: str, predicted_label: str)");
            // Has to be memoised rather than a plain def: set_cache calls `cache_clear` on this
            // method at each refill.
            c.memoised<get_data>("get_data", "(self, condition: str = '') -> DataFrame");
            c.def<stored_label<kTargetLabel>>("get_target", "(self, condition: str = '') -> Union[DataFrame, str]");
            c.def<stored_label<kProtectedLabel>>("get_protected",
                                                 "(self, condition: str = '') -> Optional[Union[DataFrame, str]]");
            c.def<stored_label<kPredictedLabel>>("get_predicted", "(self, condition: str = '') -> Union[DataFrame, str]");
            c.def<set_cache>("set_cache",
                             "(self, df: DataFrame, target_label: str, protected_label: str, predicted_label: str)");
            c.finish();
        }

        // The mixin stands before BiasDataset, so its methods win where both define one, and the
        // super calls in get_segment_data and get_restricted_features look there first.
        ClassBody c(m, "BiasSparkDataset", "BaseSparkDatasetMixin, BiasDataset[DataFrame, DataFrame]",
                    "\n    Implementation of the BiasDataset class using spark dataframes\n    ");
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
                    " protected_name: Optional[str] = None,"
                    " prediction_name: Optional[str] = None,"
                    " name: Optional[str] = None,"
                    " target_categorical: bool = True,"
                    " retain_protected_feature: bool = False,"
                    " is_algorithmic: bool = False)");
        c.property<protected_name>("protected_name", "(self) -> str");
        c.property<protected_column<kTraining>>("protected_training", "(self) -> DataFrame");
        c.property<protected_column<kValidation>>("protected_validation", "(self) -> DataFrame");
        c.property<protected_column<kTesting>>("protected_testing", "(self) -> DataFrame");
        c.property<protected_column<kAll>>("protected", "(self) -> DataFrame");
        c.def<get_restricted_features>("get_restricted_features", "(self) -> Tuple[str, ...]");
        c.def<compare_feature>("compare_feature",
                               "(self, other_dataset: AbstractDataset[DataFrame, DataFrame], afeature: str)");
        c.def<get_metric_calculation_params>("get_metric_calculation_params", "(self, condition: str = '') -> Tuple");
        c.def<get_protected_metric_calculation_params>("get_protected_metric_calculation_params",
                                                       "(self, condition: str = '') -> Any");
        c.def<filter>("filter",
                      "(self, condition: str, dataset_segment: DatasetSegment = DatasetSegment.ALL)"
                      " -> 'BiasSparkDataset'");
        c.def<get_segment_data>("get_segment_data",
                                "(self, name: str, dataset_segment: DatasetSegment = DatasetSegment.ALL, mask: str = '')");
        c.def<cache_predictions>("cache_predictions",
                                 "(self, predictions: DataFrame, prediction_name: str, condition: str) -> None");
        c.def<get_predictions_cache>("get_predictions_cache", "(self) -> Optional[BiasSparkPredictionCache]");
        c.finish();
    });
}

}  // namespace spark

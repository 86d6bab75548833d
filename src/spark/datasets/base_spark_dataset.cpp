// spark/datasets/base_spark_dataset: BaseSparkDatasetMixin, the Spark half of every dataset.
#include "../body.hpp"
#include "../modules.hpp"
#include "../ops.hpp"

namespace spark {
namespace {

// --- attribute names shared by the views ---------------------------------------

constexpr char kAll[] = "_all_data";
constexpr char kTraining[] = "_training_data";
constexpr char kValidation[] = "_validation_data";
constexpr char kTesting[] = "_testing_data";
constexpr char kModelFeatures[] = "_non_id_date_features";
constexpr char kIds[] = "_id_features";
constexpr char kDates[] = "_date_features";
constexpr char kTarget[] = "_target_name";
constexpr char kCategorical[] = "_categorical_features";
constexpr char kContinuous[] = "_continuous_features";
constexpr char kOverallChecksum[] = "_overall_checksum";
constexpr char kChecksum[] = "_checksum";
constexpr char kHistory[] = "_history";
constexpr char kId[] = "_id";
constexpr char kName[] = "_name";
constexpr char kPredictionName[] = "_prediction_name";
constexpr char kTargetCategorical[] = "_target_categorical";

// --- construction -----------------------------------------------------------------

using InitParams = Params<"self", "training_data", "validation_data", "testing_data", "feature_names",
                          "categorical_features", "continuous_features", "date_features", "id_features", "history",
                          "target_name", "prediction_name", "name", "target_categorical", "predictions_categorical">;

py::object init(const InitParams& a) {
    py::handle self = a["self"];
    py::object training_data = a.own("training_data"), validation_data = a.own("validation_data");
    py::object testing_data = a.own("testing_data");
    py::handle feature_names = a["feature_names"];
    py::object categorical_features = a.own("categorical_features");
    py::object continuous_features = a.own("continuous_features");
    py::object date_features = a.own("date_features"), id_features = a.own("id_features");
    py::handle history = a["history"];
    py::object target_name = a.own("target_name");
    py::handle prediction_name = a["prediction_name"], name = a["name"];

    if (feature_names.is_none()) raise_value_error("No feature names specified.");
    for (py::object* names : {&categorical_features, &continuous_features, &date_features, &id_features})
        if (names->is_none()) *names = py::list();

    py::setattr(self, kHistory, history.is_none() ? py::object(py::list()) : own(history));

    py::object data_schema;
    if (!training_data.is_none()) data_schema = training_data.attr("schema");
    else if (!validation_data.is_none()) data_schema = validation_data.attr("schema");
    else if (!testing_data.is_none()) data_schema = testing_data.attr("schema");
    else raise_value_error("Expected training, validation or test data.");

    py::object spark = a.global("SparkSession").attr("getActiveSession")();
    if (spark.is_none()) raise_value_error("Unable to create spark session.");

    py::setattr(self, "empty_pred", spark.attr("createDataFrame")(py::list(), a.global("StructType")(py::list())));
    for (py::object* part : {&training_data, &validation_data, &testing_data})
        if (part->is_none()) *part = spark.attr("createDataFrame")(py::list(), py::arg("schema") = data_schema);

    if (target_name.is_none()) target_name = training_data.attr("columns")[py::int_(-1)];

    struct Part {
        py::object* frame;
        const char* what;
    };
    const Part parts[] = {{&training_data, "training"}, {&validation_data, "validation"}, {&testing_data, "test"}};
    auto require_column = [&](py::handle column) {
        for (const Part& p : parts)
            if (!contains(p.frame->attr("columns"), column))
                raise_value_error("{} not in {} data", py::str(column), p.what);
    };
    require_column(target_name);
    if (!prediction_name.is_none()) require_column(prediction_name);

    struct Kind {
        py::object* names;
        const char* message;
        bool against_set;
    };
    const Kind kinds[] = {
        {&categorical_features, "Categorical feature \"{}\" not present in features.", false},
        {&continuous_features, "Continuous feature\" {}\" not present in features.", false},
        {&date_features, "Date feature\" {}\" not present in features.", false},
        {&id_features, "ID feature\" {}\" not present in features.", true},
    };
    for (const Kind& k : kinds)
        for (py::handle n : set_of(*k.names))
            if (!contains(k.against_set ? set_of(feature_names) : own(feature_names), n))
                raise_value_error(k.message, py::str(n));

    py::object features_cat_and_cont = list_of(both(set_of(categorical_features), set_of(continuous_features)));
    if (py::len(features_cat_and_cont) > 0)
        raise_value_error("Features {} are bothcategorical and continuous.", py::str(features_cat_and_cont));

    // each operand in its own statement: the interpreter's left-to-right order
    {
        py::object cats = set_of(categorical_features);
        py::object ids = set_of(id_features);
        py::object dates = set_of(date_features);
        categorical_features = list_of(minus(cats, either(ids, dates)));
        py::object conts = set_of(continuous_features);
        ids = set_of(id_features);
        dates = set_of(date_features);
        continuous_features = list_of(minus(conts, either(ids, dates)));
    }

    py::setattr(self, kTraining, training_data);
    py::setattr(self, kValidation, validation_data);
    py::setattr(self, kTesting, testing_data);
    py::setattr(self, "_feature_names", list_of(feature_names));
    py::setattr(self, kCategorical, list_of(categorical_features));
    py::setattr(self, kContinuous, list_of(continuous_features));
    py::setattr(self, kDates, list_of(date_features));
    py::setattr(self, kIds, list_of(id_features));
    py::setattr(self, kTargetCategorical, a["target_categorical"]);
    py::setattr(self, kTarget, target_name);
    py::setattr(self, kPredictionName, prediction_name);
    py::setattr(self, "_prediction_categorical", a["predictions_categorical"]);

    py::setattr(self, kId, py::str(a.global("uuid").attr("uuid4")()));
    py::setattr(self, kName, name.is_none() ? py::object(self.attr("id")) : own(name));

    py::setattr(self, kOverallChecksum, py::str(""));
    py::setattr(self, kChecksum, py::dict());

    py::object specified = set_of(self.attr(kCategorical));
    specified = either(specified, set_of(self.attr(kContinuous)));
    specified = either(specified, set_of(self.attr(kIds)));
    specified = either(specified, set_of(self.attr(kDates)));
    py::object unspecified = minus(set_of(self.attr("_feature_names")), specified);
    if (truth(unspecified)) raise_value_error("Category of features {} not specified.", py::str(unspecified));

    std::size_t n_names = py::len(self.attr("_feature_names"));
    std::size_t n_columns = py::len(self.attr(kTraining).attr("columns"));
    if (n_names + 1 != n_columns)
        raise_value_error("Expecting {} feature names but you provided {}.",
                          py::int_(static_cast<Py_ssize_t>(n_columns) - 1), py::int_(n_names));

    const std::pair<const char*, const char*> others[] = {{kValidation, "Expecting {} features in validationdata but you provided {}."},
                                                          {kTesting, "Expecting {} features in testdata but you provided {}."}};
    for (const auto& [part, message] : others) {
        py::object columns = self.attr(kTraining).attr("columns");
        py::object other_columns = self.attr(part).attr("columns");
        if (compare(columns, other_columns, Py_NE))
            raise_value_error(message, py::int_(py::len(self.attr(kTraining).attr("columns"))),
                              py::int_(py::len(self.attr(part).attr("columns"))));
    }

    py::setattr(self, kAll, self.attr(kTraining).attr("union")(self.attr(kValidation)).attr("union")(self.attr(kTesting)));
    py::object default_parallel_max = self.attr(kValidation).attr("rdd").attr("getNumPartitions")();
    // A valid empty validation part can have no partitions; coalesce needs at least one.
    py::int_ one(1);
    if (compare(default_parallel_max, one, Py_LT)) default_parallel_max = one;
    py::setattr(self, kAll, self.attr(kAll).attr("coalesce")(default_parallel_max).attr("persist")());

    py::list model_features;
    for (py::handle f : self.attr("_feature_names")) {
        if (contains(self.attr(kIds), f)) continue;
        if (contains(self.attr("date_feature_names"), f)) continue;
        if (compare(f, self.attr(kTarget), Py_EQ)) continue;
        if (compare(f, self.attr(kPredictionName), Py_EQ)) continue;
        model_features.append(f);
    }
    py::setattr(self, kModelFeatures, model_features);
    return py::none();
}

// --- properties -------------------------------------------------------------------

template <const char* Attr>
py::object stored(const Params<"self">& a) {
    return a["self"].attr(Attr);
}

template <const char* Attr>
py::object stored_tuple(const Params<"self">& a) {
    return py::tuple(a["self"].attr(Attr));
}

template <const char* Attr>
py::object stored_len(const Params<"self">& a) {
    return py::int_(py::len(a["self"].attr(Attr)));
}

template <const char* Frame>
py::object row_count(const Params<"self">& a) {
    return a["self"].attr(Frame).attr("count")();
}

py::object data_backend(const Args& a) { return a.global("DataBackend").attr("SPARK"); }

py::object number_of_features(const Params<"self">& a) { return py::int_(py::len(a["self"].attr("feature_names"))); }

py::object prediction_categorical(const Params<"self">& a) {
    py::handle self = a["self"];
    if (truth(self.attr("has_predictions"))) return self.attr("_prediction_categorical");
    return self.attr("target_categorical");
}

py::object has_predictions(const Params<"self">& a) { return py::bool_(!a["self"].attr(kPredictionName).is_none()); }

py::object target_categorical(const Params<"self">& a) { return a["self"].attr("is_target_categorical")(); }

// The stored feature names without the restricted names, and (keep_ids_and_dates false)
// without the id and date names.
py::object stored_features(py::handle self, bool keep_ids_and_dates) {
    py::list out;
    for (py::handle f : self.attr("_feature_names")) {
        if (!keep_ids_and_dates && (contains(self.attr(kIds), f) || contains(self.attr(kDates), f))) continue;
        if (contains(self.attr("get_restricted_features")(), f)) continue;
        out.append(f);
    }
    return py::tuple(out);
}

py::object all_feature_names(const Params<"self">& a) { return stored_features(a["self"], true); }
py::object feature_names(const Params<"self">& a) { return stored_features(a["self"], false); }

// The feature-kind setters: `Mine` gets the assigned names, `Other` every other
// stored feature that is neither id nor date. Both lists are stored only after
// the host's check has returned.
template <const char* Mine, const char* Other>
py::object set_feature_kind(const Params<"self", "value">& a) {
    py::handle self = a["self"];
    py::object new_set = set_of(a["value"]);
    py::object stored = set_of(self.attr("_feature_names"));
    py::object allowed = either(stored, set_of(self.attr("get_restricted_features")()));
    if (!compare(new_set, allowed, Py_LE))
        raise_value_error("Feature(s) {} not in dataset features.", py::str(minus(new_set, allowed)));
    new_set = minus(new_set, set_of(self.attr("get_restricted_features")()));
    py::object mine = list_of(new_set);
    py::object rest = minus(set_of(self.attr("_feature_names")), new_set);
    rest = minus(rest, set_of(self.attr(kIds)));
    rest = minus(rest, set_of(self.attr(kDates)));
    py::object other = list_of(rest);
    py::list exclusive;
    exclusive.append(self.attr(kIds));
    exclusive.append(self.attr(kDates));
    a.global("ensure_mutual_exclusion")(mine, exclusive);
    py::setattr(self, Mine, mine);
    py::setattr(self, Other, other);
    return py::none();
}

// --- column views -------------------------------------------------------------------

template <const char* Frame, const char* Columns>
py::object columns_view(const Params<"self">& a) {
    return a["self"].attr(Frame).attr("select")(a["self"].attr(Columns));
}

py::object all_features(const Params<"self">& a) {
    return a["self"].attr(kAll).attr("select")(list_of(a["self"].attr("all_feature_names")));
}

template <const char* Frame>
py::object prediction_view(const Params<"self">& a) {
    py::handle self = a["self"];
    if (!truth(self.attr("has_predictions"))) return self.attr("empty_pred");
    py::object name = self.attr(kPredictionName);
    if (name.is_none()) return self.attr("empty_pred");
    return self.attr(Frame).attr("select")(name);
}

template <const char* Frame>
py::object part_feature(const Params<"self", "name", "mask">& a) {
    py::handle self = a["self"], name = a["name"], mask = a["mask"];
    if (compare(mask, py::str(""), Py_EQ)) return self.attr(Frame).attr("select")(name);
    return self.attr(Frame).attr("filter")(mask).attr("select")(name);
}

py::object feature(const Params<"self", "name", "mask">& a) {
    py::handle self = a["self"], name = a["name"], mask = a["mask"];
    if (compare(mask, py::str(""), Py_EQ)) return self.attr(kAll).attr("select")(name);
    try {
        return self.attr(kAll).attr("filter")(mask).attr("select")(name);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        raise_in_except(PyExc_ValueError, py::str("Problem with mask \"{}\" for feature \"{}\"").format(mask, name), e);
    }
}

py::object get_metric_calculation_params(const Params<"self", "condition">& a) {
    py::handle self = a["self"], condition = a["condition"];
    py::object calculation_features = list_of(self.attr(kModelFeatures));
    calculation_features.attr("append")(self.attr("target_name"));
    if (truth(self.attr("has_predictions"))) calculation_features.attr("append")(self.attr("prediction_name"));
    py::object frame = self.attr(kValidation);
    if (!compare(condition, py::str(""), Py_EQ)) frame = frame.attr("filter")(condition);
    frame = frame.attr("select")(calculation_features);
    return py::make_tuple(frame, self.attr("prediction_name"), self.attr("target_name"), py::none());
}

// --- predicates ---------------------------------------------------------------------

py::object is_numerical(const Params<"self", "afeature">& a) {
    py::handle self = a["self"], afeature = a["afeature"];
    py::object all = self.attr(kAll);
    py::object schema = all.attr("schema");
    for (py::handle field : schema) {
        if (compare(field.attr("name"), afeature, Py_EQ))
            return py::bool_(contains(self.attr("spark_numeric_types"), field.attr("dataType").attr("typeName")()));
    }
    return py::none();
}

template <const char* Attr>
py::object is_kind(const Params<"self", "afeature">& a) {
    return py::bool_(contains(a["self"].attr(Attr), a["afeature"]));
}

py::object is_target_continuous(const Params<"self">& a) { return py::bool_(!truth(a["self"].attr(kTargetCategorical))); }

py::object get_restricted_features(const Params<"self">& a) {
    py::handle self = a["self"];
    if (!self.attr("prediction_name").is_none())
        return py::make_tuple(self.attr(kTarget), self.attr("prediction_name"));
    return py::make_tuple(self.attr(kTarget));
}

py::object to_dataframe(const Params<"self">& a) { return a["self"].attr(kAll).attr("toPandas")(); }

// --- segment data and filtered counts ----------------------------------------------

// The row of the segment table: TRAINING, VALIDATION, TESTING tested in that
// order, anything else the whole dataset.
enum class Segment { training, validation, testing, all };

Segment segment_of(const Args& a, py::handle dataset_segment) {
    py::object segments = a.global("DatasetSegment");
    if (compare(dataset_segment, segments.attr("TRAINING"), Py_EQ)) return Segment::training;
    if (compare(dataset_segment, segments.attr("VALIDATION"), Py_EQ)) return Segment::validation;
    if (compare(dataset_segment, segments.attr("TESTING"), Py_EQ)) return Segment::testing;
    return Segment::all;
}

struct SegmentMembers {
    const char* frame;
    const char* feature;
    const char* target;
};

SegmentMembers members_of(Segment s) {
    switch (s) {
        case Segment::training: return {kTraining, "feature_training", "target_training"};
        case Segment::validation: return {kValidation, "feature_validation", "target_validation"};
        case Segment::testing: return {kTesting, "feature_testing", "target_testing"};
        case Segment::all: break;
    }
    return {kAll, "feature", "target"};
}

py::object get_segment_data(const Params<"self", "name", "dataset_segment", "mask">& a) {
    py::handle self = a["self"], name = a["name"], mask = a["mask"];
    SegmentMembers row = members_of(segment_of(a, a["dataset_segment"]));
    if (compare(name, self.attr("target_name"), Py_NE)) return self.attr(row.feature)(name, mask);
    if (compare(mask, py::str(""), Py_EQ)) return self.attr(row.target);
    return self.attr(row.frame).attr("filter")(mask).attr("select")(self.attr("target_name"));
}

py::object filter_count(const Params<"self", "condition", "dataset_segment">& a) {
    py::handle self = a["self"], condition = a["condition"];
    py::object frame = self.attr(kAll);
    Segment segment = segment_of(a, a["dataset_segment"]);
    if (segment != Segment::all) frame = self.attr(members_of(segment).frame);
    if (compare(condition, py::str(""), Py_NE)) frame = frame.attr("filter")(py::arg("condition") = condition);
    return frame.attr("count")();
}

constexpr const char* kSegmentSignature =
    "(self, name: str, dataset_segment: DatasetSegment = DatasetSegment.ALL, mask: str = '')";

}  // namespace

int base_spark_dataset_body(PyObject* module) {
    return run_body(module, [](Module& m) {
        m.set("__doc__", py::str("Define Abstract Dataset class"));
        m.import("math");
        m.import("uuid");
        m.from_import("functools", {"lru_cache"});
        m.from_import("numbers", {"Number"});
        m.from_import("typing", {"Any", "Dict", "Iterable", "List", "Optional", "Sequence", "Tuple"});
        m.import("pandas as pd");
        m.import("pyspark.sql.functions as F");
        m.from_import("mirel.dataprofile", {"DataProfile", "FeatureDataProfile", "FeatureType"});
        m.from_import("mirel.datasets", {"AbstractDataset", "DataBackend", "DatasetSegment"});
        m.from_import("mirel.utils", {"ensure_mutual_exclusion"});
        m.from_import("pyspark.sql", {"SparkSession"});
        m.from_import("pyspark.sql.dataframe", {"DataFrame"});
        m.from_import("pyspark.sql.functions", {"col", "format_string", "lit"});
        m.from_import("pyspark.sql.functions", {"count as spark_count"});
        m.from_import("pyspark.sql.functions", {"max as spark_max"});
        m.from_import("pyspark.sql.functions", {"min as spark_min"});
        m.from_import("pyspark.sql.functions", {"mean as spark_mean"});
        m.from_import("pyspark.sql.functions", {"stddev as spark_std"});
        m.from_import("pyspark.sql.types", {"ByteType", "DecimalType", "DoubleType", "FloatType", "IntegerType",
                                            "LongType", "ShortType", "StringType", "StructType"});
        m.from_import("..utils", {"computeNumericHistogram"});

        ClassBody c(m, "BaseSparkDatasetMixin", "", "\n    Spark Dataset Mixin\n    ");

        py::list numeric_types;
        for (const char* t : {"ByteType", "ShortType", "IntegerType", "LongType", "FloatType", "DoubleType", "DecimalType"})
            numeric_types.append(c[t]().attr("typeName")());
        c.set("spark_numeric_types", numeric_types);

        c.def<init>("__init__",
                    "(self, training_data: Optional[DataFrame] = None, validation_data: Optional[DataFrame] = None,"
                    " testing_data: Optional[DataFrame] = None, feature_names: Optional[Sequence[str]] = None,"
                    " categorical_features: Optional[Sequence[str]] = None,"
                    " continuous_features: Optional[Sequence[str]] = None,"
                    " date_features: Optional[Sequence[str]] = None, id_features: Optional[Sequence[str]] = None,"
                    " history: Optional[List[Tuple[str, str, dict]]] = None, target_name: Optional[str] = None,"
                    " prediction_name: Optional[str] = None, name: Optional[str] = None,"
                    " target_categorical: bool = True, predictions_categorical: bool = True)");

        c.property<data_backend>("data_backend", "(self) -> DataBackend");
        c.property<stored<kOverallChecksum>>("overall_checksum", "(self) -> str");
        c.property<stored<kChecksum>>("checksum", "(self) -> Dict[str, str]");
        c.property<stored<kHistory>>("history", "(self) -> List[Tuple[str, str, dict]]");
        c.property<stored<kId>>("id", "(self) -> str");
        c.property<stored<kName>>("name", "(self) -> str");
        c.property<number_of_features>("number_of_features", "(self) -> int");
        c.property<stored_len<kIds>>("number_of_id_features", "(self) -> int");
        c.property<stored_len<kDates>>("number_of_date_features", "(self) -> int");
        c.memoised_property<row_count<kAll>>("number_of_samples", "(self) -> int");
        c.memoised_property<row_count<kTraining>>("number_of_training_samples", "(self) -> int");
        c.memoised_property<row_count<kValidation>>("number_of_validation_samples", "(self) -> int");
        c.memoised_property<row_count<kTesting>>("number_of_testing_samples", "(self) -> int");

        c.property<all_features>("all_features", "(self) -> DataFrame");
        c.property<columns_view<kAll, kModelFeatures>>("features", "(self) -> DataFrame");
        c.property<columns_view<kAll, kIds>>("id_features", "(self) -> DataFrame");
        c.property<columns_view<kAll, kDates>>("date_features", "(self) -> DataFrame");
        c.property<columns_view<kTraining, kModelFeatures>>("features_training", "(self) -> DataFrame");
        c.property<columns_view<kTraining, kIds>>("id_features_training", "(self) -> DataFrame");
        c.property<columns_view<kTraining, kDates>>("date_features_training", "(self) -> DataFrame");
        c.property<columns_view<kTraining, kTarget>>("target_training", "(self) -> DataFrame");
        c.property<columns_view<kValidation, kModelFeatures>>("features_validation", "(self) -> DataFrame");
        c.property<columns_view<kValidation, kIds>>("id_features_validation", "(self) -> DataFrame");
        c.property<columns_view<kValidation, kDates>>("date_features_validation", "(self) -> DataFrame");
        c.property<columns_view<kValidation, kTarget>>("target_validation", "(self) -> DataFrame");
        c.property<columns_view<kTesting, kModelFeatures>>("features_testing", "(self) -> DataFrame");
        c.property<columns_view<kTesting, kIds>>("id_features_testing", "(self) -> DataFrame");
        c.property<columns_view<kTesting, kDates>>("date_features_testing", "(self) -> DataFrame");
        c.property<columns_view<kTesting, kTarget>>("target_testing", "(self) -> DataFrame");
        c.property<columns_view<kAll, kTarget>>("target", "(self) -> DataFrame");
        c.property<prediction_view<kAll>>("prediction", "(self) -> DataFrame");
        c.property<prediction_view<kTraining>>("prediction_training", "(self) -> DataFrame");
        c.property<prediction_view<kValidation>>("prediction_validation", "(self) -> DataFrame");
        c.property<prediction_view<kTesting>>("prediction_testing", "(self) -> DataFrame");

        c.property<stored<kPredictionName>>("prediction_name", "(self) -> Optional[str]");
        c.property<prediction_categorical>("prediction_categorical", "(self) -> bool");
        c.property<has_predictions>("has_predictions", "(self) -> bool");

        c.property<stored_tuple<kCategorical>>(
            "categorical_features", "(self) -> Tuple[str, ...]",
            "Return the names of the categorical features stored in the dataset\n\n        Returns:\n"
            "            Tuple[str, ...]: A list containing the names of all categorical features\n"
            "            in the dataset\n        ");
        c.setter<set_feature_kind<kCategorical, kContinuous>>("categorical_features", "(self, value: Sequence[str])");
        c.property<stored_tuple<kContinuous>>(
            "continuous_features", "(self) -> Tuple[str, ...]",
            "Returns the names of the continuous features stored in the dataset\n\n        Returns:\n"
            "            Tuple[str, ...]: A list containing the names of all continuous\n"
            "            features in the dataset\n        ");
        c.setter<set_feature_kind<kContinuous, kCategorical>>("continuous_features", "(self, value: Sequence[str])");

        c.property<all_feature_names>(
            "all_feature_names", "(self) -> Tuple[str, ...]",
            "Return the names of the features stored in the dataset\n\n        Returns:\n"
            "            Tuple[str, ...]: A list containing the names of all features in the dataset\n        ");
        c.property<feature_names>(
            "feature_names", "(self) -> Tuple[str, ...]",
            "Return the names of the features stored in the dataset excluding the\n        id and date features\n\n"
            "        Returns:\n"
            "            Tuple[str, ...]: A list containing the names of all features in the dataset\n"
            "            excluding the id and date features\n        ");
        c.property<stored_tuple<kIds>>(
            "id_feature_names", "(self) -> Tuple[str, ...]",
            "Return the names of the features that store ids\n\n        Returns:\n"
            "            Tuple[str, ...]: A tuple containing the names of the date features\n        ");
        c.property<stored_tuple<kDates>>(
            "date_feature_names", "(self) -> Tuple[str, ...]",
            "Return the names of the features that store dates\n\n        Returns:\n"
            "            Tuple[str, ...]: A list containing the names of the date features\n        ");
        c.property<target_categorical>("target_categorical", "(self) -> bool");
        c.property<stored<kTarget>>("target_name", "(self) -> str");

        c.def<feature>("feature", "(self, name: str, mask: str = '') -> DataFrame",
                       "Returns all data in the dataset for the specified feature.\n\n        Args:\n"
                       "            name (str): The name of the feature.\n\n        Returns:\n"
                       "            Column: The data for the specified feature\n        ");
        c.def<part_feature<kTraining>>("feature_training", "(self, name: str, mask: str = '') -> DataFrame",
                                       "Returns training data for the specified feature.\n\n        Args:\n"
                                       "            name (str): The name of the feature.\n\n        Returns:\n"
                                       "            Any The training data for the specified feature\n        ");
        c.def<part_feature<kValidation>>("feature_validation", "(self, name: str, mask: str = '') -> DataFrame",
                                         "Returns validation data for the specified feature.\n\n        Args:\n"
                                         "            name (str): The name of the feature.\n\n        Returns:\n"
                                         "            Any: The validation data for the specified feature\n        ");
        c.def<part_feature<kTesting>>("feature_testing", "(self, name: str, mask: str = '') -> DataFrame",
                                      "Returns testing data for the specified feature.\n\n        Args:\n"
                                      "            name (str): The name of the feature.\n\n        Returns:\n"
                                      "            Any The testing data for the specified feature\n        ");

        c.def<stored<kTargetCategorical>>("is_target_categorical", "(self) -> bool");
        c.def<is_numerical>("is_numerical", "(self, afeature: str) -> bool");
        c.def<is_kind<kCategorical>>("is_categorical_feature", "(self, afeature: str) -> bool");
        c.def<is_kind<kContinuous>>("is_continuous_feature", "(self, afeature: str) -> bool");
        c.def<is_target_continuous>("is_target_continuous", "(self) -> bool");
        c.def<is_kind<kIds>>("is_id_feature", "(self, afeature: str) -> bool");
        c.def<is_kind<kDates>>("is_date_feature", "(self, afeature: str) -> bool");
        c.def<get_restricted_features>("get_restricted_features", "(self) -> Tuple[str, ...]");
        c.def<to_dataframe>("to_dataframe", "(self) -> pd.DataFrame",
                            "Return this dataset as a Pandas Dataframe instance");

        c.def<not_built>("get_feature_profile",
                         "(self, feature: str, feature_vals: DataFrame, atype: FeatureType) -> FeatureDataProfile",
                         "Generate a feature profile for a single feature");
        c.def<not_built>("generate_data_profile", "(self, group_by: Optional[str] = None) -> DataProfile",
                         "Create a data profile record");
        c.def<not_built>("histogram", "(self, feature_name: str, bins: int = 15)");
        c.memoised<get_segment_data>("get_segment_data",
                            "(self, name: str, dataset_segment: DatasetSegment = DatasetSegment.ALL,"
                            " mask: str = '') -> DataFrame");
        c.memoised<filter_count>("filter_count",
                            "(self, condition: str, dataset_segment: DatasetSegment = DatasetSegment.ALL) -> int");
        c.def<not_built>("feature_min", kSegmentSignature);
        c.def<not_built>("feature_max", (std::string(kSegmentSignature) + " -> Any").c_str());
        c.def<not_built>("feature_combined_std",
                         "(self, other_dataset: \"AbstractDataset[DataFrame, DataFrame]\", name: str,"
                         " dataset_segment: DatasetSegment = DatasetSegment.ALL, mask: str = '') -> float");
        c.def<not_built>("get_feature_categories", (std::string(kSegmentSignature) + " -> Tuple[Any, ...]").c_str());
        c.def<not_built>("all_identical", (std::string(kSegmentSignature) + " -> bool").c_str());
        c.def<not_built>("median", (std::string(kSegmentSignature) + " -> Number").c_str());
        c.def<not_built>("mean", (std::string(kSegmentSignature) + " -> Number").c_str());
        c.def<not_built>("quantiles",
                         "(self, name: str, quantile_vals: List[float],"
                         " dataset_segment: DatasetSegment = DatasetSegment.ALL, mask: str = '') -> List[Number]");
        c.def<not_built>("check_column_ordering_violations",
                         "(self, gt_feature: str, lt_feature: str, ids: Optional[Tuple[str, ...]] = None) -> Iterable");
        c.def<not_built>("check_duplicate_row_violations",
                         "(self, duplicate_features_subset: Optional[Tuple[str, ...]] = None,"
                         " ids: Optional[Tuple[str, ...]] = None) -> Iterable");
        c.def<not_built>("check_missing_ids",
                         "(self, id_feature: str, primary_ids: Optional[List[str]] = None) -> Iterable");
        c.def<get_metric_calculation_params>("get_metric_calculation_params", "(self, condition: str = '') -> Tuple");
        c.finish();
    });
}

}  // namespace spark

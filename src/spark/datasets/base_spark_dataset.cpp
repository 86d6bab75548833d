// spark/datasets/base_spark_dataset: BaseSparkDatasetMixin, the Spark half of every dataset.
#include "../body.hpp"
#include "../modules.hpp"
#include "../ops.hpp"

#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace spark {
namespace {

// --- attribute names shared by the views ---------------------------------------

constexpr char kAll[] = "_all_data";
// The names are constexpr arrays with static storage because many of them are passed as `const
// char*` template arguments, as in stored<kId>. A string literal cannot be used there directly,
// and neither can a pointer to one.
constexpr char kTraining[] = "_training_data";
constexpr char kValidation[] = "_validation_data";
constexpr char kTesting[] = "_testing_data";
// Filled once, at the end of init, from the feature names less ids, dates, target and prediction.
// The feature-kind setters do not touch it, since moving a name between categorical and continuous
// leaves it a model feature.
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
// Unlike the names above, these two are module globals and not attributes: extreme() looks them up
// with a.global(), so they must stay equal to the aliases given to the Spark functions in the
// module body's imports.
constexpr char kSparkMin[] = "spark_min";
constexpr char kSparkMax[] = "spark_max";

// --- construction -----------------------------------------------------------------

using InitParams = Params<"self", "training_data", "validation_data", "testing_data", "feature_names",
                          "categorical_features", "continuous_features", "date_features", "id_features", "history",
                          "target_name", "prediction_name", "name", "target_categorical", "predictions_categorical">;

// Works in stages that depend on each other: normalise the arguments, fill absent parts with empty
// frames, check names against columns, store the attributes, then run the checks that read those
// attributes back through self. The union and the model features come last, because they need
// every part and every name list in place.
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

    // Tested before anything else because the membership checks, the stored list and the column
    // count below all read feature_names, and no default could be derived for it.
    if (feature_names.is_none()) raise_value_error("No feature names specified.");
    // The loop goes over pointers to the locals, so each None is replaced in place by its own new
    // list. From here on the four lists can be turned into sets without another None test.
    for (py::object* names : {&categorical_features, &continuous_features, &date_features, &id_features})
        if (names->is_none()) *names = py::list();

    py::setattr(self, kHistory, history.is_none() ? py::object(py::list()) : own(history));

    // AttributeError, as reading the schema of anything else raises, with a message that says what is wanted
    require_frame(training_data, "training_data", true, PyExc_AttributeError);
    require_frame(validation_data, "validation_data", true, PyExc_AttributeError);
    require_frame(testing_data, "testing_data", true, PyExc_AttributeError);
    py::object data_schema;
    // The first part given, in the order training, validation, testing, supplies the schema for
    // those left out. With validation data alone, training and testing become empty frames that
    // carry the validation schema, so the unions and column comparisons below still hold.
    if (!training_data.is_none()) data_schema = training_data.attr("schema");
    else if (!validation_data.is_none()) data_schema = validation_data.attr("schema");
    else if (!testing_data.is_none()) data_schema = testing_data.attr("schema");
    else raise_value_error("Expected training, validation or test data.");

    py::object spark = session_in_use(a.global("SparkSession"));
    if (spark.is_none()) raise_value_error("Unable to create spark session.");

    // A frame with neither rows nor columns. The prediction views return it when the dataset has
    // no predictions, so callers get a DataFrame in either case and do not have to test for None.
    py::setattr(self, "empty_pred", spark.attr("createDataFrame")(py::list(), a.global("StructType")(py::list())));
    for (py::object* part : {&training_data, &validation_data, &testing_data})
        if (part->is_none()) *part = spark.attr("createDataFrame")(py::list(), py::arg("schema") = data_schema);

    // Without a target name the last training column is taken: columns age, city, label give
    // "label". This has to follow the loop that fills absent parts, because training_data may have
    // been None until then; the empty frame still has the borrowed columns.
    if (target_name.is_none()) target_name = training_data.attr("columns")[py::int_(-1)];

    // Ties a frame to the word that the error message uses for it. The frame is held by pointer,
    // so it is the local variable that is read, with the empty frame already put in where a part
    // was absent.
    struct Part {
        py::object* frame;
        const char* what;
    };
    const Part parts[] = {{&training_data, "training"}, {&validation_data, "validation"}, {&testing_data, "test"}};
    // Looks for the column in training, validation and test data in that order and raises at the
    // first part that lacks it, so the message names one part even if several lack the column.
    auto require_column = [&](py::handle column) {
        for (const Part& p : parts)
            if (!contains(p.frame->attr("columns"), column))
                raise_value_error("{} not in {} data", py::str(column), p.what);
    };
    require_column(target_name);
    // The prediction column is optional, so it is checked only when named; the target has a value
    // by now and is checked unconditionally.
    if (!prediction_name.is_none()) require_column(prediction_name);

    // One row per feature kind for the check below: the names to look up, the message if one is
    // absent, and whether the lookup goes to a set built from feature_names or to feature_names as
    // it was passed.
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
    // Names are visited through a set, so a repeated name is tested once. When several names are
    // absent, the one reported depends on set order, which callers should not rely on.
    for (const Kind& k : kinds)
        for (py::handle n : set_of(*k.names))
            if (!contains(k.against_set ? set_of(feature_names) : own(feature_names), n))
                raise_value_error(k.message, py::str(n));

    // The overlap is taken from the lists as given, before id and date names are removed from
    // them. A name listed as both categorical and continuous is therefore refused even if it is an
    // id or a date as well.
    py::object features_cat_and_cont = list_of(both(set_of(categorical_features), set_of(continuous_features)));
    if (py::len(features_cat_and_cont) > 0)
        raise_value_error("Features {} are bothcategorical and continuous.", py::str(features_cat_and_cont));

    // each operand in its own statement: the interpreter's left-to-right order
    {
        py::object cats = set_of(categorical_features);
        py::object ids = set_of(id_features);
        py::object dates = set_of(date_features);
        // Ids and dates take precedence over the other two kinds: categorical [city, key] with ids
        // [key] becomes [city]. The result passes through a set, so neither the caller's order nor
        // duplicates survive in the categorical and continuous lists.
        categorical_features = list_of(minus(cats, either(ids, dates)));
        py::object conts = set_of(continuous_features);
        ids = set_of(id_features);
        dates = set_of(date_features);
        continuous_features = list_of(minus(conts, either(ids, dates)));
    }

    py::setattr(self, kTraining, training_data);
    py::setattr(self, kValidation, validation_data);
    py::setattr(self, kTesting, testing_data);
    // Feature names go in as a list in the caller's order, which the model features and the public
    // name tuples then follow. The categorical and continuous lists stored below have lost their
    // order already.
    py::setattr(self, "_feature_names", list_of(feature_names));
    py::setattr(self, kCategorical, list_of(categorical_features));
    py::setattr(self, kContinuous, list_of(continuous_features));
    py::setattr(self, kDates, list_of(date_features));
    py::setattr(self, kIds, list_of(id_features));
    py::setattr(self, kTargetCategorical, a["target_categorical"]);
    py::setattr(self, kTarget, target_name);
    py::setattr(self, kPredictionName, prediction_name);
    py::setattr(self, "_prediction_categorical", a["predictions_categorical"]);

    // The id has to be stored before the name: without a name argument, the next statement reads
    // the `id` property, which returns this attribute. An unnamed dataset thus carries its random
    // uuid as its name too.
    py::setattr(self, kId, py::str(a.global("uuid").attr("uuid4")()));
    py::setattr(self, kName, name.is_none() ? py::object(self.attr("id")) : own(name));

    py::setattr(self, kOverallChecksum, py::str(""));
    py::setattr(self, kChecksum, py::dict());

    // Collects the names that have a kind and subtracts them from the feature names. With features
    // a, b, c, categorical [a] and continuous [b], the remainder is {c} and construction fails, so
    // later code can treat a feature that is not categorical, continuous or id as a date.
    py::object specified = set_of(self.attr(kCategorical));
    specified = either(specified, set_of(self.attr(kContinuous)));
    specified = either(specified, set_of(self.attr(kIds)));
    specified = either(specified, set_of(self.attr(kDates)));
    py::object unspecified = minus(set_of(self.attr("_feature_names")), specified);
    if (truth(unspecified)) raise_value_error("Category of features {} not specified.", py::str(unspecified));

    // The training frame must have exactly one column more than there are feature names, the
    // target being the extra one. Columns age, city, score, label need three names, so a
    // prediction column such as score counts among the features. Only the number is compared here,
    // not the names.
    std::size_t n_names = py::len(self.attr("_feature_names"));
    std::size_t n_columns = py::len(self.attr(kTraining).attr("columns"));
    if (n_names + 1 != n_columns)
        raise_value_error("Expecting {} feature names but you provided {}.",
                          py::int_(static_cast<Py_ssize_t>(n_columns) - 1), py::int_(n_names));

    // Validation and testing data are compared with the training columns by name and by order.
    // Order matters because Spark's union matches columns by position: two frames with the same
    // names in a different order would mix their values without an error.
    const std::pair<const char*, const char*> others[] = {{kValidation, "Expecting {} features in validationdata but you provided {}."},
                                                          {kTesting, "Expecting {} features in testdata but you provided {}."}};
    for (const auto& [part, message] : others) {
        py::object columns = self.attr(kTraining).attr("columns");
        py::object other_columns = self.attr(part).attr("columns");
        if (compare(columns, other_columns, Py_NE))
            raise_value_error(message, py::int_(py::len(self.attr(kTraining).attr("columns"))),
                              py::int_(py::len(self.attr(part).attr("columns"))));
    }

    // Rows of the three parts are appended in the order training, validation, testing, and union
    // keeps duplicates, so the sample count of the whole is the sum of the parts' counts.
    py::setattr(self, kAll, self.attr(kTraining).attr("union")(self.attr(kValidation)).attr("union")(self.attr(kTesting)));
    // The validation part's partition count becomes the limit for the whole dataset. With parts of
    // 8, 2 and 1 partitions the value is 2, and the coalesce below merges the union's partitions
    // down to two.
    py::object default_parallel_max = self.attr(kValidation).attr("rdd").attr("getNumPartitions")();
    // A valid empty validation part can have no partitions; coalesce needs at least one.
    py::int_ one(1);
    if (compare(default_parallel_max, one, Py_LT)) default_parallel_max = one;
    // Coalesce merges partitions without a full shuffle and never adds any. Persist is lazy: the
    // first job over the frame fills the storage and later jobs reuse it, which matters since the
    // profiles, histograms and checks all read this one frame. The attribute must be replaced by
    // the persisted frame for them to profit.
    py::setattr(self, kAll, self.attr(kAll).attr("coalesce")(default_parallel_max).attr("persist")());

    // Keeps the order of the feature names. With features key, day, age, score, id [key], date
    // [day] and prediction score, the list is [age]. When there is no prediction the last
    // comparison is against None, which no string name equals.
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
    // Reads the attribute through Python, so an instance whose attribute was replaced after
    // construction gives the new value. The object itself is handed out, so a caller that mutates
    // a returned list or dict changes the dataset's own.
    return a["self"].attr(Attr);
}

// Returns a tuple so that callers cannot change the stored list through the property; for the
// categorical and continuous names, the way to change them is the setter, which keeps the two
// lists consistent.
template <const char* Attr>
py::object stored_tuple(const Params<"self">& a) {
    return py::tuple(a["self"].attr(Attr));
}

template <const char* Attr>
py::object stored_len(const Params<"self">& a) {
    return py::int_(py::len(a["self"].attr(Attr)));
}

// A row count of a frame that a job of this thread has just taken, for the sample
// count to use instead of counting again (see CountedRows).
struct KnownCount {
    // Neither pointer owns a reference. Both objects have to outlive the CountedRows that put them
    // here, or row_count would compare with, or return, a freed object.
    PyObject* frame = nullptr;  // borrowed while set
    PyObject* rows = nullptr;
};
// One slot per thread, so a count offered by a profile running on one thread is not seen by
// readers on another. It is empty unless a CountedRows is alive on the thread.
thread_local KnownCount known_count;

template <const char* Frame>
py::object row_count(const Params<"self">& a) {
    py::object frame = a["self"].attr(Frame);
    // Frames are matched by identity, not by equality, so the offered count serves that one frame
    // object; a count of the training, validation or testing frame still runs its own job.
    if (known_count.frame && frame.ptr() == known_count.frame) return own(known_count.rows);
    return frame.attr("count")();
}

// While it lives, a sample count read on this thread that would count `frame` takes
// `rows` instead: the row count of that very frame, taken in the same job as other figures.
class CountedRows {
public:
    // The previous slot is saved before it is overwritten, so scopes may nest: the inner one hides
    // the outer count and its destructor brings it back, also when an exception unwinds the stack.
    CountedRows(py::handle frame, py::handle rows) : before_(known_count) { known_count = {frame.ptr(), rows.ptr()}; }
    ~CountedRows() { known_count = before_; }
    // Copying is disabled because each object restores the slot it saw on construction; a copy
    // destroyed later would write an outdated slot back.
    CountedRows(const CountedRows&) = delete;
    CountedRows& operator=(const CountedRows&) = delete;

private:
    KnownCount before_;
};

// feature_combined_std compares this value on both datasets before it unions their frames.
py::object data_backend(const Args& a) { return a.global("DataBackend").attr("SPARK"); }

py::object number_of_features(const Params<"self">& a) { return py::int_(py::len(a["self"].attr("feature_names"))); }

// Without predictions the answer is the target's kind, so callers get a usable bool even if no
// prediction column was named. Both branches go through self, which lets a subclass override
// either property.
py::object prediction_categorical(const Params<"self">& a) {
    py::handle self = a["self"];
    if (truth(self.attr("has_predictions"))) return self.attr("_prediction_categorical");
    return self.attr("target_categorical");
}

py::object has_predictions(const Params<"self">& a) { return py::bool_(!a["self"].attr(kPredictionName).is_none()); }

// Goes through the method rather than the stored attribute, so that a subclass overriding
// is_target_categorical changes this property with it.
py::object target_categorical(const Params<"self">& a) { return a["self"].attr("is_target_categorical")(); }

// The stored feature names without the restricted names, and (keep_ids_and_dates false)
// without the id and date names.
py::object stored_features(py::handle self, bool keep_ids_and_dates) {
    // Keeps the order of the stored names. With stored names key, age, score, id [key] and
    // prediction score, the result is (key, age) if ids and dates are kept and (age) if not. The
    // restricted names are asked from the host for each feature, so an override of that method is
    // respected.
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
    // Assigning one kind redefines both. With stored features a, b, c and id feature key, setting
    // the categorical names to [a] makes the continuous names b and c, whatever they were before.
    // The new lists come from sets, so their order is not the order assigned.
    py::handle self = a["self"];
    py::object new_set = set_of(a["value"]);
    py::object stored = set_of(self.attr("_feature_names"));
    // The target and prediction names are accepted even when they are not stored features, then
    // dropped from the new set below. An assignment that lists them succeeds without making them
    // features of this kind.
    py::object allowed = either(stored, set_of(self.attr("get_restricted_features")()));
    // Py_LE on sets is the subset test. Only the names outside the allowed set appear in the
    // message, not the whole assignment.
    if (!compare(new_set, allowed, Py_LE))
        raise_value_error("Feature(s) {} not in dataset features.", py::str(minus(new_set, allowed)));
    new_set = minus(new_set, set_of(self.attr("get_restricted_features")()));
    py::object mine = list_of(new_set);
    py::object rest = minus(set_of(self.attr("_feature_names")), new_set);
    rest = minus(rest, set_of(self.attr(kIds)));
    rest = minus(rest, set_of(self.attr(kDates)));
    py::object other = list_of(rest);
    // The host's check receives the id list and the date list as two separate entries. It has work
    // to do because id and date names are stored features and therefore pass the subset test
    // above.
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
    // The Columns attribute can hold a list of names, as for the ids, or a single name, as for the
    // target. column_of is given either form, which lets one template serve both sorts of
    // property.
    return column_of(a["self"].attr(Frame), a["self"].attr(Columns));
}

py::object all_features(const Params<"self">& a) {
    return column_of(a["self"].attr(kAll), list_of(a["self"].attr("all_feature_names")));
}

template <const char* Frame>
py::object prediction_view(const Params<"self">& a) {
    // Two tests guard the selection: has_predictions is read through the host and may be
    // overridden to say yes, while the stored name may still be None, and then there is no column
    // to select.
    py::handle self = a["self"];
    if (!truth(self.attr("has_predictions"))) return self.attr("empty_pred");
    py::object name = self.attr(kPredictionName);
    if (name.is_none()) return self.attr("empty_pred");
    return column_of(self.attr(Frame), name);
}

template <const char* Frame>
py::object part_feature(const Params<"self", "name", "mask">& a) {
    // An empty mask means no filter; otherwise it goes to Spark as a filter. The filter runs
    // before the column is selected, so the mask may refer to other columns: name "city" with mask
    // "age > 30" works although age is not in the result.
    py::handle self = a["self"], name = a["name"], mask = a["mask"];
    if (compare(mask, py::str(""), Py_EQ)) return column_of(self.attr(Frame), name);
    return column_of(self.attr(Frame).attr("filter")(mask), name);
}

py::object feature(const Params<"self", "name", "mask">& a) {
    py::handle self = a["self"], name = a["name"], mask = a["mask"];
    // The unmasked read stays outside the try block, so an unknown feature name without a mask
    // keeps Spark's own error rather than one that blames a mask.
    if (compare(mask, py::str(""), Py_EQ)) return column_of(self.attr(kAll), name);
    try {
        return column_of(self.attr(kAll).attr("filter")(mask), name);
    } catch (py::error_already_set& e) {
        // Only ordinary exceptions are rewritten as ValueError. KeyboardInterrupt and SystemExit
        // do not derive from Exception and must pass through unchanged, or an interrupt would look
        // like a bad mask.
        if (!e.matches(PyExc_Exception)) throw;
        Handling handling(e);
        raise_value_error("Problem with mask \"{}\" for feature \"{}\"", mask, name);
    }
}

py::object get_metric_calculation_params(const Params<"self", "condition">& a) {
    py::handle self = a["self"], condition = a["condition"];
    // Works on the list that list_of returns, which must not be the stored one: the appends below
    // would otherwise add the target and prediction to the model features on every call.
    py::object calculation_features = list_of(self.attr(kModelFeatures));
    calculation_features.attr("append")(self.attr("target_name"));
    if (truth(self.attr("has_predictions"))) calculation_features.attr("append")(self.attr("prediction_name"));
    py::object frame = self.attr(kValidation);
    // The condition applies to the validation part, before the columns are narrowed. It may
    // therefore use id or date columns, which the returned frame leaves out.
    if (!compare(condition, py::str(""), Py_EQ)) frame = frame.attr("filter")(condition);
    frame = column_of(frame, calculation_features);
    py::object prediction_name = self.attr("prediction_name");
    py::object target_name = self.attr("target_name");
    // The order is a contract with the caller: frame, prediction name, target name, None. The
    // prediction name is itself None without predictions, and then the frame has no such column
    // either.
    return py::make_tuple(frame, prediction_name, target_name, py::none());
}

// --- predicates ---------------------------------------------------------------------

py::object is_numerical(const Params<"self", "afeature">& a) {
    // Finds the field by name and compares its Spark type name with the list that the class body
    // builds, for example "long" or "double". A name that matches no column gives None rather than
    // False, so a caller can tell an unknown name from a non-numeric one.
    py::handle self = a["self"], afeature = a["afeature"];
    py::object all = self.attr(kAll);
    py::object schema = all.attr("schema");
    for (py::handle field : schema) {
        if (compare(field.attr("name"), afeature, Py_EQ)) {
            py::object type_name = field.attr("dataType").attr("typeName")();
            return py::bool_(contains(self.attr("spark_numeric_types"), type_name));
        }
    }
    return py::none();
}

template <const char* Attr>
py::object is_kind(const Params<"self", "afeature">& a) {
    return py::bool_(contains(a["self"].attr(Attr), a["afeature"]));
}

// Reads the stored flag directly, not is_target_categorical, so overriding that method alone
// leaves this answer as it was.
py::object is_target_continuous(const Params<"self">& a) { return py::bool_(!truth(a["self"].attr(kTargetCategorical))); }

// Names that must not be treated as features: (label, score) with a prediction column, (label)
// without. The result is a tuple in both cases, so callers can test membership or build a set from
// it without looking at its length.
py::object get_restricted_features(const Params<"self">& a) {
    py::handle self = a["self"];
    if (!self.attr("prediction_name").is_none()) {
        py::object target = self.attr(kTarget);
        return py::make_tuple(target, self.attr("prediction_name"));
    }
    return py::make_tuple(self.attr(kTarget));
}

// Collects every row of the three parts into the driver's memory, so it suits only datasets that
// fit there.
py::object to_dataframe(const Params<"self">& a) { return a["self"].attr(kAll).attr("toPandas")(); }

// --- segment data and filtered counts ----------------------------------------------

// The row of the segment table: TRAINING, VALIDATION, TESTING tested in that
// order, anything else the whole dataset.
enum class Segment { training, validation, testing, all };

Segment segment_of(const Args& a, py::handle dataset_segment) {
    // The enum is looked up in the module globals at each call and compared with Python equality.
    // A value that equals none of the three, including ALL, selects the whole dataset instead of
    // raising.
    py::object segments = a.global("DatasetSegment");
    if (compare(dataset_segment, segments.attr("TRAINING"), Py_EQ)) return Segment::training;
    if (compare(dataset_segment, segments.attr("VALIDATION"), Py_EQ)) return Segment::validation;
    if (compare(dataset_segment, segments.attr("TESTING"), Py_EQ)) return Segment::testing;
    return Segment::all;
}

// Holds attribute names rather than objects: `frame` is a stored attribute, `feature` a method
// taking name and mask, `target` a property. Each is looked up on self when needed, so overrides
// apply and nothing is fetched for segments that are not asked for.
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
    // Reached for Segment::all through the break above. Placing it after the switch gives the
    // function a return value on every path.
    return {kAll, "feature", "target"};
}

py::object get_segment_data(const Params<"self", "name", "dataset_segment", "mask">& a) {
    py::handle self = a["self"], name = a["name"], mask = a["mask"];
    SegmentMembers row = members_of(segment_of(a, a["dataset_segment"]));
    // Anything but the target goes to the segment's feature method, mask included: ("age",
    // TRAINING, "age > 30") becomes feature_training("age", "age > 30"). The target has a property
    // that takes no mask, so a masked target is filtered and selected here instead.
    if (compare(name, self.attr("target_name"), Py_NE)) return self.attr(row.feature)(name, mask);
    if (compare(mask, py::str(""), Py_EQ)) return self.attr(row.target);
    return column_of(self.attr(row.frame).attr("filter")(mask), self.attr("target_name"));
}

py::object filter_count(const Params<"self", "condition", "dataset_segment">& a) {
    py::handle self = a["self"], condition = a["condition"];
    // Starts from the whole dataset and swaps in a part's frame only for the three named segments.
    // An empty condition counts all rows of the chosen frame; otherwise the condition is handed to
    // Spark as a filter, and rows for which it is null are not counted.
    py::object frame = self.attr(kAll);
    Segment segment = segment_of(a, a["dataset_segment"]);
    if (segment != Segment::all) frame = self.attr(members_of(segment).frame);
    if (compare(condition, py::str(""), Py_NE)) frame = frame.attr("filter")(py::arg("condition") = condition);
    return frame.attr("count")();
}

// --- helpers of the statistics and checks -------------------------------------------

// `base`, or `base` with underscores appended, whichever is first not among `taken`.
py::str private_name(const char* base, py::handle taken) {
    // Each round adds one underscore: base "count" with "count" taken gives "count_", and with
    // "count_" taken as well "count__". The loop ends because `taken` holds finitely many names.
    py::str name(base);
    while (contains(taken, name)) name = py::str(name + py::str("_"));
    return name;
}

// True when `self` reaches the mixin's own `member` (no override in its class or instance).
bool base_member(const Args& a, py::handle self, const char* member) {
    // Takes the raw entry from the class that defines it and compares it with what attribute
    // lookup on the host's type finds. On a type, a plain function and a property are both
    // returned as themselves, so identity is a valid test for methods and properties alike.
    py::object mine = a.defining_class().attr("__dict__")[member];
    if (!py::getattr(type_of(self), member).is(mine)) return false;
    // A method can also be shadowed on a single instance, which the lookup on the type does not
    // show; hence the look into the instance dict. Objects without a __dict__ cannot be shadowed
    // this way.
    py::object instance_dict = py::getattr(self, "__dict__", py::none());
    return instance_dict.is_none() || !contains(instance_dict, py::str(member));
}

// Stands for minimum and maximum of kinds that have no extremes, and for dates without values, so
// that the record still gets a float there.
py::object nan_value() { return py::float_(std::numeric_limits<double>::quiet_NaN()); }

// --- feature and data profiles ------------------------------------------------------

// What a feature's profile needs of its kind, tested as the profile's steps test it.
struct Kind {
    bool distinct;  // not Continuous: the distinct count replaces the sample count
    bool extremes;  // Continuous or Date
    bool date;
};

Kind kind_of(py::handle atype, py::handle feature_type) {
    Kind k{};
    // By type: Continuous has extremes but no distinct count; Date has a distinct count, extremes
    // and the conversion to seconds; Categorical and ID have the distinct count alone. The Date
    // test runs only if the Continuous test failed and sets both flags in one assignment.
    k.distinct = compare(atype, feature_type.attr("Continuous"), Py_NE);
    k.extremes = compare(atype, feature_type.attr("Continuous"), Py_EQ);
    if (!k.extremes) k.extremes = k.date = compare(atype, feature_type.attr("Date"), Py_EQ);
    return k;
}

// A date extreme in seconds since the epoch: a `date` counts as its midnight, a
// column without values gives NaN.
py::object seconds_of(py::handle value) {
    if (value.is_none()) return nan_value();
    py::object datetime = py::module_::import("datetime");
    // datetime is a subclass of date, so the second test is needed to keep datetimes out of this
    // branch; combining them with midnight would throw away their time of day. A value without a
    // timezone is read by timestamp() in the local zone of the Python process.
    if (is_instance(value, datetime.attr("date")) && !is_instance(value, datetime.attr("datetime")))
        return datetime.attr("datetime").attr("combine")(value, datetime.attr("time")()).attr("timestamp")();
    return value.attr("timestamp")();
}

// The figures of a profile; `min`/`max` unset when Spark gave no row.
struct Figures {
    // An unset object and Python None mean different things here: unset says that there was no row
    // to read, None says that Spark aggregated a column without values.
    py::object distinct, min, max, missing;
};

py::object feature_record(const Args& a, py::handle feature, py::handle atype, py::handle num_samples,
                          const Kind& k, const Figures& f) {
    // Both start as NaN and are replaced only if the kind has extremes and a row was read. For a
    // continuous column that holds nothing but nulls the record gets None, as Spark returned it,
    // while a date column gets NaN from seconds_of.
    py::object min_val = nan_value(), max_val = min_val;
    if (k.extremes && f.min) {
        min_val = k.date ? seconds_of(f.min) : f.min;
        max_val = k.date ? seconds_of(f.max) : f.max;
    }
    // A continuous feature reports the sample count as its number of distinct values, which avoids
    // a distinct count over a column where it would be costly and say little.
    py::object distinct = k.distinct ? f.distinct : own(num_samples);
    // Missing rows divided by samples with no factor of 100: 5 missing out of 200 give 0.025.
    py::object percentage_mising = divided(f.missing, num_samples);
    return a.global("FeatureDataProfile")(
        py::arg("feature") = feature, py::arg("condition") = py::none(), py::arg("type") = atype,
        py::arg("minimum") = min_val, py::arg("maximum") = max_val, py::arg("distinct_values") = distinct,
        py::arg("missing_values") = f.missing, py::arg("missing_values_percentage") = percentage_mising);
}

// One profiled column of a frame: the columns whose rows count as missing when any
// of them holds a null (or NaN in a float column, as `dropna()` sees it) and whose
// other rows are counted distinct; the feature whose extremes are taken.
struct ProfileRequest {
    // get_feature_profile fills this with every column of the frame it was given; the passes over
    // the whole dataset use requests with exactly one column.
    std::vector<std::pair<py::object, py::object>> columns;  // column, its data type
    py::object feature;
    Kind kind;
};

// Names the two Spark types that can hold NaN. For other types a missing value is a null and
// nothing else.
bool fractional(py::handle data_type) {
    py::object name = data_type.attr("typeName")();
    return compare(name, py::str("float"), Py_EQ) || compare(name, py::str("double"), Py_EQ);
}

// A map or a variant anywhere in the type: Spark refuses `drop_duplicates` of such
// values, while an aggregate counts maps distinct and fails on variants only when run.
bool unorderable(py::handle data_type) {
    Recursion level;  // a type may nest deeply, or hold itself
    py::object name = data_type.attr("typeName")();
    if (compare(name, py::str("map"), Py_EQ) || compare(name, py::str("variant"), Py_EQ)) return true;
    // Containers are searched down to their leaves: an array of structs with a map field is
    // unorderable, while an array of structs of integers is not. Maps need no descent because the
    // map itself already decides the answer.
    if (compare(name, py::str("array"), Py_EQ)) return unorderable(data_type.attr("elementType"));
    if (compare(name, py::str("struct"), Py_EQ)) {
        py::object fields = data_type.attr("fields");
        for (py::handle field : fields)
            if (unorderable(field.attr("dataType"))) return true;
    }
    return false;
}

// Whether one aggregate gives every figure of `requests` as their steps would.
bool aggregate_serves(const std::vector<ProfileRequest>& requests) {
    // Types matter only where values are counted distinct. A continuous request needs just a
    // missing count and extremes, so it never stops the aggregate.
    for (const ProfileRequest& s : requests)
        for (const auto& column : s.columns)
            if (s.kind.distinct && unorderable(column.second)) return false;
    return true;
}

// A row's value missing as `dropna()` sees it: null, or NaN in a float column.
py::object missing_of(const py::object& F, const py::object& c, py::handle data_type) {
    py::object absent = c.attr("isNull")();
    return fractional(data_type) ? either(absent, F.attr("isnan")(c)) : absent;
}

// The one-row aggregate of every request over `frame`, built but not run.
py::object profile_aggregate(const Args& a, py::handle frame, const std::vector<ProfileRequest>& requests) {
    py::object F = a.global("F");
    // For each request the aggregates go in as missing count, distinct count if wanted, then
    // minimum and maximum if wanted. profile_figures reads the row by position in the same order,
    // so the two functions have to change together.
    py::list aggregates;
    for (const ProfileRequest& s : requests) {
        py::object missing;
        for (const auto& [c, data_type] : s.columns) {
            py::object absent = missing_of(F, c, data_type);
            // Joined by "or" over the columns, so a row is missing as soon as one of its values
            // is, in line with dropna() on the whole frame.
            missing = missing ? either(missing, absent) : absent;
        }
        // A request without columns has no condition to build on. A constant false makes its
        // missing count 0.
        if (!missing) missing = F.attr("lit")(false);
        // `when` without an otherwise gives null where the condition fails, and count skips nulls,
        // so this counts exactly the missing rows.
        aggregates.append(F.attr("count")(F.attr("when")(missing, 1)));
        if (s.kind.distinct) {
            py::list present;
            // Each column is turned to null on rows that are missing, and count_distinct skips
            // combinations with a null. Rows (1, a), (1, a), (null, b) give one missing row and
            // one distinct combination. The NaN rows of a float column, which Spark would
            // otherwise count as a value, drop out in the same way.
            for (const auto& column : s.columns) present.append(F.attr("when")(negated(missing), column.first));
            aggregates.append(F.attr("count_distinct")(*present));
        }
        if (s.kind.extremes) {
            aggregates.append(a.global("spark_min")(s.feature));
            aggregates.append(a.global("spark_max")(s.feature));
        }
    }
    return frame.attr("select")(*aggregates);
}

// The figures of every request from the aggregate's row, run in one Spark job.
std::vector<Figures> profile_figures(py::handle aggregate, const std::vector<ProfileRequest>& requests) {
    py::object row = aggregate.attr("first")();
    std::vector<Figures> out;
    // A running position replaces fixed offsets because requests differ in width: two values for a
    // categorical column, three for a continuous one, four for a date.
    Py_ssize_t i = 0;
    for (const ProfileRequest& s : requests) {
        Figures f;
        f.missing = item(row, i++);
        if (s.kind.distinct) f.distinct = item(row, i++);
        if (s.kind.extremes) {
            f.min = item(row, i++);
            f.max = item(row, i++);
        }
        out.push_back(std::move(f));
    }
    return out;
}

// The profile with a Spark job per figure, step by step.
py::object feature_profile_by_steps(const Args& a, py::handle feature, py::handle feature_vals, py::handle atype,
                                    py::handle num_samples, const Kind& k) {
    Figures f;
    f.distinct = own(num_samples);
    // The whole frame is deduplicated after rows with a missing value are dropped, so for a frame
    // of several columns this counts distinct combinations, as the single aggregate does.
    if (k.distinct) f.distinct = without_missing(feature_vals).attr("drop_duplicates")().attr("count")();
    py::object min_val = nan_value(), max_val = min_val;
    if (k.extremes) {
        py::object column = addressed(feature_vals, feature);
        py::object row = feature_vals.attr("select")(a.global("spark_min")(column), a.global("spark_max")(column))
                             .attr("first")();
        if (!row.is_none()) {
            f.min = item(row, 0);
            f.max = item(row, 1);
            if (k.date) {  // converted before the counts run
                f.min = seconds_of(f.min);
                f.max = seconds_of(f.max);
            }
        }
    }
    py::object total = feature_vals.attr("count")();
    // Missing rows are found by difference: 200 rows, of which 195 survive the drop, give 5. This
    // takes two jobs, where the aggregate gets the figure with the others.
    f.missing = minus(total, without_missing(feature_vals).attr("count")());
    // The extremes were already turned into seconds above, so the flag is cleared in a copy of the
    // kind; feature_record would otherwise try to convert the resulting floats again.
    Kind converted = k;
    converted.date = false;
    return feature_record(a, feature, atype, num_samples, converted, f);
}

py::object get_feature_profile(const Params<"self", "feature", "feature_vals", "atype">& a) {
    py::handle feature = a["feature"], feature_vals = a["feature_vals"], atype = a["atype"];
    // This is the row count of the whole dataset, not of feature_vals. A caller that passes a
    // filtered frame gets a missing share relative to all samples.
    py::object num_samples = a["self"].attr("number_of_samples");
    Kind k = kind_of(atype, a.global("FeatureType"));
    ProfileRequest request{{}, own(feature), k};
    py::object aggregate;
    try {
        // Resolving the name and reading the schema belong inside the try, since a failure there
        // also means that the aggregate cannot be built and the steps should report the problem.
        request.feature = addressed(feature_vals, feature);
        py::object schema = feature_vals.attr("schema");
        for (py::handle field : schema)
            request.columns.emplace_back(a.global("col")(quoted(field.attr("name"))), field.attr("dataType"));
        if (aggregate_serves({request})) aggregate = profile_aggregate(a, feature_vals, {request});
    } catch (py::error_already_set& e) {
        // what the aggregate cannot be built for is reported as the steps report it;
        // a failure of its job propagates
        if (!e.matches(PyExc_Exception)) throw;
        aggregate = py::object();
    }
    // Unset for two reasons: building raised an error, or a type needs the separate steps. In both
    // cases no aggregate job has run yet, so nothing is computed twice.
    if (!aggregate) return feature_profile_by_steps(a, feature, feature_vals, atype, num_samples, k);
    return feature_record(a, feature, atype, num_samples, k, profile_figures(aggregate, {request})[0]);
}

// One profiled column of a data profile: its name, its kind and the member that
// gives its frame.
struct Profiled {
    // Says which member of the host supplies the frame when profiles are taken one at a time. The
    // passes over the whole dataset ignore it and select by name.
    enum Source { feature, target, prediction } source;
    py::object name, atype;
};

py::object target_or_prediction_type(const Args& a, py::handle categorical) {
    py::object feature_type = a.global("FeatureType");
    return truth(categorical) ? feature_type.attr("Categorical") : feature_type.attr("Continuous");
}

// The columns of the data profile in profile order: the features, the target and
// the prediction when there is one.
std::vector<Profiled> profiled_columns(const Args& a, py::handle self) {
    py::object feature_type = a.global("FeatureType");
    std::vector<Profiled> out;
    py::object names = self.attr("all_feature_names");
    for (py::handle afeature : names) {
        py::object atype;
        // The first matching kind wins, and what matches none of the three is taken as a date
        // without asking. That holds because construction refuses a feature without a kind.
        if (truth(self.attr("is_categorical_feature")(afeature))) atype = feature_type.attr("Categorical");
        else if (truth(self.attr("is_continuous_feature")(afeature))) atype = feature_type.attr("Continuous");
        else if (truth(self.attr("is_id_feature")(afeature))) atype = feature_type.attr("ID");
        else atype = feature_type.attr("Date");
        out.push_back({Profiled::feature, own(afeature), atype});
    }
    // The target and the prediction follow the features, since all_feature_names leaves both out.
    // They are typed from their stored flags: Categorical if the flag is true, otherwise
    // Continuous.
    out.push_back({Profiled::target, self.attr(kTarget), target_or_prediction_type(a, self.attr(kTargetCategorical))});
    if (truth(self.attr("has_predictions")))
        out.push_back({Profiled::prediction, self.attr(kPredictionName),
                       target_or_prediction_type(a, self.attr("_prediction_categorical"))});
    return out;
}

// The figures of a data profile without an aggregate of several distinct counts (Spark
// would copy every row once per counted column), each request of one column:
//   1. one aggregate: the row count, per column its missing rows and extremes and, for
//      the values a set compares as `drop_duplicates` does, an estimate of the distinct
//      values (measured cheaper than a sketch of bit operations on the values' hashes);
//   2. one aggregate of the sets of every column with few values: at most the set
//      limit of present rows or of estimated values (an estimate too small still gives
//      the exact count, in a larger set);
//   3. the other columns' distinct counts: in one aggregate over few rows, where a job
//      each costs more than the copies of every row, else each in its own.
constexpr long long kJointRows = 500000;  // rows up to which the counts share a job (measured)

// Atomic values that a set holds as distinct values the way `drop_duplicates` tells
// them apart (doubles once -0.0 is made 0.0); others are counted distinct by Spark.
bool settable(py::handle data_type) {
    // The comparison uses Spark's short SQL names, where a LongType is "bigint". Decimals carry
    // their precision, as in "decimal(10,2)", so they are recognised by prefix rather than by the
    // full name.
    std::string name = data_type.attr("simpleString")().cast<std::string>();
    for (const char* t : {"boolean", "tinyint", "smallint", "int", "bigint", "float", "double", "string", "date",
                          "timestamp", "timestamp_ntz"})
        if (name == t) return true;
    return name.rfind("decimal(", 0) == 0;
}

struct Passes {
    py::object first;                  // the first pass, built
    // Indexed by request, not packed: entries of requests without a distinct count stay unset, so
    // that the index of a request also finds its figures and its estimate flag.
    std::vector<py::object> present;   // per distinct-counted column: its value where present
    std::vector<bool> estimated;       // its estimate is in the first pass
};

Passes profile_passes(const Args& a, py::handle frame, const std::vector<ProfileRequest>& requests) {
    py::object F = a.global("F");
    Passes passes;
    std::vector<py::object>& present = passes.present;
    std::vector<bool>& estimated = passes.estimated;
    present.resize(requests.size());
    estimated.resize(requests.size(), false);
    py::list aggregates;
    // The row count comes first and once; then follow, per request, the missing count, the
    // estimate if there is one, and the extremes if wanted. A categorical string column after it
    // takes two places, a date column four. profile_figures_in_passes reads the row back in this
    // order.
    aggregates.append(F.attr("count")(F.attr("lit")(1)));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const ProfileRequest& s = requests[i];
        // Every request holds a single column here, as add_profiles_at_once builds them; at()
        // throws on an empty list instead of reading past its end.
        const auto& [c, data_type] = s.columns.at(0);
        py::object missing = missing_of(F, c, data_type);
        aggregates.append(F.attr("count")(F.attr("when")(missing, 1)));
        if (s.kind.distinct) {
            py::object value = fractional(data_type) ? plus(c, py::float_(0.0)) : own(c);  // -0.0 as 0.0
            present[i] = F.attr("when")(negated(missing), value);
            estimated[i] = settable(data_type);
            // The estimate is requested only for types that a set can hold, because its sole use
            // is to decide whether collecting the set is affordable.
            if (estimated[i]) aggregates.append(F.attr("approx_count_distinct")(present[i]));
        }
        if (s.kind.extremes) {
            aggregates.append(a.global("spark_min")(s.feature));
            aggregates.append(a.global("spark_max")(s.feature));
        }
    }
    // Nothing has run so far. Keeping the job out of this function lets the caller catch errors of
    // building the query without also hiding errors of running it.
    passes.first = frame.attr("select")(*aggregates);
    return passes;
}

// The figures of every request in `out`; returns the frame's row count.
py::object profile_figures_in_passes(const Args& a, py::handle frame, const std::vector<ProfileRequest>& requests,
                                     const Passes& passes, std::vector<Figures>& out) {
    py::object F = a.global("F");
    const std::vector<py::object>& present = passes.present;
    const std::vector<bool>& estimated = passes.estimated;
    py::object row = passes.first.attr("first")();
    Py_ssize_t at = 0;
    py::object rows = item(row, at++);
    long long n = rows.cast<long long>();
    // These hold request indices, so each later result finds its place in `out`. That relies on
    // `out` being empty on entry, with one entry pushed per request in order.
    std::vector<std::size_t> in_sets, alone;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const ProfileRequest& s = requests[i];
        Figures f;
        f.missing = item(row, at++);
        if (s.kind.distinct) {
            // Rows that hold a value. With no missing entries in a frame of 1000 rows this is
            // 1000; with 999 missing it is 1, and the distinct count is then known to be 1 without
            // another job.
            long long values = n - f.missing.cast<long long>();
            bool few = values <= kSmallSet;
            // The estimate must be read on the left of the `||`: at++ has to run whenever the
            // estimate is in the row, even if `few` is already true. With the operands swapped,
            // the read would be skipped and each later figure taken from the wrong position.
            if (estimated[i]) few = item(row, at++).cast<long long>() <= kSmallSet || few;
            if (values <= 1) f.distinct = py::int_(values);  // no value or one
            else if (estimated[i] && few) in_sets.push_back(i);
            else alone.push_back(i);
        }
        if (s.kind.extremes) {
            f.min = item(row, at++);
            f.max = item(row, at++);
        }
        out.push_back(std::move(f));
    }
    if (!in_sets.empty()) {
        py::list sizes;
        // collect_set skips nulls, and `present` is null on missing rows, so the size of the set
        // is the exact distinct count. The sets of all chosen columns come from one job, and only
        // their sizes reach the driver.
        for (std::size_t i : in_sets) sizes.append(F.attr("size")(F.attr("collect_set")(present[i])));
        py::object counted = frame.attr("select")(*sizes).attr("first")();
        for (std::size_t j = 0; j < in_sets.size(); ++j) out[in_sets[j]].distinct = item(counted, j);
    }
    // The joint job needs at least two columns to gain anything and at most kJointRows rows. Two
    // columns over 400000 rows share a job; over 600000 rows, or with a single column left, the
    // loop below runs one job per column.
    if (alone.size() > 1 && n <= kJointRows) {
        py::list counts;
        for (std::size_t i : alone) counts.append(F.attr("count_distinct")(present[i]));
        py::object counted = frame.attr("select")(*counts).attr("first")();
        for (std::size_t j = 0; j < alone.size(); ++j) out[alone[j]].distinct = item(counted, j);
        return rows;
    }
    for (std::size_t i : alone)
        out[i].distinct = item(frame.attr("select")(F.attr("count_distinct")(present[i])).attr("first")(), 0);
    return rows;
}

// Every profile from passes over the union, when the profiled frames are the mixin's
// own columns of it: false, with nothing added, when they are not or when the passes
// cannot be built (the profiles are then taken one by one, and report what fails).
bool add_profiles_at_once(const Args& a, py::handle self, py::handle dataprofile,
                          const std::vector<Profiled>& columns) {
    // The passes never call these members, so an override of one of them would be ignored. If the
    // host replaces any, the shortcut is given up and the profiles go through the members
    // themselves.
    for (const char* member : {"get_feature_profile", "feature", "target", "prediction"})
        if (!base_member(a, self, member)) return false;
    py::object feature_type = a.global("FeatureType");
    py::object all;
    std::vector<ProfileRequest> requests;
    Passes passes;
    try {
        all = self.attr(kAll);
        py::list names;
        for (const Profiled& p : columns) names.append(p.name);
        // each name must give the column of that name, as the feature's selection does;
        // a struct field's path is left to the steps
        py::object paths = addressed(all, names);
        py::object selected = all.attr("select")(paths);
        // The selection must return exactly the requested names in the requested order, because
        // the loop below pairs names, paths and data types by position.
        if (compare(selected.attr("columns"), names, Py_NE)) return false;
        py::object fields = selected.attr("schema").attr("fields");
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const Profiled& p = columns[i];
            py::object data_type = item(fields, static_cast<Py_ssize_t>(i)).attr("dataType");
            py::object path = item(paths, static_cast<Py_ssize_t>(i));
            requests.push_back({{{a.global("col")(path), data_type}}, path, kind_of(p.atype, feature_type)});
        }
        // One column that the aggregate cannot serve sends the whole dataset down the slower
        // route; the two ways are not mixed within one data profile.
        if (!aggregate_serves(requests)) return false;
        passes = profile_passes(a, all, requests);
    } catch (py::error_already_set& e) {
        // built only: a failure of a job itself propagates
        if (!e.matches(PyExc_Exception)) throw;
        return false;
    }
    // the union's row count comes in the first pass, for the sample count if it is not known yet
    std::vector<Figures> figures;
    py::object rows = profile_figures_in_passes(a, all, requests, passes, figures);
    // Has to be alive when number_of_samples is read on the next line: that read then takes the
    // count from the first pass instead of starting a job. A count remembered from an earlier read
    // is used as it is.
    CountedRows counted(all, rows);
    py::object num_samples = self.attr("number_of_samples");
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const Profiled& p = columns[i];
        Kind k = kind_of(p.atype, feature_type);
        // Records are added in the order of `columns`, so the data profile lists features, target
        // and prediction in the same order as it does when they are profiled one by one.
        dataprofile.attr("add_feature_profile")(feature_record(a, p.name, p.atype, num_samples, k, figures[i]));
    }
    return true;
}

py::object generate_data_profile(const Params<"self", "group_by">& a) {
    py::handle self = a["self"];
    // Refused before any work is done, so an unsupported grouping does not cost a Spark job.
    if (!a["group_by"].is_none()) raise_error(PyExc_NotImplementedError, "Group By not implemented for Spark");
    py::object name = self.attr("name");
    py::object dataprofile =
        a.global("DataProfile")(py::arg("name") = name, py::arg("hash") = self.attr("overall_checksum"));
    std::vector<Profiled> columns = profiled_columns(a, self);
    if (add_profiles_at_once(a, self, dataprofile, columns)) return dataprofile;
    // Reached with an empty data profile, because the shortcut adds records only after its jobs
    // have succeeded. Each frame and each profile is obtained through self here, which is what
    // makes overridden members count.
    for (const Profiled& p : columns) {
        py::object frame = p.source == Profiled::feature  ? py::object(self.attr("feature")(p.name))
                           : p.source == Profiled::target ? py::object(self.attr("target"))
                                                          : py::object(self.attr("prediction"));
        dataprofile.attr("add_feature_profile")(self.attr("get_feature_profile")(p.name, frame, p.atype));
    }
    return dataprofile;
}

// --- histogram ------------------------------------------------------------------------

py::object getitem(py::handle o, py::handle key) { return check(PyObject_GetItem(o.ptr(), key.ptr())); }

py::object histogram(const Params<"self", "feature_name", "bins">& a) {
    py::handle self = a["self"], feature_name = a["feature_name"], bins = a["bins"];
    py::object all = self.attr(kAll);
    if (!contains(all.attr("columns"), feature_name))
        raise_value_error("No feature, protected feature or target {} in dataset.", feature_name);
    py::list type_names;
    py::object schema = all.attr("schema");
    for (py::handle field : schema) type_names.append(field.attr("dataType").attr("typeName")());
    // The type is found by position: type names are collected in schema order, and the index of
    // the feature among the columns picks the matching one.
    py::object type_name = getitem(type_names, all.attr("columns").attr("index")(feature_name));
    // Rows with null or NaN are dropped first, so missing values appear neither as a bar nor in
    // the bins.
    py::object feature_df = without_missing(column_of(all, feature_name));
    // the row count of each value, under a name that no column has
    py::str count = private_name("count", py::make_tuple(feature_name));
    py::object counted = feature_df.attr("groupBy")(addressed(feature_df, feature_name)).attr("agg")(
        a.global("spark_count")(a.global("lit")(1)).attr("alias")(count));

    // Non-numeric values are listed by falling count, the most frequent first, with no limit on
    // how many there are, and `bins` is not used. This branch returns a tuple; the numeric ones
    // return a list.
    if (!contains(self.attr("spark_numeric_types"), type_name)) {
        py::object frame = counted.attr("orderBy")(a.global("col")(count).attr("desc")()).attr("toPandas")();
        py::list values, counts;
        py::object rows = frame.attr("iterrows")();
        for (py::handle pair : rows) values.append(str_of(getitem(item(pair, 1), feature_name)));
        // iterrows gives a generator that the first loop has used up, so a second one is needed
        // for the counts.
        rows = frame.attr("iterrows")();
        for (py::handle pair : rows) counts.append(getitem(item(pair, 1), count));
        return py::make_tuple(values, counts);
    }

    // An encoded column has at most 100 distinct values, all whole: one bin per value,
    // counted per value in ascending order. Its values and their counts come in one job.
    py::object fetched = counted.attr("limit")(101).attr("collect")();
    bool encoded = py::len(fetched) <= 100;
    py::object to_int = a.global("int");
    for (py::handle row : fetched) {
        if (!encoded) break;
        py::object value = item(row, 0);
        // A value qualifies if it equals its integer part: 3.0 does, 2.5 does not, and the first
        // failure ends the loop. A column without values passes trivially and yields two empty
        // lists.
        encoded = compare(value, to_int(value), Py_EQ);
    }
    if (encoded) {
        py::object by_value = py::module_::import("operator").attr("itemgetter")(0);
        // Grouped rows arrive in no defined order, so they are sorted here. The key is the value
        // alone, which makes the labels ascend numerically: 2 before 10, where sorting the label
        // strings would reverse them.
        py::object ordered = a.global("sorted")(fetched, py::arg("key") = by_value);
        py::list labels, counts;
        for (py::handle row : ordered) {
            // Converted to int before it becomes text, so a float column of whole numbers is
            // labelled "3" and not "3.0".
            labels.append(str_of(to_int(item(row, 0))));
            counts.append(item(row, 1));
        }
        py::list result;
        result.append(labels);
        result.append(counts);
        return result;
    }
    py::object histogram_data = a.global("computeNumericHistogram")(feature_df, feature_name, bins);
    py::list labels;
    py::object round = a.global("round");
    py::object edges = item(histogram_data, 0);
    // Labels are the bin edges rounded to two decimals, so 0.3333 shows as 0.33. Edges closer
    // together than that can share a label; the counts are not affected.
    for (py::handle edge : edges) labels.append(str_of(round(edge, 2)));
    py::list result;
    result.append(labels);
    result.append(item(histogram_data, 1));
    return result;
}

// --- summary statistics ------------------------------------------------------------

using SegmentParams = Params<"self", "name", "dataset_segment", "mask">;

py::object segment_data(py::handle dataset, py::handle name, py::handle dataset_segment, py::handle mask) {
    return dataset.attr("get_segment_data")(py::arg("name") = name, py::arg("dataset_segment") = dataset_segment,
                                            py::arg("mask") = mask);
}

template <class P>
py::object segment_data(const P& a) {
    return segment_data(a["self"], a["name"], a["dataset_segment"], a["mask"]);
}

// At most two distinct rows are fetched, which is enough to decide. An empty segment yields none
// and so gives False, while a segment of nothing but nulls yields one row and gives True, since
// nulls count as equal when duplicates are dropped.
py::object all_identical(const SegmentParams& a) {
    py::object rows = segment_data(a).attr("dropDuplicates")().attr("limit")(2).attr("collect")();
    return py::bool_(py::len(rows) == 1);
}

template <const char* Aggregate>
py::object extreme(const SegmentParams& a) {
    py::object segment = segment_data(a);
    // The aggregate returns one row even for an empty segment. Spark's min and max skip nulls, so
    // a segment without any value gives None rather than an error.
    py::object row = segment.attr("select")(a.global(Aggregate)(addressed(segment, a["name"]))).attr("first")();
    return item(row, 0);
}

py::object feature_combined_std(const Params<"self", "other_dataset", "name", "dataset_segment", "mask">& a) {
    py::handle self = a["self"], other = a["other_dataset"];
    py::object other_backend = other.attr("data_backend");
    py::object backend = self.attr("data_backend");
    // Checked before any segment is read, because frames of different backends cannot be joined by
    // union.
    if (compare(other_backend, backend, Py_NE)) raise_value_error("Incompatible dataset backends");
    py::object mine = segment_data(a);
    py::object theirs = segment_data(other, a["name"], a["dataset_segment"], a["mask"]);
    // The deviation is taken over the rows of both segments together, not worked out from two
    // separate deviations. Values 1, 2 in one and 3 in the other give a mean of 2 and a sample
    // deviation of sqrt(2 / 2) = 1.
    py::object pooled = mine.attr("union")(theirs);
    py::object row = pooled.attr("select")(a.global("spark_std")(addressed(pooled, a["name"]))).attr("first")();
    return item(row, 0);
}

py::object get_feature_categories(const SegmentParams& a) {
    py::object rows = segment_data(a).attr("dropDuplicates")().attr("collect")();
    py::list values, present;
    bool null = false;
    for (py::handle row : rows) {
        py::object value = getitem(row, a["name"]);
        // Two lists are kept: `values` with everything for the ordinary case, and `present`
        // without the null. Values b, null, a end up as (a, b, None), where sorting `values`
        // directly would fail on comparing None with a string.
        values.append(value);
        if (value.is_none()) null = true;
        else present.append(value);
    }
    // a null beside other values goes last: None has no order with them
    if (!null) return py::tuple(a.global("sorted")(values));
    py::list ordered(a.global("sorted")(present));
    ordered.append(py::none());
    return py::tuple(ordered);
}

// The one-row aggregate of `median`, `mean` and `quantiles` with the segment's row
// count beside it, so that one job tells an empty segment apart.
py::object aggregate_with_rows(const Args& a, py::handle segment, py::handle aggregate) {
    // Counting a literal counts every row, including those where the column is null. That makes a
    // segment without rows distinguishable from one with only nulls, for both of which the figure
    // itself is null.
    py::object rows = a.global("spark_count")(a.global("lit")(1));
    return segment.attr("select")(aggregate, rows).attr("first")();
}

bool no_rows(py::handle row) { return compare(item(row, 1), py::int_(0), Py_EQ); }

py::object median(const SegmentParams& a) {
    py::object segment = segment_data(a);
    // The fraction is passed in a list, so Spark returns an array of one element, which the last
    // line unpacks. percentile_approx picks a value that occurs in the data and does not average
    // the two middle ones: for 1, 2, 3, 4 it gives 2.
    py::list half;
    half.append(py::float_(0.5));
    py::str column = format_of(addressed(segment, a["name"]));
    py::object aggregate = a.global("F").attr("percentile_approx")(column, half, 10000).attr("alias")("median");
    py::object row = aggregate_with_rows(a, segment, aggregate);
    // Three outcomes have to be kept apart: no rows give NaN, rows with only nulls give None,
    // otherwise the value. The None test must come before the unpacking, as a null result has no
    // element 0.
    if (no_rows(row)) return a.global("math").attr("nan");
    py::object value = item(row, 0);
    if (value.is_none()) return value;  // rows, but only nulls
    return item(value, 0);
}

py::object mean(const SegmentParams& a) {
    py::object segment = segment_data(a);
    py::str column = format_of(addressed(segment, a["name"]));
    py::object aggregate = a.global("spark_mean")(column).attr("alias")("mean");
    py::object row = aggregate_with_rows(a, segment, aggregate);
    // As with the median, a segment without rows gives NaN, whereas one that has rows but only
    // nulls gives the None that Spark returns.
    if (no_rows(row)) return a.global("math").attr("nan");
    return item(row, 0);
}

py::object quantiles(const Params<"self", "name", "quantile_vals", "dataset_segment", "mask">& a) {
    py::object segment = segment_data(a);
    py::handle quantile_vals = a["quantile_vals"];
    py::str column = format_of(addressed(segment, a["name"]));
    // A larger accuracy argument makes percentile_approx more exact at the cost of memory; it is
    // higher here than for the median. The result array follows the order of quantile_vals.
    py::object aggregate =
        a.global("F").attr("percentile_approx")(column, quantile_vals, 1000000).attr("alias")("quantiles");
    py::object row = aggregate_with_rows(a, segment, aggregate);
    if (no_rows(row)) {
        // An empty segment gives one NaN per requested quantile, so the length still matches the
        // request: [0.25, 0.5] returns two NaNs.
        py::list nans;
        for (py::handle v : quantile_vals) {
            (void)v;
            nans.append(a.global("math").attr("nan"));
        }
        return nans;
    }
    return item(row, 0);
}

// --- record keys and the checks ---------------------------------------------------------

// name1=%s|name2=%s over the key columns (named in a frame of `columns`), a "%" of a
// name kept literal; the null string column without key names.
py::object record_key(const Args& a, py::handle key_names, py::handle columns) {
    py::list pieces, cols;
    for (py::handle k : key_names) {
        // Keys id and day produce the format "id=%s|day=%s" and, for a row, a key such as
        // "id=7|day=3". A column named "a%b" becomes "a%%b=%s"; without the doubling, the
        // formatter would read its percent sign as a placeholder and the arguments would no longer
        // match.
        pieces.append(py::str(format_of(k).attr("replace")("%", "%%")) + py::str("=%s"));
        cols.append(a.global("col")(column_path(columns, k)));
    }
    // An untyped null literal has Spark's void type. The cast keeps the key a string column
    // whether or not there are key names.
    if (py::len(cols) == 0) return a.global("lit")(py::none()).attr("cast")(a.global("StringType")());
    py::str astring = py::str("|").attr("join")(pieces);
    return a.global("format_string")(astring, *cols);
}

// The result of a check: the (index, row) pairs of the collected frame.
py::object check_result(py::handle d) { return d.attr("toPandas")().attr("iterrows")(); }

// The given ids, or the id features; each must be an id feature.
py::object checked_ids(py::handle self, py::handle ids, py::list* accepted = nullptr) {
    py::object out = ids.is_none() ? py::object(self.attr("id_feature_names")) : own(ids);
    if (py::len(out) > 0) {
        // Names are appended to `accepted` in the order given, which becomes the order of the id
        // columns in the result of the ordering check. An empty sequence is returned as it is, and
        // the callers then build the key from other features.
        for (py::handle aid : out) {
            if (!contains(self.attr("id_feature_names"), aid)) raise_value_error("{} is not a valid id feature.", aid);
            if (accepted) accepted->append(aid);
        }
    }
    return out;
}

// The features outside `excluded`, sorted by name.
py::object other_features(const Args& a, py::handle self, py::handle excluded) {
    // Sorting gives the record key a stable column order; taken straight from a set, it could
    // differ from one run to the next.
    py::object rest = minus(set_of(self.attr("all_feature_names")), excluded);
    return a.global("sorted")(list_of(rest));
}

py::object check_column_ordering_violations(const Params<"self", "gt_feature", "lt_feature", "ids">& a) {
    py::handle self = a["self"], gt_feature = a["gt_feature"], lt_feature = a["lt_feature"];
    // The target may be compared too, although all_feature_names leaves it out, so it is admitted
    // by a separate test.
    for (py::handle feature : {gt_feature, lt_feature})
        if (!contains(self.attr("all_feature_names"), feature) && compare(feature, self.attr("target_name"), Py_NE))
            raise_value_error("Feature or target {} does not exist.", feature);
    // Sets the column order of the result after the key: the lesser feature, the greater feature,
    // then the ids, which checked_ids appends.
    py::list include_columns;
    include_columns.append(lt_feature);
    include_columns.append(gt_feature);
    py::object ids = checked_ids(self, a["ids"], &include_columns);
    py::object key_names;
    if (py::len(ids) > 0) key_names = ids;
    else {
        // Without ids, a row is identified by all its other features. The two compared columns
        // stay out of the key because the result shows them anyway.
        py::list compared;
        compared.append(lt_feature);
        compared.append(gt_feature);
        key_names = other_features(a, self, set_of(compared));
    }
    py::object all = self.attr(kAll);
    py::object columns = all.attr("columns");
    py::object key = record_key(a, key_names, columns);
    // the key stays under a name no column has until it is the result's first column
    py::str private_key = private_name("order_violation_id", columns);
    py::object col = a.global("col");
    py::object keyed = all.attr("withColumn")(private_key, key);
    py::object lt_column = col(column_path(columns, lt_feature));
    py::object gt_column = col(column_path(columns, gt_feature));
    // A row violates the order if its lt value is greater than its gt value: 5 against 3 is
    // reported, 3 against 3 is not. If either side is null the comparison is null, and the filter
    // drops the row.
    py::object d = keyed.attr("where")(comparison(lt_column, gt_column, Py_GT))
                       .attr("select")(col(private_key).attr("alias")("order_violation_id"),
                                       *addressed(keyed, include_columns));
    return check_result(d);
}

// The distinct names of `names` in their first order.
py::object distinct_names(py::handle names, py::handle leave_out) {
    py::list out;
    // Starting with the names to leave out lets one membership test handle both exclusions and
    // repeats: names b, a, b with a left out give [b].
    py::object seen = set_of(leave_out);
    for (py::handle n : names) {
        if (contains(seen, n)) continue;
        seen.attr("add")(n);
        out.append(n);
    }
    return out;
}

py::object check_duplicate_row_violations(const Params<"self", "duplicate_features_subset", "ids">& a) {
    py::handle self = a["self"], subset_arg = a["duplicate_features_subset"];
    py::object ids = checked_ids(self, a["ids"]);
    // the subset in the order of the argument, or of the features
    py::object subset = subset_arg.is_none() ? distinct_names(self.attr("all_feature_names"), set_of(ids))
                                             : distinct_names(subset_arg, py::set());
    // Rows compared on no columns would all fall into a single group, and each would then count as
    // a duplicate of the others. This can happen when every feature is an id, or when an empty
    // subset is passed.
    if (py::len(subset) == 0)
        raise_value_error("No column to compare rows on: the duplicate subset is empty.");
    py::object all_features = self.attr("all_features");
    py::object columns = all_features.attr("columns");
    // The key should identify a row within its group of duplicates, so without ids it is built
    // from the columns that were not compared. If the subset covers all features, no names remain
    // and the key is null.
    py::object key_names = py::len(ids) > 0 ? ids : other_features(a, self, set_of(subset));
    py::object key = record_key(a, key_names, columns);
    // rows counted per combination of subset values, nulls equal, in one pass
    py::str group_size = private_name("is_duplicate", columns);
    py::object window = py::module_::import("pyspark.sql.window").attr("Window").attr("partitionBy")(
        *addressed(all_features, subset));
    // Counting over a window keeps every row and puts the size of its group beside it, so no join
    // back to the data is needed. For rows (a, 1), (a, 1), (b, 2) the sizes are 2, 2, 1, and the
    // filter below returns the first two.
    py::object size = a.global("spark_count")(a.global("lit")(1)).attr("over")(window);
    py::object duplicates = all_features.attr("withColumn")(group_size, size)
                                .attr("filter")(comparison(a.global("col")(group_size), py::int_(1), Py_GT));
    // Selecting the feature names removes the helper column with the group size before the result
    // is returned.
    py::object rows = column_of(duplicates, list_of(self.attr("all_feature_names")));
    // Ordering by the compared columns puts the rows of a group next to each other. The key is
    // added after that as the last column, in contrast to the ordering check, where it comes
    // first.
    py::object d = rows.attr("orderBy")(addressed(rows, subset)).attr("withColumn")("duplicate_record_id", key);
    return check_result(d);
}

py::object check_missing_ids(const Params<"self", "id_feature", "primary_ids">& a) {
    py::handle self = a["self"], id_feature = a["id_feature"];
    py::object primary_ids = a.own("primary_ids");
    // the other id features in their order
    if (primary_ids.is_none())
        primary_ids = distinct_names(self.attr("id_feature_names"), set_of(py::make_tuple(id_feature)));
    // A dataset with a single id feature has no other id to name the row by, and an empty
    // primary_ids has the same effect: all remaining features, sorted by name, form the key.
    py::object key_names =
        py::len(primary_ids) > 0 ? primary_ids : other_features(a, self, set_of(py::make_tuple(id_feature)));
    py::object all_features = self.attr("all_features");
    py::object columns = all_features.attr("columns");
    py::object key = record_key(a, key_names, columns);
    // Tests for null only. The feature under test is kept out of the default key, since its value
    // is null in each returned row and would identify nothing.
    py::object d = all_features.attr("filter")(a.global("col")(column_path(columns, id_feature)).attr("isNull")())
                       .attr("withColumn")("missing_record_id", key);
    return check_result(d);
}

// Shared by the statistics that take a segment and a mask. Those with a return annotation append
// it to this text where they are registered.
constexpr const char* kSegmentSignature =
    "(self, name: str, dataset_segment: DatasetSegment = DatasetSegment.ALL, mask: str = '')";

}  // namespace

int base_spark_dataset_body(PyObject* module) {
    return run_body(module, [](Module& m) {
        m.set("__doc__", py::str("Define Abstract Dataset class"));
        // The functions above find their Python names through a.global() at call time, so an
        // import or alias removed here shows up only when a function that needs it is called, not
        // when the module is loaded.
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
        // The Spark aggregates get prefixed names because count, max and min would be ambiguous
        // beside Python's own; max and min would hide the builtins for the rest of the module.
        m.from_import("pyspark.sql.functions", {"count as spark_count"});
        m.from_import("pyspark.sql.functions", {"max as spark_max"});
        m.from_import("pyspark.sql.functions", {"min as spark_min"});
        m.from_import("pyspark.sql.functions", {"mean as spark_mean"});
        m.from_import("pyspark.sql.functions", {"stddev as spark_std"});
        m.from_import("pyspark.sql.types", {"ByteType", "DecimalType", "DoubleType", "FloatType", "IntegerType",
                                            "LongType", "ShortType", "StringType", "StructType"});
        m.from_import("..utils", {"computeNumericHistogram"});

        ClassBody c(m, "BaseSparkDatasetMixin", "", "\n    Spark Dataset Mixin\n    ");

        // The names come from the Spark types themselves, for example "long" for LongType and
        // "decimal" for DecimalType. is_numerical and histogram compare them with typeName() of a
        // column, so both sides use the same spelling, without a decimal's precision.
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
        // The row counts and, further down, the segment reads are registered as memoised, since
        // counting starts a Spark job. This presumes that the frames of a dataset are not replaced
        // once it has been used.
        c.memoised_property<row_count<kAll>>("number_of_samples", "(self) -> int");
        c.memoised_property<row_count<kTraining>>("number_of_training_samples", "(self) -> int");
        c.memoised_property<row_count<kValidation>>("number_of_validation_samples", "(self) -> int");
        c.memoised_property<row_count<kTesting>>("number_of_testing_samples", "(self) -> int");

        c.property<all_features>("all_features", "(self) -> DataFrame");
        // Narrower than all_features: this view also leaves out the id and date columns, which
        // all_features keeps. Neither contains the target or the prediction.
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
        // The two setters use the same template with the lists swapped, so each assignment stores
        // the named kind and moves the remaining features to the other.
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

        c.def<get_feature_profile>("get_feature_profile",
                         "(self, feature: str, feature_vals: DataFrame, atype: FeatureType) -> FeatureDataProfile",
                         "Generate a feature profile for a single feature");
        c.def<generate_data_profile>("generate_data_profile", "(self, group_by: Optional[str] = None) -> DataProfile",
                         "Create a data profile record");
        c.def<histogram>("histogram", "(self, feature_name: str, bins: int = 15)");
        c.memoised<get_segment_data>("get_segment_data",
                            "(self, name: str, dataset_segment: DatasetSegment = DatasetSegment.ALL,"
                            " mask: str = '') -> DataFrame");
        c.memoised<filter_count>("filter_count",
                            "(self, condition: str, dataset_segment: DatasetSegment = DatasetSegment.ALL) -> int");
        c.def<extreme<kSparkMin>>("feature_min", kSegmentSignature);
        // The joined signature is a temporary string that lives until the end of this statement,
        // so the pointer from c_str() is valid during the call but not after it.
        c.def<extreme<kSparkMax>>("feature_max", (std::string(kSegmentSignature) + " -> Any").c_str());
        c.def<feature_combined_std>("feature_combined_std",
                         "(self, other_dataset: \"AbstractDataset[DataFrame, DataFrame]\", name: str,"
                         " dataset_segment: DatasetSegment = DatasetSegment.ALL, mask: str = '') -> float");
        c.def<get_feature_categories>("get_feature_categories", (std::string(kSegmentSignature) + " -> Tuple[Any, ...]").c_str());
        c.def<all_identical>("all_identical", (std::string(kSegmentSignature) + " -> bool").c_str());
        c.def<median>("median", (std::string(kSegmentSignature) + " -> Number").c_str());
        c.def<mean>("mean", (std::string(kSegmentSignature) + " -> Number").c_str());
        c.def<quantiles>("quantiles",
                         "(self, name: str, quantile_vals: List[float],"
                         " dataset_segment: DatasetSegment = DatasetSegment.ALL, mask: str = '') -> List[Number]");
        c.def<check_column_ordering_violations>("check_column_ordering_violations",
                         "(self, gt_feature: str, lt_feature: str, ids: Optional[Tuple[str, ...]] = None) -> Iterable");
        c.def<check_duplicate_row_violations>("check_duplicate_row_violations",
                         "(self, duplicate_features_subset: Optional[Tuple[str, ...]] = None,"
                         " ids: Optional[Tuple[str, ...]] = None) -> Iterable");
        c.def<check_missing_ids>("check_missing_ids",
                         "(self, id_feature: str, primary_ids: Optional[List[str]] = None) -> Iterable");
        c.def<get_metric_calculation_params>("get_metric_calculation_params", "(self, condition: str = '') -> Tuple");
        c.finish();
    });
}

}  // namespace spark

// spark/datasets/builders/simple_dataset_builder: DatasetError and SimpleSparkDatasetBuilder.
#include "../../body.hpp"
#include "../../modules.hpp"
#include "../../ops.hpp"
#include "builder.hpp"

namespace spark {
namespace {

// Gives Python a chainable builder class, its error class, and the factories and one-call entries
// that turn Spark frames into a dataset. All state lives in Python attributes on the builder
// instance: `reset` seeds them, the setters overwrite them and return the builder, and `build`
// reads them back as constructor keywords. Feature names must be stored before any kind setter
// runs, and ids and dates before the categorical or continuous names, because later steps are
// computed from earlier ones. The factories settle the target and the column kinds, then drive
// those same setters in that order. The entries check their arguments, call a factory and finish
// in `build_and_report`.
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


// --- state and plain setters ------------------------------------------------------

py::object init(const Params<"self">& a) {
    // Calls `reset` through the Python attribute, so an override in a subclass takes effect. The
    // setters and `build` rely on the attributes this creates.
    a["self"].attr("reset")();
    return py::none();
}

// `random_seed` is the one attribute not seeded here. It is stored together with `splits`, and it
// is read only when `splits` is not empty, so an empty `splits` also means that the seed is not
// needed.
py::object reset(const Params<"self">& a) {
    py::handle self = a["self"];
    py::setattr(self, "feature_data", py::none());
    py::setattr(self, "name", py::str(""));
    py::setattr(self, "training_data", py::none());
    py::setattr(self, "validation_data", py::none());
    py::setattr(self, "test_data", py::none());
    // The lists are new objects on each call, not cleared ones. Two builders therefore never share
    // a list through `reset`, and a list passed on by an earlier `build` is not emptied here. The
    // kind setters, by contrast, edit these lists in place.
    py::setattr(self, "feature_names", py::list());
    py::setattr(self, "categorical_features", py::list());
    py::setattr(self, "continuous_features", py::list());
    py::setattr(self, "date_features", py::list());
    py::setattr(self, "id_features", py::list());
    py::setattr(self, "target_name", py::str(""));
    py::setattr(self, "prediction_name", py::none());
    // The target counts as categorical until told otherwise, which is why the factories make a
    // call only for a continuous target.
    py::setattr(self, "target_categorical", py::bool_(true));
    // An empty tuple is the mark for "no random split": `split_and_require_data` tests the length
    // and then uses the three parts as they were set.
    py::setattr(self, "splits", py::tuple());
    return own(self);
}

// A plain setter: the argument, unchanged, into one attribute.
template <Name Attr, Name Param>
py::object store(const Params<"self", Param>& a) {
    // Stores a reference with no check or copy. A list given to `add_feature_names` stays the
    // caller's object, and the kind setters read it afresh on each call. Frames stored this way
    // are type-checked only in `build`.
    py::setattr(a["self"], Attr.s, a[Param.s]);
    return own(a["self"]);
}

// One body serves both target setters; the template flag is the value stored. Calling the other
// one later simply overwrites it.
template <bool Categorical>
py::object set_target_kind(const Params<"self">& a) {
    py::setattr(a["self"], "target_categorical", py::bool_(Categorical));
    return own(a["self"]);
}

// Scales the ratios so that they sum to one, and stores them with the seed. For example, (2.0,
// 1.0, 1.0) totals 4.0 and is stored as (0.5, 0.25, 0.25).
py::object add_train_test_valid_splits(const Params<"self", "train_valid_test_splits", "random_seed">& a) {
    py::handle self = a["self"], ratios = a["train_valid_test_splits"];
    // The sum starts from an integer zero because that adds to ints, floats and Decimals alike; a
    // float start would fail on Decimal ratios.
    py::object total = py::int_(0);
    for (py::handle r : py::iter(ratios)) total = plus(total, r);
    py::object splits;
    // The comparison is exact, so a total that misses 1.0 by rounding is also divided through: 0.7
    // + 0.2 + 0.1 gives 0.9999999999999999. Empty ratios total 0, enter this branch and yield an
    // empty tuple, which means no split. Ratios that are present but total zero make the division
    // raise.
    if (compare(total, py::float_(1.0), Py_NE)) {
        py::list normalised;
        // This is a second walk over the ratios, so they must be a sequence such as a tuple or
        // list; a one-shot iterator would already be used up by the sum.
        for (py::handle r : py::iter(ratios)) normalised.append(divided(r, total));
        splits = py::tuple(normalised);
    } else {
        // Kept as the caller's own object, types included. Integers such as (1, 0, 0) total 1,
        // equal to 1.0, and stay integers until `split_weights` turns them into floats.
        splits = own(ratios);
    }
    py::setattr(self, "splits", splits);
    // Must be stored along with `splits`, since a non-empty `splits` makes `build` read it.
    py::setattr(self, "random_seed", a["random_seed"]);
    return own(self);
}

// --- feature-kind setters ---------------------------------------------------------

// `Own` receives the names (distinct ones only when `Distinct`), the host's
// exclusivity check sees it beside `Others`, and `Complement` (when not empty)
// becomes every feature name of no kind among `Own`, ids and dates.
template <Name Own, Name O1, Name O2, Name O3, Name Complement, bool Distinct>
py::object set_kind(const Params<"self", Own>& a) {
    py::handle self = a["self"];
    py::object names = a.own(Own.s);
    // The subset test works on sets, so order and repeats in the argument don't matter to it. It
    // comes before any change: an unknown name raises and leaves the builder's lists as they were.
    // With no feature names stored yet, only an empty argument passes.
    py::object given = set_of(names);
    py::object feature_names = set_of(self.attr("feature_names"));
    if (!compare(given, feature_names, Py_LE))
        dataset_error(a, "The features {} are not in the set", minus(given, feature_names));

    // This is the list object held by the builder, not a copy. It is cleared and refilled in
    // place, so anything else that holds the same list sees the new names.
    py::object mine = self.attr(Own.s);
    // the builder's own list handed back to it: keep its names through the clear
    if (names.is(mine)) names = list_of(names);
    mine.attr("clear")();
    // With `Distinct`, repeats collapse and the order becomes that of a set; otherwise the
    // caller's order and repeats are kept. For example, ["x", "x"] is stored once as continuous
    // but twice as categorical.
    mine.attr("extend")(Distinct ? given : names);

    // The check sees the other three lists as they stand before the complement is recomputed
    // below. It also runs after the new names are written, so if it raises, they remain in the
    // list.
    py::list others;
    for (const char* other : {O1.s, O2.s, O3.s}) others.append(self.attr(other));
    a.global("ensure_mutual_exclusion")(mine, others);

    if constexpr (Complement.view().size() > 0) {
        // With features a, b, c and d, and d already an id, naming a as categorical makes b and c
        // continuous. Ids and dates have to be set first: the complement is worked out only here,
        // and adding an id later does not take its name out again.
        py::object rest = set_of(self.attr("feature_names"));
        py::object kinds = set_of(self.attr(Own.s));
        kinds = either(kinds, set_of(self.attr("id_features")));
        kinds = either(kinds, set_of(self.attr("date_features")));
        rest = minus(rest, kinds);
        py::object complement = self.attr(Complement.s);
        complement.attr("clear")();
        // The names come from a set, so their order in the complement list is not the column
        // order.
        complement.attr("extend")(rest);
    }
    return own(self);
}

// --- build ------------------------------------------------------------------------------

// Integer or decimal weights reach the JVM as such, which randomSplit refuses:
// every non-negative real or Decimal that is not a float goes as a float.
// Negative ones stay as they are, for PySpark's own message.
py::object split_weights(py::handle splits) {
    // Both types are needed because Python does not count Decimal as a `numbers.Real`, while int,
    // bool and Fraction do count.
    py::object real = py::module_::import("numbers").attr("Real");
    py::object decimal = py::module_::import("decimal").attr("Decimal");
    py::float_ zero(0.0);
    py::list weights;
    bool converted = false;
    for (py::handle w : py::iter(splits)) {
        bool number = is_instance(w, real) || is_instance(w, decimal);
        // Anything not converted below goes on unchanged, so values that are not numbers also
        // reach PySpark as given.
        py::object weight = own(w);
        // For example, (1, 0, 0) becomes [1.0, 0.0, 0.0], while -1 stays the integer -1. Values
        // that are floats already skip the block.
        if (!PyFloat_Check(w.ptr()) && number) {
            // compared as a float: a Decimal NaN refuses ordering
            py::object as_float = check(PyNumber_Float(w.ptr()));
            // Written as "not less than zero" so that NaN, for which each ordering test is false,
            // is also converted.
            if (!compare(as_float, zero, Py_LT)) {
                weight = as_float;
                converted = true;
            }
        }
        weights.append(weight);
    }
    // When nothing needed converting, the stored object itself is returned, so plain float ratios
    // pass through as they are.
    return converted ? py::object(weights) : own(splits);
}

// The split has to come first: it writes the three part attributes that `dataset_keywords` then
// reads. It also raises when there is no data, so the dataset constructor is not reached without
// at least one row.
py::object build(const Params<"self">& a) {
    py::handle self = a["self"];
    split_and_require_data(a, self);
    // These names serve both as builder attributes and as constructor keywords, so renaming one
    // means changing both sides. `feature_data`, `splits` and `random_seed` are left out, having
    // done their work in the split.
    py::dict kw = dataset_keywords(self, {"feature_names", "categorical_features", "continuous_features",
                                          "id_features", "date_features", "target_name", "prediction_name",
                                          "target_categorical", "name"});
    return a.global("SimpleSparkDataset")(**kw);
}

// The id, date and categorical setters, in this order, on the builder each returns.
py::object add_kinds(py::object builder, py::handle id_features, py::handle date_features, py::handle categorical) {
    // None becomes an empty list because the setter builds a set from its argument. The
    // categorical call has to be last: it fills the continuous list with what remains after ids
    // and dates, so those must already be in place. `categorical` itself must not be None.
    builder = builder.attr("add_id_features")(id_features.is_none() ? py::object(py::list()) : own(id_features));
    builder = builder.attr("add_date_features")(date_features.is_none() ? py::object(py::list()) : own(date_features));
    return builder.attr("add_categorical_features")(categorical);
}

// --- factories ----------------------------------------------------------------------

// The categorical names that spark_guess_cont_cat_col finds in `frame`.
py::object guessed_categorical(const Args& a, py::handle frame) {
    // The result is a pair and must be unpacked whole. The continuous half is dropped, since
    // `add_categorical_features` derives the continuous names as its complement.
    auto [categorical, continuous] = unpack<2>(a.global("spark_guess_cont_cat_col")(frame));
    return categorical;
}

// A Python list's `remove` raises on a missing value, hence the test first. Only the first
// occurrence goes.
void remove_first(py::handle names, py::handle name) {
    if (contains(names, name)) names.attr("remove")(name);
}

// sorted(set(names) - set(excluded))
py::object sorted_without(const Args& a, py::handle names, py::handle excluded) {
    // The set difference drops repeats and loses order; sorting makes the result the same from run
    // to run.
    return a.global("sorted")(minus(set_of(names), set_of(excluded)));
}

// The target's kind and the categorical list, from the caller's lists or from the
// data. `frame` holds every column; the kinds are guessed on it. When both the
// target and the whole frame are guessed, the frame's guess answers for the
// target too (the same row count and distinct count), unless the name is
// ambiguous in the frame.
struct Kinds {
    // False leads the factories to call `set_continuous_target`; true needs no call, being the
    // builder's default.
    bool target_categorical;
    // Separate from the caller's `cat_features`, so the factories may edit it. Ids and dates can
    // still be in it; the factories subtract them afterwards.
    py::object categorical;
};

Kinds settle_kinds(const Args& a, py::handle frame, py::handle target, py::handle cat_features,
                   py::handle cont_features) {
    // The caller's categorical list takes precedence, and `cont_features` is not read on this
    // path.
    if (!cat_features.is_none()) {
        // Copied because the target may be removed from it, which must not alter the caller's
        // list.
        py::object categorical = cat_features.attr("copy")();
        // Listing the target among the categorical features is itself the answer to its kind, so
        // no data is examined.
        if (contains(categorical, target)) {
            categorical.attr("remove")(target);
            return {true, categorical};
        }
        // Selecting the target by itself turns the guess into a yes or no: the categorical list
        // that comes back is either empty or holds that one column. Spark reads a dot in a bare
        // column name as field access, hence the quoting step.
        py::object alone = frame.attr("select")(quoted(target));
        return {truth(guessed_categorical(a, alone)), categorical};
    }
    py::object columns = frame.attr("columns");
    // One pass over the frame can answer both questions, but only if the target's name occurs
    // exactly once. With a repeated name, finding it in the result would not tell which column was
    // meant.
    if (cont_features.is_none() && compare(columns.attr("count")(target), py::int_(1), Py_EQ)) {
        py::object categorical = list_of(guessed_categorical(a, frame));
        // Must be read before the removal on the next line, which would make it false every time.
        bool target_categorical = contains(categorical, target);
        remove_first(categorical, target);
        return {target_categorical, categorical};
    }
    py::object alone = frame.attr("select")(quoted(target));
    // `cont_features` does not decide the target's kind: even if it lists the target, the guess on
    // the data does.
    bool target_categorical = truth(guessed_categorical(a, alone));
    // With the caller's continuous names, all other columns are taken as categorical. Columns a, b
    // and t with `cont_features` [a] give b and t; removing the target t leaves [b].
    py::object categorical = cont_features.is_none()
                                 ? list_of(guessed_categorical(a, frame))
                                 : list_of(minus(set_of(columns), set_of(cont_features)));
    remove_first(categorical, target);
    return {target_categorical, categorical};
}

using FromDataFrameParams =
    Params<"cls", "spark_df", "splits", "target_feature", "prediction_feature", "cat_features", "cont_features",
           "id_features", "date_features", "dataset_name", "convert_date_cols", "datetime_format", "random_seed">;

// Settles the target and the kinds on the frame as given, converts dates if asked, then configures
// a builder for a random split in `build`. It returns the builder unbuilt, so the caller can still
// adjust it.
py::object from_spark_dataframe(const FromDataFrameParams& a) {
    py::handle cls = a["cls"];
    py::object spark_df = a.own("spark_df");
    py::object target = a.own("target_feature");
    py::handle id_features = a["id_features"], date_features = a["date_features"];
    require_frame(spark_df, "spark_df");

    if (truth(target) && !contains(spark_df.attr("columns"), target))
        dataset_error(a, "Target feature {} not present in dataframe.", target);
    // None and an empty string both select the last column. Either way the target is now a name
    // that occurs in the frame, which the later `remove` depends on.
    if (!truth(target)) target = item(spark_df.attr("columns"), -1);

    Kinds kinds = settle_kinds(a, spark_df, target, a["cat_features"], a["cont_features"]);
    py::object categorical = kinds.categorical;
    // A column can have only one kind, so ids and dates leave the categorical list before the
    // setters check exclusivity. For example, categorical [city, key] with ids [key] becomes
    // [city]. The list is sorted only when one of these steps runs.
    if (!id_features.is_none()) categorical = sorted_without(a, categorical, id_features);
    if (!date_features.is_none()) categorical = sorted_without(a, categorical, date_features);

    // Read before the date conversion, which is fine because converted columns keep their names.
    // The prediction column, if it is in the frame, stays among the features.
    py::object feature_names = spark_df.attr("columns");
    feature_names.attr("remove")(target);

    if (!date_features.is_none() && truth(a["convert_date_cols"]))
        spark_df = cls.attr("convert_date_columns")(spark_df, py::arg("date_features") = date_features,
                                                    py::arg("convert_date_cols") = a["convert_date_cols"],
                                                    py::arg("datetime_format") = a["datetime_format"]);

    // Instantiates `cls`, so a subclass gets a builder of its own type.
    py::object builder = cls();
    // Has to come before `add_kinds`, whose setters refuse names that are not among the stored
    // feature names.
    builder = builder.attr("add_feature_names")(feature_names);
    builder = builder.attr("add_target_name")(target);
    builder = builder.attr("add_feature_data")(spark_df);
    builder = builder.attr("add_train_test_valid_splits")(a["splits"], a["random_seed"]);
    builder = add_kinds(builder, id_features, date_features, categorical);

    // The return values of these calls are not needed, as the setters change the builder in place.
    // Skipping a call leaves the default from `reset`: no prediction, a categorical target, an
    // empty name.
    if (!a["prediction_feature"].is_none()) builder.attr("add_prediction_name")(a["prediction_feature"]);
    if (!kinds.target_categorical) builder.attr("set_continuous_target")();
    if (!a["dataset_name"].is_none()) builder.attr("add_name")(a["dataset_name"]);
    return builder;
}

using FromSplitParams =
    Params<"cls", "training", "validation", "testing", "target_feature", "prediction_feature", "cat_features",
           "cont_features", "id_features", "date_features", "convert_date_cols", "datetime_format", "dataset_name">;

// Checks that the given parts fit together, fills absent ones with empty frames, and settles the
// kinds on the union so that all three share one answer. No ratios or `feature_data` are set on
// the builder, so `build` skips the random split and uses the parts as they are.
py::object from_split_spark_dataframes(const FromSplitParams& a) {
    py::handle cls = a["cls"];
    py::object training = a.own("training"), validation = a.own("validation"), testing = a.own("testing");
    py::object target = a.own("target_feature");
    py::handle prediction = a["prediction_feature"];
    py::handle id_features = a["id_features"], date_features = a["date_features"];
    require_frame(training, "training", true);
    require_frame(validation, "validation", true);
    require_frame(testing, "testing", true);

    // Stays empty when there is no training frame, and that switches off the column count
    // comparison below.
    py::object reference = py::list();
    // Ties each local frame to its messages. `frame` points at the local variable, so a loop can
    // replace the frame; a null `extra_columns` marks the training part, which sets the reference
    // instead of being compared with it.
    struct Part {
        py::object* frame;
        const char* duplicates;
        const char* extra_columns;
    };
    // Training has to be first: the check loop takes its columns as the reference for the other
    // two, and the schema search takes the first frame it finds.
    const Part parts[] = {
        {&training, "Duplicate columns in training dataframe.", nullptr},
        {&validation, "Duplicate columns in validation dataframe.",
         "Validation dataframe contains columns not in training dataframe"},
        {&testing, "Duplicate columns in testing dataframe.",
         "Testing dataframe contains columns not in training dataframe"},
    };
    for (const Part& p : parts) {
        if (p.frame->is_none()) continue;
        py::object columns = p.frame->attr("columns");
        if (!p.extra_columns) reference = list_of(a.global("OrderedDict").attr("fromkeys")(columns));
        // A set drops repeats, so unequal lengths mean a duplicate: [a, b, a] has 3 names but 2
        // distinct ones.
        if (py::len(set_of(columns)) != py::len(columns)) dataset_error(a, p.duplicates);
        // Compares the number of columns, since the union further down pairs columns by position
        // and needs equal counts. If training has 3 columns, a validation frame with 4 is refused,
        // and so is one with 2.
        if (p.extra_columns && py::len(reference) > 0 && py::len(columns) != py::len(reference))
            dataset_error(a, p.extra_columns);
    }

    py::object spark = session_in_use(a.global("SparkSession"));
    // Taken from the first part that is present, in the order training, validation, testing. If
    // all three are None it stays None, and PySpark raises because it cannot infer a schema from
    // an empty list.
    py::object schema = py::none();
    for (const Part& p : parts)
        if (!p.frame->is_none()) {
            schema = p.frame->attr("schema");
            break;
        }
    // Writes through the pointers into the local variables. From here on all three are frames, so
    // the union and the conversion need no None tests, and the dataset receives empty frames in
    // place of absent parts.
    for (const Part& p : parts)
        if (p.frame->is_none()) *p.frame = spark.attr("createDataFrame")(py::list(), py::arg("schema") = schema);
    // Spark's union keeps duplicate rows and takes its column names from the left side, here
    // training. The result serves only for guessing kinds and listing features; the builder gets
    // the separate parts.
    py::object all_data = training.attr("union")(validation).attr("union")(testing);

    // Only None selects the last column here; an empty string is looked up as a column name like
    // any other.
    if (target.is_none()) {
        target = str_of(item(training.attr("columns"), -1));
    } else if (!contains(training.attr("columns"), target)) {
        dataset_error(a, "Target feature {} not present in dataframe.", target);
    }

    Kinds kinds = settle_kinds(a, all_data, target, a["cat_features"], a["cont_features"]);
    py::object categorical = kinds.categorical;
    // Applies to guessed or derived lists only; a categorical list from the caller is left as
    // given. The prediction stays among the feature names, so unless it is an id or a date, it
    // ends up in the continuous list as part of the complement.
    if (a["cat_features"].is_none() && !prediction.is_none()) remove_first(categorical, prediction);
    if (!id_features.is_none()) categorical = sorted_without(a, categorical, id_features);
    if (!date_features.is_none()) categorical = sorted_without(a, categorical, date_features);

    // The target was checked against, or taken from, the training columns, and the union has the
    // same names, so `remove` finds it.
    py::object feature_names = all_data.attr("columns");
    feature_names.attr("remove")(target);

    if (!date_features.is_none() && truth(a["convert_date_cols"])) {
        // Looked up on `cls`, so an override in a subclass is used.
        py::object convert = cls.attr("convert_date_columns");
        // Each part is replaced by its converted frame. The union is not converted, as the kinds
        // have been settled by now.
        for (py::object* part : {&training, &testing, &validation})
            *part = convert(*part, py::arg("date_features") = date_features,
                            py::arg("convert_date_cols") = a["convert_date_cols"],
                            py::arg("datetime_format") = a["datetime_format"]);
    }

    py::object builder = cls();
    builder = builder.attr("add_feature_names")(feature_names);
    builder = builder.attr("add_target_name")(target);
    // Passed without a None test, because None is also what `reset` stores for no prediction.
    builder = builder.attr("add_prediction_name")(prediction);
    builder = builder.attr("add_feature_training_data")(training);
    builder = builder.attr("add_feature_validation_data")(validation);
    builder = builder.attr("add_feature_test_data")(testing);
    builder = add_kinds(builder, id_features, date_features, categorical);

    if (!kinds.target_categorical) builder.attr("set_continuous_target")();
    if (!a["dataset_name"].is_none()) builder.attr("add_name")(a["dataset_name"]);
    return builder;
}

// Goes through the frame's columns, not through `date_features`, so a date name that the frame
// lacks is passed over. For columns [key, day] and dates [day], only day is converted.
py::object convert_date_columns(const Params<"df", "date_features", "convert_date_cols", "datetime_format">& a) {
    py::handle df = a["df"], date_features = a["date_features"], datetime_format = a["datetime_format"];
    require_frame(df, "df");
    // Spark frames are immutable: each `withColumn` returns a new one, and the caller's frame
    // stays as it was. If nothing qualifies, the input frame itself is returned.
    py::object result = own(df);
    py::object columns = df.attr("columns");
    for (py::handle name : columns) {
        // The None test must precede the membership test, which needs a container. A false
        // `convert_date_cols` skips every column.
        if (date_features.is_none() || !contains(date_features, name) || !truth(a["convert_date_cols"])) continue;
        py::object to_timestamp = a.global("spark_to_timestamp");
        // An empty format selects the one-argument form of `to_timestamp`, which uses Spark's own
        // parsing rules for timestamps.
        py::object converted = compare(datetime_format, py::str(""), Py_EQ)
                                   ? to_timestamp(quoted(name))
                                   : to_timestamp(quoted(name), datetime_format);
        // Using the existing name replaces that column where it stands, so names and column order
        // are unchanged.
        result = result.attr("withColumn")(name, converted);
    }
    return result;
}

// --- entries -------------------------------------------------------------------------

using DatasetParams = Params<"cls", "features", "target", "label", "prediction", "cat_col", "cont_col", "id_col",
                             "date_col", "train_valid_test_splits", "random_seed", "convert_date_cols",
                             "datetime_format", "name", "register_creation">;

// The prediction is tested twice: here against the label as typed, before any work on the frame,
// and again in `build_and_report` once a missing label has been resolved. The default ratios are
// (0.8, 0.2, 0.0), so the testing part is empty unless the caller sets others.
py::object dataset(const DatasetParams& a) {
    require_prediction_not_target(a, a["prediction"], a["label"]);
    if (!a["target"].is_none())
        raise_value_error("For a spark dataset the target should be in the same dataframe as the features");
    require_frame(a["features"], "features");
    // The builder class is looked up in the module's globals, not taken from `cls`. Arguments go
    // by keyword because the factory declares them under other names and in another order.
    py::object builder = a.global("SimpleSparkDatasetBuilder")
                             .attr("from_spark_dataframe")(
                                 py::arg("spark_df") = a["features"], py::arg("target_feature") = a["label"],
                                 py::arg("prediction_feature") = a["prediction"], py::arg("cat_features") = a["cat_col"],
                                 py::arg("cont_features") = a["cont_col"], py::arg("id_features") = a["id_col"],
                                 py::arg("date_features") = a["date_col"],
                                 py::arg("splits") = a["train_valid_test_splits"],
                                 py::arg("random_seed") = a["random_seed"],
                                 py::arg("convert_date_cols") = a["convert_date_cols"],
                                 py::arg("datetime_format") = a["datetime_format"], py::arg("dataset_name") = a["name"]);
    return build_and_report(a, builder, a["prediction"], a["register_creation"]);
}

using DatasetsParams =
    Params<"cls", "training_features", "training_target", "validation_features", "validation_target",
           "testing_features", "testing_target", "label", "prediction", "cat_col", "cont_col", "id_col", "date_col",
           "convert_date_cols", "datetime_format", "name", "register_creation">;

py::object datasets(const DatasetsParams& a) {
    // The target parameters are accepted only to be refused with a clear message: the target has
    // to be a column of the features frame, named by `label`.
    if (!a["training_target"].is_none())
        raise_value_error("For a spark dataset the training target should be in the same dataframe as the features");
    if (!a["validation_target"].is_none())
        raise_value_error(
            "For a spark dataset the validation target should be in the same dataframe as the features");
    if (!a["testing_target"].is_none())
        raise_value_error("For a spark dataset the testing target should be in the same dataframe as the features");
    require_prediction_not_target(a, a["prediction"], a["label"]);
    // The factory makes the same checks under its own parameter names; doing them here first lets
    // an error name the argument that the caller actually passed.
    require_parts(a["training_features"], a["validation_features"], a["testing_features"]);
    py::object builder =
        a.global("SimpleSparkDatasetBuilder")
            .attr("from_split_spark_dataframes")(
                py::arg("training") = a["training_features"], py::arg("validation") = a["validation_features"],
                py::arg("testing") = a["testing_features"], py::arg("target_feature") = a["label"],
                py::arg("prediction_feature") = a["prediction"], py::arg("cat_features") = a["cat_col"],
                py::arg("cont_features") = a["cont_col"], py::arg("id_features") = a["id_col"],
                py::arg("date_features") = a["date_col"], py::arg("convert_date_cols") = a["convert_date_cols"],
                py::arg("datetime_format") = a["datetime_format"], py::arg("dataset_name") = a["name"]);
    return build_and_report(a, builder, a["prediction"], a["register_creation"]);
}

}  // namespace

// --- shared with the bias builder ---------------------------------------------------

void require_parts(py::handle training, py::handle validation, py::handle testing) {
    // The last argument admits None, since a part may be left out.
    require_frame(training, "training_features", true);
    require_frame(validation, "validation_features", true);
    require_frame(testing, "testing_features", true);
}

void split_and_require_data(const Args& a, py::handle self) {
    // Both are needed for a split, which overwrites any parts set by hand. If either is missing,
    // the parts stay as the setters left them.
    if (py::len(self.attr("splits")) > 0 && !self.attr("feature_data").is_none()) {
        py::object feature_data = self.attr("feature_data");
        require_frame(feature_data, "feature_data", true);
        py::object weights = split_weights(self.attr("splits"));
        // `randomSplit` returns one frame per weight, in order, so there must be exactly three
        // ratios. The order fixes which frame is which: training, validation, testing.
        auto [training, validation, testing] =
            unpack<3>(feature_data.attr("randomSplit")(weights, self.attr("random_seed")));
        py::setattr(self, "training_data", training);
        py::setattr(self, "validation_data", validation);
        py::setattr(self, "test_data", testing);
    }
    // Runs after the split, so parts set by hand, which the setters took unchecked, are tested as
    // well as split ones. Each string is both the attribute to read and the name handed to the
    // check.
    for (const char* part : {"training_data", "validation_data", "test_data"})
        require_frame(self.attr(part), part, true);
    // whether a part has rows, without counting them: isEmpty() stops at the first row
    for (const char* part : {"training_data", "validation_data", "test_data"}) {
        // Returns at the first part that has a row, so later parts are not evaluated. Empty
        // frames, such as those standing in for absent parts, count the same as None.
        py::object frame = self.attr(part);
        if (!frame.is_none() && !truth(frame.attr("isEmpty")())) return;
    }
    // Reached only when each part is None or has no rows.
    dataset_error(a, "No training, test or validation data provided.");
}

// Only the testing part changes its name on the way. The values are the builder's own objects,
// lists included, not copies.
py::dict dataset_keywords(py::handle self, std::initializer_list<const char*> names) {
    py::dict kw;
    kw["training_data"] = self.attr("training_data");
    kw["validation_data"] = self.attr("validation_data");
    kw["testing_data"] = self.attr("test_data");
    for (const char* name : names) kw[name] = self.attr(name);
    return kw;
}

// The prediction column must not be the target: as the caller named it, and as the
// factory resolved it (the last column when the label is left out).
void require_prediction_not_target(const Args& a, py::handle prediction, py::handle target) {
    // A None prediction passes. A None target does too, since a name never equals None: with
    // columns a, b, y, prediction "y" and no label, the entry's first check passes, the factory
    // resolves the target to y, and the second check raises.
    if (!prediction.is_none() && compare(prediction, target, Py_EQ))
        dataset_error(a, "The prediction column cannot be the same as the target/label column");
}

// Builds the configured builder and reports the dataset unless told not to.
py::object build_and_report(const Args& a, py::handle builder, py::handle prediction, py::handle register_creation) {
    // Tested before `build`, so a clash is reported without splitting the data or running Spark
    // jobs.
    require_prediction_not_target(a, prediction, builder.attr("target_name"));
    py::object dataset = builder.attr("build")();
    // Comes after `build` has returned, so a build that raises sends no event.
    if (truth(register_creation)) a.global("handle_event")(a.global("Events").attr("DATASET_CREATED"), dataset);
    return dataset;
}

// Fills in the Python module. The imports come first because the signatures and decorators below
// use those names, and the functions above look them up in the module's globals when called.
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
        // The alias is the name `guessed_categorical` looks up, so the two must change together.
        m.from_import("...utils", {"guess_cont_cat_col as spark_guess_cont_cat_col"});
        m.from_import("..", {"SimpleSparkDataset"});

        {
            // The bound is given as a string because the builder class does not exist yet at this
            // point.
            py::object builder_type =
                m["TypeVar"]("SimpleSparkDatasetBuilderType", py::arg("bound") = "SimpleSparkDatasetBuilder");
            // TypeVar takes __module__ from the calling Python frame, which here is importlib's.
            builder_type.attr("__module__") = m["__name__"];
            m.set("SimpleSparkDatasetBuilderType", builder_type);
        }

        {
            // `dataset_error` finds this class by name in the module's globals at the moment of
            // raising, so the name must stay bound there.
            ClassBody e(m, "DatasetError", "Exception", "Base class for dataset errors");
            e.finish();
        }

        ClassBody c(m, "SimpleSparkDatasetBuilder", "", "\n    A builder for the SimpleDataset class\n    ");
        c.def<init>("__init__", "(self)");
        c.def<reset>("reset", "(self) -> 'SimpleSparkDatasetBuilder'", reset_doc);
        // The first template argument is the attribute written, the second the Python parameter
        // read. They differ only here: `dataset_name` goes into `name`.
        c.def<store<"name", "dataset_name">>("add_name", "(self, dataset_name: str) -> 'SimpleSparkDatasetBuilder'", add_name_doc);
        c.def<store<"target_name", "target_name">>("add_target_name", "(self, target_name: str) -> 'SimpleSparkDatasetBuilder'",
                         add_target_name_doc);
        c.def<store<"prediction_name", "prediction_name">>("add_prediction_name", "(self, prediction_name: str) -> 'SimpleSparkDatasetBuilder'",
                         add_prediction_name_doc);
        c.def<store<"feature_names", "feature_names">>("add_feature_names", "(self, feature_names: List[str]) -> 'SimpleSparkDatasetBuilder'",
                         add_feature_names_doc);
        c.def<store<"training_data", "training_data">>("add_feature_training_data",
                         "(self, training_data: SparkDataFrame) -> 'SimpleSparkDatasetBuilder'",
                         add_feature_training_data_doc);
        c.def<store<"validation_data", "validation_data">>("add_feature_validation_data",
                         "(self, validation_data: SparkDataFrame) -> 'SimpleSparkDatasetBuilder'",
                         add_feature_validation_data_doc);
        c.def<store<"test_data", "test_data">>("add_feature_test_data", "(self, test_data: SparkDataFrame)", add_feature_test_data_doc);
        c.def<store<"feature_data", "feature_data">>("add_feature_data", "(self, feature_data: SparkDataFrame) -> 'SimpleSparkDatasetBuilder'",
                         add_feature_data_doc);
        c.def<add_train_test_valid_splits>("add_train_test_valid_splits",
                         "(self, train_valid_test_splits: Tuple[float, float, float] = (0.6, 0.2, 0.2),"
                         " random_seed=2) -> 'SimpleSparkDatasetBuilder'",
                         add_train_test_valid_splits_doc);
        // The template arguments are the list to fill, the three lists to check it against, the
        // list to receive the remaining features, and whether to drop repeats. Continuous and
        // categorical each name the other as complement, so setting one recomputes the other.
        c.def<set_kind<"continuous_features", "categorical_features", "id_features", "date_features", "categorical_features", true>>(
            "add_continuous_features",
                         "(self, continuous_features: List[str]) -> 'SimpleSparkDatasetBuilder'");
        c.def<set_kind<"categorical_features", "continuous_features", "id_features", "date_features", "continuous_features", false>>(
            "add_categorical_features",
                         "(self, categorical_features: List[str]) -> 'SimpleSparkDatasetBuilder'");
        // The empty complement means that ids and dates leave the continuous and categorical lists
        // alone, so they should be added before either of those.
        c.def<set_kind<"id_features", "continuous_features", "categorical_features", "date_features", "", false>>(
            "add_id_features", "(self, id_features: List[str]) -> 'SimpleSparkDatasetBuilder'");
        c.def<set_kind<"date_features", "continuous_features", "categorical_features", "id_features", "", false>>(
            "add_date_features", "(self, date_features: List[str]) -> 'SimpleSparkDatasetBuilder'");
        c.def<set_target_kind<true>>("set_categorical_target", "(self) -> 'SimpleSparkDatasetBuilder'");
        c.def<set_target_kind<false>>("set_continuous_target", "(self) -> 'SimpleSparkDatasetBuilder'");
        c.def<build>("build", "(self) -> SimpleDataset", build_doc);

        // @classmethod
        c.decorated<from_spark_dataframe>("from_spark_dataframe", {c["classmethod"]},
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
        c.decorated<from_split_spark_dataframes>("from_split_spark_dataframes", {c["classmethod"]},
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
        c.decorated<convert_date_columns>("convert_date_columns", {c["staticmethod"]},
                               "(df, date_features: List[str], convert_date_cols: bool = False, datetime_format: str = '')");

        // @classmethod over @use_config_for_missing_args
        c.decorated<dataset>("dataset", {c["classmethod"], c["use_config_for_missing_args"]},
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
        c.decorated<datasets>("datasets",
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

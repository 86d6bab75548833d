// What SimpleSparkDataset and BiasSparkDataset share: the checksums, the parts and
// keywords of a filtered dataset, the column comparison and the prediction cache fill.
#pragma once

#include <vector>

#include "../ops.hpp"

namespace spark::concrete {

// The dataset core's constructor through `super()`, with the thirteen keywords the
// concrete datasets hand on (not `predictions_categorical`).
template <class P>
void init_core(const P& a) {
    super_of(a).attr("__init__")(
        py::arg("training_data") = a["training_data"], py::arg("validation_data") = a["validation_data"],
        py::arg("testing_data") = a["testing_data"], py::arg("feature_names") = a["feature_names"],
        py::arg("categorical_features") = a["categorical_features"],
        py::arg("continuous_features") = a["continuous_features"], py::arg("id_features") = a["id_features"],
        py::arg("date_features") = a["date_features"], py::arg("history") = a["history"],
        py::arg("target_name") = a["target_name"], py::arg("prediction_name") = a["prediction_name"],
        py::arg("target_categorical") = a["target_categorical"], py::arg("name") = a["name"]);
}

// The low 64 bits of `value`, as 16 lower-case hexadecimal digits.
inline py::str hex64(py::handle value) {
    py::object mask = check(PyLong_FromUnsignedLongLong(~0ULL));
    return format_of(both(value, mask), "016x");
}

// `_checksum` (one entry per part, in part order) and `_overall_checksum` from the
// stored parts: each part's `hash_df`, or 0 for an algorithmic dataset; the overall
// one of the unmasked sum.
inline void store_checksums(const Args& a, py::handle self, py::handle is_algorithmic) {
    py::setattr(self, "_checksum", py::dict());
    py::object overall = py::int_(0);
    const std::pair<const char*, const char*> parts[] = {
        {"training_data", "_training_data"}, {"validation_data", "_validation_data"}, {"testing_data", "_testing_data"}};
    for (const auto& [key, attr] : parts) {
        py::object part = self.attr(attr);
        py::object value = py::int_(0);
        if (!part.is_none() && !truth(is_algorithmic)) value = a.global("hash_df")(part);
        overall = plus(overall, value);
        py::str text = hex64(value);
        py::object checksum = self.attr("checksum");
        checksum[py::str(key)] = text;
    }
    py::setattr(self, "_overall_checksum", hex64(overall));
}

// Appends `name` to the list `names` unless it is there already.
inline void append_new(py::handle names, py::handle name) {
    if (!contains(names, name)) names.attr("append")(name);
}

// The keywords of the dataset that `filter` makes: its parts filtered by `condition`
// (those of other segments None), the source's description with the prediction column
// kept, its name followed by "|" and the condition, no hashing. A bias dataset
// (`bias`) also passes its protected name and retain flag.
inline py::dict filtered_keywords(const Args& a, py::handle self, py::handle condition, py::handle segment,
                                  bool bias = false) {
    const std::pair<const char*, const char*> parts[] = {
        {"_training_data", "TRAINING"}, {"_validation_data", "VALIDATION"}, {"_testing_data", "TESTING"}};
    py::object filtered[3];
    for (int i = 0; i < 3; ++i) {
        py::object segments = a.global("DatasetSegment");
        bool chosen = compare(segment, segments.attr("ALL"), Py_EQ) ||
                      compare(segment, segments.attr(parts[i].second), Py_EQ);
        filtered[i] = chosen ? self.attr(parts[i].first).attr("filter")(condition) : py::object(py::none());
    }

    // every column but the target described once, the protected and prediction columns too
    py::object feature_names = list_of(self.attr("all_feature_names"));
    py::object target = self.attr("target_name");
    py::list kept;
    if (bias) kept.append(self.attr("protected_name"));
    if (truth(self.attr("has_predictions"))) kept.append(self.attr("prediction_name"));
    for (py::handle name : kept)
        if (compare(name, target, Py_NE)) append_new(feature_names, name);

    py::dict kw;
    kw["training_data"] = filtered[0];
    kw["validation_data"] = filtered[1];
    kw["testing_data"] = filtered[2];
    kw["feature_names"] = feature_names;
    kw["categorical_features"] = self.attr("categorical_features");
    kw["continuous_features"] = self.attr("continuous_features");
    kw["date_features"] = self.attr("date_feature_names");
    kw["id_features"] = self.attr("id_feature_names");
    kw["history"] = self.attr("history");
    if (bias) kw["protected_name"] = self.attr("protected_name");
    kw["target_name"] = self.attr("target_name");
    kw["prediction_name"] = self.attr("prediction_name");
    py::str name_text = format_of(self.attr("name"));
    py::str condition_text = format_of(condition);
    kw["name"] = plus(plus(name_text, py::str("|")), condition_text);
    kw["target_categorical"] = self.attr("target_categorical");
    if (bias) kw["retain_protected_feature"] = self.attr("_retain_protected_feature");
    kw["is_algorithmic"] = py::bool_(true);
    return kw;
}

// Whether the column `mine` holds no row (counted with repeats) that the column
// `theirs()` lacks: `mine.exceptAll(theirs())`, the other column made after the method
// is looked up. One row at most reaches the driver.
template <class Theirs>
py::object no_rows_missing(py::handle mine, Theirs theirs) {
    py::object except_all = mine.attr("exceptAll");
    py::object other = theirs();
    py::object difference = except_all(other);
    return py::bool_(py::len(difference.attr("limit")(1).attr("collect")()) == 0);
}

// `compare_feature` up to the protected column: equal row counts, then the feature
// (`afeature` not the target) or the target columns of both datasets, each operand
// read in the order the expressions give.
inline py::object same_feature_or_target(py::handle self, py::handle other, py::handle afeature) {
    if (compare(afeature, self.attr("target_name"), Py_NE))
        return no_rows_missing(self.attr("feature")(afeature), [&] { return other.attr("feature")(afeature); });
    return no_rows_missing(self.attr("target"), [&] { return other.attr("target"); });
}

inline bool same_number_of_samples(py::handle self, py::handle other) {
    py::object mine = self.attr("number_of_samples");
    py::object theirs = other.attr("number_of_samples");
    return !compare(mine, theirs, Py_NE);
}

// `cache_predictions`: the predictions (filtered unless the condition is empty) go to
// the dataset's cache, made as `cache_class(frame, *labels())` on first use and
// refilled with `set_cache(frame, *labels())` after; `labels` reads the names, in
// order, once the frame and the callee are there.
template <class Labels>
py::object fill_prediction_cache(const Args& a, py::handle self, const char* cache_class, py::handle predictions,
                                 py::handle condition, Labels labels) {
    py::object frame = compare(condition, py::str(""), Py_NE) ? predictions.attr("filter")(condition)
                                                              : own(predictions);
    py::object cache = self.attr("_prediction_cache");
    bool first = cache.is_none();
    py::object callee = first ? a.global(cache_class) : py::object(cache.attr("set_cache"));
    py::list args;
    args.append(frame);
    std::vector<py::object> names = labels();
    for (py::object& name : names) args.append(name);
    py::object filled = callee(*args);
    if (first) py::setattr(self, "_prediction_cache", filled);
    return py::none();
}

// A prediction cache's stored label; the condition is accepted and not used.
template <const char* Attr>
py::object stored_label(const Params<"self", "condition">& a) {
    return a["self"].attr(Attr);
}

}  // namespace spark::concrete

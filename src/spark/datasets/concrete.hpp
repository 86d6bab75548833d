// What SimpleSparkDataset and BiasSparkDataset share: the checksums, the parts and
// keywords of a filtered dataset, the column comparison and the prediction cache fill.
#pragma once

#include <initializer_list>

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
        py::object checksum = self.attr("checksum");
        checksum[py::str(key)] = hex64(value);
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
// (`protected_name` given) also passes its protected name and retain flag.
inline py::dict filtered_keywords(const Args& a, py::handle self, py::handle condition, py::handle segment,
                                  py::handle protected_name = py::handle()) {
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
    if (protected_name) kept.append(protected_name);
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
    if (protected_name) kw["protected_name"] = self.attr("protected_name");
    kw["target_name"] = self.attr("target_name");
    kw["prediction_name"] = self.attr("prediction_name");
    kw["name"] = plus(plus(format_of(self.attr("name")), py::str("|")), format_of(condition));
    kw["target_categorical"] = self.attr("target_categorical");
    if (protected_name) kw["retain_protected_feature"] = self.attr("_retain_protected_feature");
    kw["is_algorithmic"] = py::bool_(true);
    return kw;
}

// Whether the column `mine` holds no row (counted with repeats) that `theirs` lacks.
// One row at most reaches the driver.
inline py::object no_rows_missing(py::handle mine, py::handle theirs) {
    py::object difference = mine.attr("exceptAll")(theirs);
    return py::bool_(py::len(difference.attr("limit")(1).attr("collect")()) == 0);
}

// `cache_predictions`: the predictions (filtered unless the condition is empty) go to
// the dataset's cache, made as `cache_class(frame, *labels)` on first use and refilled
// with `set_cache(frame, *labels)` after.
inline py::object fill_prediction_cache(const Args& a, py::handle self, const char* cache_class,
                                        py::handle predictions, py::handle condition,
                                        std::initializer_list<py::handle> labels) {
    py::object frame = compare(condition, py::str(""), Py_NE) ? predictions.attr("filter")(condition)
                                                              : own(predictions);
    py::list args;
    args.append(frame);
    for (py::handle label : labels) args.append(label);
    py::object cache = self.attr("_prediction_cache");
    if (cache.is_none())
        py::setattr(self, "_prediction_cache", a.global(cache_class)(*args));
    else
        cache.attr("set_cache")(*args);
    return py::none();
}

// A prediction cache's stored label; the condition is accepted and not used.
template <const char* Attr>
py::object stored_label(const Params<"self", "condition">& a) {
    return a["self"].attr(Attr);
}

}  // namespace spark::concrete

// What the two builders share.
#pragma once

#include "../../body.hpp"
#include "../../ops.hpp"

#include <initializer_list>

namespace spark {

// `DatasetError(<template>.format(values...))`, the class the calling module imported.
template <class... T>
[[noreturn]] void dataset_error(const Args& a, const char* tmpl, T&&... values) {
    py::object type = a.global("DatasetError");
    raise_error(type.ptr(), tmpl, std::forward<T>(values)...);
}

// The first steps of `build`: the random split of `feature_data` into the three
// part attributes when the builder holds ratios and a frame, then the test that
// some part has rows.
void split_and_require_data(const Args& a, py::handle self);

// TypeError unless each of the `datasets` entries' three frames is a Spark DataFrame or None.
void require_parts(py::handle training, py::handle validation, py::handle testing);

// The keywords of the dataset constructor, read from the builder in this order:
// the three parts (`testing_data` from `test_data`), then the named attributes.
py::dict dataset_keywords(py::handle self, std::initializer_list<const char*> names);

// DatasetError unless the prediction column (when given) differs from `target`.
void require_prediction_not_target(const Args& a, py::handle prediction, py::handle target);

// The end of the one-call entries: the prediction against the target the factory
// resolved, `build()`, and the dataset-created event when `register_creation` is true.
py::object build_and_report(const Args& a, py::handle builder, py::handle prediction, py::handle register_creation);

}  // namespace spark

// Column names of a dataset's frames as Spark addresses them.
#pragma once

#include "../ops.hpp"

namespace spark {

// `names`, a column name or a list of them, as `select` and `F.col` address them in
// `frame`: a top-level column of the frame by itself (quoted, so a dot, a blank or a
// backtick is part of its name), any other name as it is (a struct field's path);
// anything else is passed on unchanged.
inline py::object addressed(py::handle frame, py::handle names) {
    if (!PyList_Check(names.ptr())) return column_path(frame.attr("columns"), names);
    py::object columns = frame.attr("columns");
    py::list out;
    for (py::handle name : names) out.append(column_path(columns, name));
    return std::move(out);
}

// `frame.select(names)`, the names addressed as above.
inline py::object column_of(py::handle frame, py::handle names) {
    return frame.attr("select")(addressed(frame, names));
}

// `frame.dropna()`: the rows without a missing value. Without a subset PySpark hands
// Spark every column's name, which Spark reads as a path; here each is addressed.
inline py::object without_missing(py::handle frame) {
    return frame.attr("dropna")(py::arg("subset") = addressed(frame, frame.attr("columns")));
}

}  // namespace spark

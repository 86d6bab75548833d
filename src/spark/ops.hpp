// The interpreter's own operations, for the members' behaviour: truth, comparison,
// membership, containers, identifiers in SQL text.
#pragma once

#include "body.hpp"

#include <array>

namespace spark {

inline py::object own(py::handle h) { return py::reinterpret_borrow<py::object>(h); }

// type(o), owned: a call into Python may reassign o.__class__ and free the class.
inline py::object type_of(py::handle o) { return own(reinterpret_cast<PyObject*>(Py_TYPE(o.ptr()))); }

inline bool truth(py::handle o) {
    int r = PyObject_IsTrue(o.ptr());
    if (r < 0) throw_python_error();
    return r != 0;
}

// `a <op> b` taken as a truth value, as an expression evaluates it (no identity shortcut).
inline bool compare(py::handle a, py::handle b, int op) {
    return truth(check(PyObject_RichCompare(a.ptr(), b.ptr(), op)));
}

// The value of `a <op> b` itself, not its truth: a Column for Columns.
inline py::object comparison(py::handle a, py::handle b, int op) {
    return check(PyObject_RichCompare(a.ptr(), b.ptr(), op));
}

// `a <op> b` as the object the expression gives (a Column for a column operand).
inline py::object compared(py::handle a, py::handle b, int op) {
    return check(PyObject_RichCompare(a.ptr(), b.ptr(), op));
}

// `item in container`
inline bool contains(py::handle container, py::handle item) {
    int r = PySequence_Contains(container.ptr(), item.ptr());
    if (r < 0) throw_python_error();
    return r != 0;
}

inline bool is_instance(py::handle o, py::handle cls) {
    int r = PyObject_IsInstance(o.ptr(), cls.ptr());
    if (r < 0) throw_python_error();
    return r != 0;
}

// seq[i]
inline py::object item(py::handle seq, Py_ssize_t i) {
    py::int_ index(i);
    return check(PyObject_GetItem(seq.ptr(), index.ptr()));
}

inline py::object set_of(py::handle iterable) { return check(PySet_New(iterable.ptr())); }
inline py::object list_of(py::handle iterable) { return check(PySequence_List(iterable.ptr())); }

[[noreturn]] inline void raise(PyObject* type, py::handle message) {
    PyErr_SetObject(type, message.ptr());
    throw_python_error();
}

// "<template>".format(*values) raised as `type`; the values go through format(value, '').
template <class... T>
[[noreturn]] void raise_error(PyObject* type, const char* tmpl, T&&... values) {
    raise(type, py::str(tmpl).format(std::forward<T>(values)...));
}
template <class... T>
[[noreturn]] void raise_value_error(const char* tmpl, T&&... values) {
    raise_error(PyExc_ValueError, tmpl, std::forward<T>(values)...);
}

// Binary operators as the interpreter applies them (sets, numbers, columns).
inline py::object plus(py::handle a, py::handle b) { return check(PyNumber_Add(a.ptr(), b.ptr())); }
inline py::object minus(py::handle a, py::handle b) { return check(PyNumber_Subtract(a.ptr(), b.ptr())); }
inline py::object times(py::handle a, py::handle b) { return check(PyNumber_Multiply(a.ptr(), b.ptr())); }
inline py::object divided(py::handle a, py::handle b) { return check(PyNumber_TrueDivide(a.ptr(), b.ptr())); }
inline py::object modulo(py::handle a, py::handle b) { return check(PyNumber_Remainder(a.ptr(), b.ptr())); }
inline py::object either(py::handle a, py::handle b) { return check(PyNumber_Or(a.ptr(), b.ptr())); }
inline py::object both(py::handle a, py::handle b) { return check(PyNumber_And(a.ptr(), b.ptr())); }
inline py::object negated(py::handle a) { return check(PyNumber_Invert(a.ptr())); }
inline py::object negative(py::handle a) { return check(PyNumber_Negative(a.ptr())); }
// `a += b`, `a *= b`: the result is what the name is bound to afterwards.
inline py::object in_place_plus(py::handle a, py::handle b) { return check(PyNumber_InPlaceAdd(a.ptr(), b.ptr())); }
inline py::object in_place_times(py::handle a, py::handle b) {
    return check(PyNumber_InPlaceMultiply(a.ptr(), b.ptr()));
}

// `x, y, ... = iterable`: exactly N values, with the interpreter's messages.
template <std::size_t N>
std::array<py::object, N> unpack(py::handle iterable) {
    PyObject* it = PyObject_GetIter(iterable.ptr());
    if (!it) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError) || Py_TYPE(iterable.ptr())->tp_iter ||
            PySequence_Check(iterable.ptr()))
            throw_python_error();
        PyErr_Clear();
        raise(PyExc_TypeError, py::str("cannot unpack non-iterable {} object").format(
                                   py::str(Py_TYPE(iterable.ptr())->tp_name)));
    }
    py::object iter = py::reinterpret_steal<py::object>(it);
    std::array<py::object, N> values;
    for (std::size_t i = 0; i < N; ++i) {
        PyObject* v = PyIter_Next(it);
        if (!v) {
            if (PyErr_Occurred()) throw_python_error();
            raise_value_error("not enough values to unpack (expected {}, got {})", N, i);
        }
        values[i] = py::reinterpret_steal<py::object>(v);
    }
    PyObject* extra = PyIter_Next(it);
    if (extra) {
        Py_DECREF(extra);
        raise_value_error("too many values to unpack (expected {})", N);
    }
    if (PyErr_Occurred()) throw_python_error();
    return values;
}

// str(o), repr(o), format(o, spec)
inline py::str str_of(py::handle o) { return check(PyObject_Str(o.ptr())); }
inline py::str repr_of(py::handle o) { return check(PyObject_Repr(o.ptr())); }
inline py::str format_of(py::handle o, const char* spec = "") {
    py::str s(spec);
    return check(PyObject_Format(o.ptr(), s.ptr()));
}

// super(<defining class>, self), as zero-argument super() in a method.
inline py::object super_of(const Args& a, py::handle self) {
    return check(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PySuper_Type),
                                              a.defining_class().ptr(), self.ptr(), nullptr));
}

template <class P>
py::object super_of(const P& a) {
    return super_of(a, a["self"]);
}

// Values a set of one column may hold where a distinct count is taken as the size of
// `collect_set` (bounded memory, no copy of every row per counted column).
constexpr long long kSmallSet = 20000;

// The name of a value's type for a message: "None", "list", "pandas.core.frame.DataFrame".
inline py::str type_name(py::handle o) {
    if (o.is_none()) return py::str("None");
    py::object t = type_of(o);
    py::object module = py::getattr(t, "__module__", py::none());
    py::object name = py::getattr(t, "__qualname__", py::str(Py_TYPE(o.ptr())->tp_name));
    if (!PyUnicode_Check(module.ptr()) || compare(module, py::str("builtins"), Py_EQ)) return str_of(name);
    return py::str("{}.{}").format(module, name);
}

// Unless `value` is a Spark DataFrame (or None, when `optional`), raises `type`
// (TypeError by default) with "<what> must be a Spark DataFrame (pyspark.sql.DataFrame), got <type>",
// before any Spark work.
inline void require_frame(py::handle value, const char* what, bool optional = false,
                          PyObject* type = PyExc_TypeError) {
    if (optional && value.is_none()) return;
    if (is_instance(value, py::module_::import("pyspark.sql").attr("DataFrame"))) return;
    raise_error(type,
                optional ? "{} must be a Spark DataFrame (pyspark.sql.DataFrame) or None, got {}"
                         : "{} must be a Spark DataFrame (pyspark.sql.DataFrame), got {}",
                py::str(what), type_name(value));
}

// A column name as an SQL identifier: backticks, inner backticks doubled. Anything
// but a str is passed on as it is, for PySpark to accept or refuse.
inline py::object quoted(py::handle name) {
    if (!PyUnicode_Check(name.ptr())) return own(name);
    py::object inner = name.attr("replace")("`", "``");
    return py::str("`") + inner + py::str("`");
}

// The session to make frames with: the thread's active session, else the process's default
// one (a thread other than the one that made the session has no active session of its own);
// None when there is neither, or the default session's context is stopped.
inline py::object session_in_use(py::handle session_class) {
    py::object session = session_class.attr("getActiveSession")();
    if (!session.is_none()) return session;
    if (py::module_::import("pyspark").attr("SparkContext").attr("_active_spark_context").is_none())
        return py::none();
    return py::getattr(session_class, "_instantiatedSession", py::none());
}

// A column given by name, as the package addresses it in `F.col`, `select` and SQL text:
// a name that is a top-level column of the frame (`columns`, its `df.columns`) is quoted,
// so its dots, spaces and backticks are part of it; any other value is passed on as it is
// (a struct field's path, a name Spark resolves case-insensitively, or what PySpark refuses).
inline py::object column_path(py::handle columns, py::handle name) {
    if (PyUnicode_Check(name.ptr()) && contains(columns, name)) return quoted(name);
    return own(name);
}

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

// spark._testing: a private hook of the native-layer tests, imported by them
// alone. It defines native functions from signature text, so that the binder
// and the signature evaluator can be compared with the interpreter's own.
#include "body.hpp"
#include "modules.hpp"
#include "ops.hpp"

namespace spark {
namespace {

// The bound parameters, in the order of co_varnames; with a captured `body`,
// body(*parameters) instead.
PyObject* bound(native::Function* f, PyObject* const* locals) {
    // One slot per name in varnames is read from locals, and each must hold an object, since
    // Py_NewRef does not accept null.
    Py_ssize_t n = PyTuple_GET_SIZE(f->varnames);
    PyObject* values = PyTuple_New(n);
    if (!values) return nullptr;
    // PyTuple_SET_ITEM steals a reference and locals are only borrowed, hence the new reference
    // for each value.
    for (Py_ssize_t i = 0; i < n; ++i) PyTuple_SET_ITEM(values, i, Py_NewRef(locals[i]));
    if (!f->captured) return values;
    // The tuple serves directly as the positional arguments. It is released whether or not the
    // call succeeds, and a null result passes on with its exception set.
    PyObject* result = PyObject_Call(PyTuple_GET_ITEM(f->captured, 0), values, nullptr);
    Py_DECREF(values);
    return result;
}

py::object define(const Params<"name", "signature", "namespace", "body", "qualname">& a) {
    py::handle name = a["name"], signature = a["signature"], namespace_ = a["namespace"], body = a["body"],
               qualname = a["qualname"];
    // Both branches take a reference of their own, so the dict stays alive while defaults and
    // annotations are evaluated in it.
    py::object globals = namespace_.is_none() ? own(a.globals()) : own(namespace_);
    if (!PyDict_Check(globals.ptr())) raise(PyExc_TypeError, py::str("namespace must be a dict"));
    std::string n = py::cast<std::string>(py::str(name));
    std::string q = qualname.is_none() ? n : py::cast<std::string>(py::str(qualname));
    std::string s = py::cast<std::string>(py::str(signature));
    // The signature is handed over as a C string, which ends at the first null: "(a)\0b" would be
    // read as "(a)".
    if (s.find('\0') != std::string::npos) raise(PyExc_ValueError, py::str("signature contains a null character"));
    // The one-element tuple is what bound() indexes with 0. Without a body the object stays empty,
    // null is passed on, and bound() returns the parameter tuple.
    py::object captured = body.is_none() ? py::object() : py::object(py::make_tuple(body));
    return check(native::define(n.c_str(), q.c_str(), s.c_str(), nullptr, globals.ptr(), nullptr, bound,
                                captured ? captured.ptr() : nullptr));
}

py::object cell_class(const Params<"self">& a) { return a.defining_class(); }

// Follows the steps of a class statement: begin the class, put the method into its namespace, then
// end it. The new class is the result.
py::object define_class(const Params<"name", "bases", "namespace">& a) {
    std::string name = py::cast<std::string>(py::str(a["name"]));
    std::string bases = py::cast<std::string>(py::str(a["bases"]));
    py::handle globals = a["namespace"];
    if (!PyDict_Check(globals.ptr())) raise(PyExc_TypeError, py::str("namespace must be a dict"));
    // The destructor releases the half-built state on every way out, including the exceptions
    // thrown between class_begin and class_end.
    struct Build : native::ClassBuild {
        ~Build() { native::class_clear(*this); }
    } b;
    if (native::class_begin(b, name.c_str(), name.c_str(), bases.c_str(), nullptr, globals.ptr()) < 0)
        throw_python_error();
    // The qualified name carries the class name, as for a method written in a class body: "C"
    // gives "C.cell_class".
    std::string qual = name + ".cell_class";
    py::object f = checked<cell_class>(check(
        native::define("cell_class", qual.c_str(), "(self)", nullptr, globals.ptr(), b.ns, &trampoline<cell_class>)));
    // The method shares the cell of the class being built; cell_class() answers from it through
    // defining_class().
    native::set_classcell(f.ptr(), b.cell);
    py::str key("cell_class");
    // PyObject_SetItem works on any mapping, so the class namespace need not be a plain dict.
    if (PyObject_SetItem(b.ns, key.ptr(), f.ptr()) < 0) throw_python_error();
    return check(native::class_end(b));
}

}  // namespace

int testing_body(PyObject* module) {
    return run_body(module, [](Module& m) {
        m.def<define>("define", "(name, signature, namespace=None, body=None, qualname=None)",
                      "A native function `def <name><signature>` whose defaults and annotations are\n"
                      "evaluated in `namespace` (this module's when None). It returns its parameters\n"
                      "as a tuple in the order of co_varnames, or body(*parameters) when `body` is given.");
        m.def<define_class>("define_class", "(name, bases, namespace)",
                            "A native class `class <name>(<bases>)` made in `namespace` with one method,\n"
                            "cell_class(self), that returns what its __class__ cell holds.");
    });
}

}  // namespace spark

/*
 * Connects the C++ vocabulary of module and class bodies to the native layer. Native calls report
 * failure as null or a negative result with a Python error set; the wrappers here turn that into a
 * C++ exception, which trampoline or run_body turns back into a Python error at the outer edge.
 * Module binds names straight into the module's dict, while ClassBody collects them in the class
 * namespace until finish makes the class and binds it in the module.
 */
#include "body.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace spark {
namespace {

// "a as b" -> ("a", "b"); "a" -> ("a", "a")
std::pair<std::string, std::string> split_as(std::string_view s) {
    // The spaces are part of the match, so "as" inside a word does not split. In "numpy as np" the
    // match is at 5, and skipping its four characters leaves "np" from 9.
    std::size_t at = s.find(" as ");
    if (at == std::string_view::npos) return {std::string(s), std::string(s)};
    return {std::string(s.substr(0, at)), std::string(s.substr(at + 4))};
}

}  // namespace

py::object Args::global(const char* name) const {
    py::str key(name);
    return check(native::lookup_global(fn_->globals, fn_->builtins, key.ptr()));
}

// Order matters as well as spelling, since Params turns a name into an index into the call's
// locals: "self, bins" against a signature "(bins, self)" is refused. A differing count skips the
// loop, so the tuple is never read past its end.
void detail::check_names(PyObject* fn, const std::string_view* names, std::size_t count) {
    auto* f = reinterpret_cast<native::Function*>(fn);
    bool same = static_cast<Py_ssize_t>(count) == PyTuple_GET_SIZE(f->varnames);
    for (std::size_t i = 0; same && i < count; ++i) {
        Py_ssize_t size = 0;
        const char* have = PyUnicode_AsUTF8AndSize(PyTuple_GET_ITEM(f->varnames, i), &size);
        if (!have) throw_python_error();
        same = std::string_view(have, static_cast<std::size_t>(size)) == names[i];
    }
    if (same) return;
    std::string declared;
    for (std::size_t i = 0; i < count; ++i) declared += (i ? ", " : "") + std::string(names[i]);
    py::str msg = py::str("{}: the behaviour reads the parameters ({}), the signature has {}")
                      .format(py::handle(f->qualname), declared, py::handle(f->varnames));
    PyErr_SetObject(PyExc_SystemError, msg.ptr());
    throw_python_error();
}

py::object Args::captured(std::size_t i) const {
    if (!fn_->captured || static_cast<Py_ssize_t>(i) >= PyTuple_GET_SIZE(fn_->captured))
        throw py::value_error("closure value missing");
    return py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(fn_->captured, i));
}

// The cell is empty until class_end fills it, so a method called while its class body is still
// running gets this error, as does a function never linked to a cell.
py::object Args::defining_class() const {
    PyObject* cls = fn_->classcell ? PyCell_GET(fn_->classcell) : nullptr;
    if (!cls) {
        PyErr_SetString(PyExc_RuntimeError, "super(): __class__ cell not found");
        throw_python_error();
    }
    return py::reinterpret_borrow<py::object>(cls);
}

void Module::from_import(const char* module, std::initializer_list<const char*> names) {
    std::vector<std::string> froms, ases;
    for (const char* n : names) {
        auto [f, a] = split_as(n);
        froms.push_back(std::move(f));
        ases.push_back(std::move(a));
    }
    // Pointers are taken only once both string vectors have stopped growing; a reallocation would
    // move the strings and could leave earlier c_str results dangling.
    std::vector<const char*> fp, ap;
    for (std::size_t i = 0; i < froms.size(); ++i) {
        fp.push_back(froms[i].c_str());
        ap.push_back(ases[i].c_str());
    }
    if (native::from_import(m_, module, fp.data(), ap.data(), fp.size()) < 0) throw_python_error();
}

void Module::import(const char* statement) {
    auto [name, as] = split_as(statement);
    // split_as returns the name itself when there is no alias, so the two cases need telling
    // apart: null makes "a.b" bind "a", while an alias binds the submodule.
    bool has_as = std::string_view(statement).find(" as ") != std::string_view::npos;
    if (native::import_as(m_, name.c_str(), has_as ? as.c_str() : nullptr) < 0) throw_python_error();
}

py::object Module::operator[](const char* name) const {
    py::str key(name);
    return check(native::lookup_global(globals_, nullptr, key.ptr()));
}

void Module::set(const char* name, py::handle value) const {
    if (PyDict_SetItemString(globals_, name, value.ptr()) < 0) throw_python_error();
}

py::object Module::eval(const char* expr) const { return check(native::eval(expr, globals_, nullptr)); }

// The Module is held by reference and must outlive this object.
ClassBody::ClassBody(const Module& m, const char* name, const char* bases, const char* doc)
    : m_(m), name_(name), qualname_(name) {
    if (native::class_begin(b_, name, name, bases, doc, m.globals()) < 0) throw_python_error();
}

py::object ClassBody::operator[](const char* name) const { return eval(name); }

void ClassBody::set(const char* name, py::handle value) const {
    py::str key(name);
    // Goes through the generic item protocol because a metaclass's __prepare__ may return a
    // mapping that is not a dict.
    if (PyObject_SetItem(b_.ns, key.ptr(), value.ptr()) < 0) throw_python_error();
}

py::object ClassBody::eval(const char* expr) const {
    return check(native::eval(expr, m_.globals(), b_.ns));
}

py::object ClassBody::lru_cache() const {
    // The name is resolved in the class scope, so the module must have imported lru_cache before a
    // memoised member is defined.
    return (*this)["lru_cache"](py::arg("maxsize") = 128);
}

py::object ClassBody::finish() {
    // The class is bound only after it was made, so a failing metaclass leaves the module's name
    // untouched.
    py::object cls = check(native::class_end(b_));
    m_.set(name_.c_str(), cls);
    return cls;
}

}  // namespace spark

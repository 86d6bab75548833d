// The vocabulary of the module bodies: imports, definitions, classes and
// registrations, written in the order a Python module body would run them.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <iterator>
#include <utility>

#include "../py/native.hpp"

namespace py = pybind11;

namespace spark {

// The arguments of one call, in parameter order (see native::Impl).
class Args {
public:
    Args(native::Function* fn, PyObject* const* v) : fn_(fn), v_(v) {}
    py::handle operator[](std::size_t i) const { return v_[i]; }
    // A module-level name, looked up at each call: globals, then builtins.
    py::object global(const char* name) const;
    // A value captured by a closure.
    py::object captured(std::size_t i) const;
    // The class whose body defined this method.
    py::object defining_class() const;
    PyObject* globals() const { return fn_->globals; }
    native::Function* function() const { return fn_; }

private:
    native::Function* fn_;
    PyObject* const* v_;
};

using Impl = py::object (*)(const Args&);

template <Impl F>
PyObject* trampoline(native::Function* fn, PyObject* const* v) {
    try {
        return F(Args(fn, v)).release().ptr();
    } catch (py::error_already_set& e) {
        e.restore();
        return nullptr;
    } catch (py::builtin_exception& e) {
        e.set_error();
        return nullptr;
    }
}

// The behaviour of a member whose work comes later: raises NotImplementedError.
py::object not_built(const Args& a);

// Raises `type(message)` with `cause` as its context, as a `raise` inside an
// `except` block does.
[[noreturn]] void raise_in_except(PyObject* type, const py::str& message, py::error_already_set& cause);

// A pybind11 error from the Python error that is set.
[[noreturn]] inline void throw_python_error() { throw py::error_already_set(); }

inline py::object check(PyObject* o) {
    if (!o) throw_python_error();
    return py::reinterpret_steal<py::object>(o);
}

class ClassBody;

// Applies decorators given outermost first, innermost first, as a `def` does.
inline py::object decorate(py::object f, std::initializer_list<py::object> decorators) {
    for (auto d = std::rbegin(decorators); d != std::rend(decorators); ++d) f = (*d)(f);
    return f;
}

class Module {
public:
    explicit Module(PyObject* m) : m_(m), globals_(PyModule_GetDict(m)) {}

    // `from <module> import a, b as c`; a leading dot makes it relative.
    void from_import(const char* module, std::initializer_list<const char*> names);
    // `import <module>` or `import <module> as <name>`.
    void import(const char* statement);

    py::object operator[](const char* name) const;  // globals, then builtins
    void set(const char* name, py::handle value) const;
    py::object eval(const char* expr) const;

    template <Impl F>
    py::object function(const char* name, const char* signature, const char* doc = nullptr) const {
        return check(native::define(name, name, signature, doc, globals_, nullptr, &trampoline<F>));
    }
    template <Impl F>
    py::object def(const char* name, const char* signature, const char* doc = nullptr) const {
        py::object f = function<F>(name, signature, doc);
        set(name, f);
        return f;
    }
    // A `def` under decorators (see ClassBody::decorated).
    template <Impl F>
    py::object decorated(const char* name, std::initializer_list<py::object> decorators,
                         const char* signature, const char* doc = nullptr) const {
        py::object f = decorate(function<F>(name, signature, doc), decorators);
        set(name, f);
        return f;
    }
    // The factory of a nested function `<outer>.<locals>.<name>` (see native::define_factory).
    template <Impl F>
    py::object nested(const char* outer, const char* name, const char* signature,
                      const char* doc = nullptr) const {
        std::string qual = std::string(outer) + ".<locals>." + name;
        std::string attr = std::string(PyModule_GetName(m_)) + ":" + qual;
        for (char& c : attr) if (c == '.' || c == ':' || c == '<' || c == '>') c = '_';
        return check(native::define_factory(attr.c_str(), name, qual.c_str(), signature, doc,
                                            globals_, &trampoline<F>));
    }

    PyObject* ptr() const { return m_; }
    PyObject* globals() const { return globals_; }

private:
    PyObject* m_;
    PyObject* globals_;
};

// A class statement in progress: the namespace is filled in body order, then
// `finish` makes the class and binds it in the module.
class ClassBody {
public:
    ClassBody(const Module& m, const char* name, const char* bases, const char* doc = nullptr);
    ~ClassBody() { native::class_clear(b_); }
    ClassBody(const ClassBody&) = delete;
    ClassBody& operator=(const ClassBody&) = delete;

    // A name as the class body sees it: namespace, globals, builtins.
    py::object operator[](const char* name) const;
    void set(const char* name, py::handle value) const;
    py::object eval(const char* expr) const;

    template <Impl F>
    py::object function(const char* name, const char* signature, const char* doc = nullptr) const {
        std::string qual = qualname_ + "." + name;
        py::object f = check(native::define(name, qual.c_str(), signature, doc, m_.globals(), b_.ns,
                                            &trampoline<F>));
        native::set_classcell(f.ptr(), b_.cell);
        return f;
    }
    template <Impl F>
    py::object def(const char* name, const char* signature, const char* doc = nullptr) const {
        py::object f = function<F>(name, signature, doc);
        set(name, f);
        return f;
    }
    // A `def` under decorators, given outermost first as they stand above it. The
    // caller evaluates them (a braced list runs left to right) before the function
    // is made; they are applied innermost first and the result is bound.
    template <Impl F>
    py::object decorated(const char* name, std::initializer_list<py::object> decorators,
                         const char* signature, const char* doc = nullptr) const {
        py::object f = decorate(function<F>(name, signature, doc), decorators);
        set(name, f);
        return f;
    }
    // `@property` over a method; `decorator` (when given) is applied first.
    template <Impl F>
    py::object property(const char* name, const char* signature, const char* doc = nullptr,
                        py::handle decorator = py::handle()) const {
        py::object prop = (*this)["property"];
        py::object f = function<F>(name, signature, doc);
        if (decorator) f = decorator(f);
        py::object p = prop(f);
        set(name, p);
        return p;
    }
    // `@<name>.setter` over a method.
    template <Impl F>
    py::object setter(const char* name, const char* signature) const {
        py::object current = (*this)[name];
        py::object f = function<F>(name, signature);
        py::object p = current.attr("setter")(f);
        set(name, p);
        return p;
    }

    py::object finish();

private:
    const Module& m_;
    std::string name_;
    std::string qualname_;
    native::ClassBuild b_;
};

// Runs a module body written against `Module`; the int result is that of a
// native::Body.
template <class F>
int run_body(PyObject* module, F&& body) {
    try {
        Module m(module);
        body(m);
        return 0;
    } catch (py::error_already_set& e) {
        e.restore();
        return -1;
    } catch (py::builtin_exception& e) {
        e.set_error();
        return -1;
    }
}

}  // namespace spark

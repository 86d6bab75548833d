// The vocabulary of the module bodies: imports, definitions, classes and
// registrations, written in the order a Python module body would run them.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "../py/native.hpp"

namespace py = pybind11;

namespace spark {

// A call of a native member: its module's names, captured values and defining
// class. The parameters are read through `Params` (below).
class Args {
public:
    Args(native::Function* fn, PyObject* const* v) : fn_(fn), v_(v) {}
    // A module-level name, looked up at each call: globals, then builtins.
    py::object global(const char* name) const;
    // A value captured by a closure.
    py::object captured(std::size_t i) const;
    // The class whose body defined this method.
    py::object defining_class() const;
    PyObject* globals() const { return fn_->globals; }
    native::Function* function() const { return fn_; }

protected:
    py::handle slot(std::size_t i) const { return v_[i]; }

private:
    native::Function* fn_;
    PyObject* const* v_;
};

// A parameter name as a template argument: Params<"self", "bins">.
template <std::size_t N>
struct Name {
    char s[N]{};
    constexpr Name(const char (&v)[N]) {
        for (std::size_t i = 0; i < N; ++i) s[i] = v[i];
    }
    constexpr std::string_view view() const { return {s, N - 1}; }
};

// The parameters of a member by name, in signature order (the *args and
// **kwargs names included). `a["bins"]` with a name not in the list does not
// compile, and the list is checked against the signature when the function is
// defined.
template <Name... Names>
class Params : public Args {
public:
    using Args::Args;
    static constexpr std::array<std::string_view, sizeof...(Names)> names{Names.view()...};

    struct Key {
        std::size_t index;
        consteval Key(const char* name) : index(find(name)) {}
    };
    py::handle operator[](Key k) const { return slot(k.index); }
    py::object own(Key k) const { return py::reinterpret_borrow<py::object>(slot(k.index)); }

private:
    static consteval std::size_t find(std::string_view name) {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return i;
        throw "no parameter of this name in Params<...>";  // not a constant: a compile error
    }
};

namespace detail {
template <class F>
struct params_of;
template <class P>
struct params_of<py::object (*)(const P&)> {
    using type = P;
};
template <class P>
concept named = requires { P::names; };

// Raises SystemError when the names of `P` are not the parameters of `fn`.
void check_names(PyObject* fn, const std::string_view* names, std::size_t count);
}  // namespace detail

template <auto F>
using params_of_t = typename detail::params_of<decltype(F)>::type;

// Checks the parameter names of F's Params against the defined function.
template <auto F>
py::object checked(py::object fn) {
    using P = params_of_t<F>;
    if constexpr (detail::named<P>) detail::check_names(fn.ptr(), P::names.data(), P::names.size());
    return fn;
}

template <auto F>
PyObject* trampoline(native::Function* fn, PyObject* const* v) {
    try {
        return F(params_of_t<F>(fn, v)).release().ptr();
    } catch (py::error_already_set& e) {
        e.restore();
        return nullptr;
    } catch (py::builtin_exception& e) {
        e.set_error();
        return nullptr;
    }
}

// While it lives, `e` is the exception being handled, as in the body of an
// `except` clause (the interpreter's PUSH_EXC_INFO and POP_EXCEPT): an error
// raised meanwhile, by Python code it calls or by the C API, gets `e` as its
// __context__, and sys.exception() is `e`. Made first thing in a catch block.
class Handling {
public:
    explicit Handling(const py::error_already_set& e)
        : item_(PyThreadState_Get()->exc_info), saved_(item_->exc_value) {
        item_->exc_value = Py_NewRef(e.value().ptr());
    }
    ~Handling() {
        PyObject* handled = item_->exc_value;
        item_->exc_value = saved_;
        Py_XDECREF(handled);
    }
    Handling(const Handling&) = delete;
    Handling& operator=(const Handling&) = delete;

private:
    _PyErr_StackItem* item_;
    PyObject* saved_;
};


// A pybind11 error from the Python error that is set.
[[noreturn]] inline void throw_python_error() { throw py::error_already_set(); }

inline py::object check(PyObject* o) {
    if (!o) throw_python_error();
    return py::reinterpret_steal<py::object>(o);
}

// One level of a recursive walk, for the life of the object: RecursionError
// where a native call at this depth would meet it (native::enter_recursion).
class Recursion {
public:
    Recursion() {
        if (!native::enter_recursion()) throw_python_error();
    }
    ~Recursion() { native::leave_recursion(); }
    Recursion(const Recursion&) = delete;
    Recursion& operator=(const Recursion&) = delete;
};

class ClassBody;

// Applies decorators given outermost first, innermost first, as a `def` does.
inline py::object decorate(py::object f, std::initializer_list<py::object> decorators) {
    for (auto d = std::rbegin(decorators); d != std::rend(decorators); ++d) f = (*d)(f);
    return f;
}

// What a module body and a class body do alike with the functions they
// define. `Scope` makes a function (`function<F>`) and binds a name (`set`).
template <class Scope>
class Definitions {
public:
    // `def <name><signature>:` with its docstring. `captured` (a tuple, when
    // given) is what the behaviour reads with Args::captured: the factories of
    // the functions its body defines, as a function's code holds the code of
    // its nested functions.
    template <auto F>
    py::object def(const char* name, const char* signature, const char* doc = nullptr,
                   py::handle captured = py::handle()) const {
        py::object f = scope().template function<F>(name, signature, doc, captured);
        scope().set(name, f);
        return f;
    }
    // A `def` under decorators, given outermost first as they stand above it. The
    // caller evaluates them (a braced list runs left to right) before the function
    // is made; they are applied innermost first and the result is bound.
    template <auto F>
    py::object decorated(const char* name, std::initializer_list<py::object> decorators,
                         const char* signature, const char* doc = nullptr,
                         py::handle captured = py::handle()) const {
        py::object f = decorate(scope().template function<F>(name, signature, doc, captured), decorators);
        scope().set(name, f);
        return f;
    }

private:
    const Scope& scope() const { return static_cast<const Scope&>(*this); }
};

class Module : public Definitions<Module> {
public:
    explicit Module(PyObject* m) : m_(m), globals_(PyModule_GetDict(m)) {}

    // `from <module> import a, b as c`; a leading dot makes it relative.
    void from_import(const char* module, std::initializer_list<const char*> names);
    // `import <module>` or `import <module> as <name>`.
    void import(const char* statement);

    py::object operator[](const char* name) const;  // globals, then builtins
    void set(const char* name, py::handle value) const;
    py::object eval(const char* expr) const;

    // The function a `def` makes, not bound (see Definitions::def).
    template <auto F>
    py::object function(const char* name, const char* signature, const char* doc = nullptr,
                        py::handle captured = py::handle()) const {
        return checked<F>(check(native::define(name, name, signature, doc, globals_, nullptr, &trampoline<F>,
                                               captured.ptr())));
    }
    // The factory of a nested function `<outer>.<locals>.<name>` (see native::define_factory).
    template <auto F>
    py::object nested(const char* outer, const char* name, const char* signature,
                      const char* doc = nullptr) const {
        std::string qual = std::string(outer) + ".<locals>." + name;
        std::string attr = std::string(PyModule_GetName(m_)) + ":" + qual;
        for (char& c : attr) if (c == '.' || c == ':' || c == '<' || c == '>') c = '_';
        // the closure's parameters are checked on a function of the same signature
        checked<F>(check(native::define(name, qual.c_str(), signature, nullptr, globals_, nullptr, &trampoline<F>)));
        return check(native::define_factory(attr.c_str(), name, qual.c_str(), signature, doc, globals_,
                                            &trampoline<F>));
    }

    PyObject* ptr() const { return m_; }
    PyObject* globals() const { return globals_; }

private:
    PyObject* m_;
    PyObject* globals_;
};

// A class statement in progress: the namespace is filled in body order, then
// `finish` makes the class and binds it in the module.
class ClassBody : public Definitions<ClassBody> {
public:
    ClassBody(const Module& m, const char* name, const char* bases, const char* doc = nullptr);
    ~ClassBody() { native::class_clear(b_); }
    ClassBody(const ClassBody&) = delete;
    ClassBody& operator=(const ClassBody&) = delete;

    // A name as the class body sees it: namespace, globals, builtins.
    py::object operator[](const char* name) const;
    void set(const char* name, py::handle value) const;
    py::object eval(const char* expr) const;

    // The method a `def` in the class body makes, not bound (see Definitions::def).
    template <auto F>
    py::object function(const char* name, const char* signature, const char* doc = nullptr,
                        py::handle captured = py::handle()) const {
        std::string qual = qualname_ + "." + name;
        py::object f = checked<F>(check(native::define(name, qual.c_str(), signature, doc, m_.globals(), b_.ns,
                                                       &trampoline<F>, captured.ptr())));
        native::set_classcell(f.ptr(), b_.cell);
        return f;
    }
    // `@property` over a method; `decorator` (when given) is applied first.
    template <auto F>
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
    template <auto F>
    py::object setter(const char* name, const char* signature) const {
        py::object current = (*this)[name];
        py::object f = function<F>(name, signature);
        py::object p = current.attr("setter")(f);
        set(name, p);
        return p;
    }

    // `@lru_cache(maxsize=128)` over a method.
    template <auto F>
    py::object memoised(const char* name, const char* signature, const char* doc = nullptr) const {
        return decorated<F>(name, {lru_cache()}, signature, doc);
    }
    // `@property` over `@lru_cache(maxsize=128)` over a method.
    template <auto F>
    py::object memoised_property(const char* name, const char* signature, const char* doc = nullptr) const {
        return decorated<F>(name, {(*this)["property"], lru_cache()}, signature, doc);
    }

    py::object finish();

private:
    // lru_cache(maxsize=128), with the name the module imported.
    py::object lru_cache() const;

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

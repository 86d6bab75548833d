// Pieces of the native layer shared between its own files.
#pragma once

#include "native.hpp"

#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <vector>

namespace native {

// A strong reference that is released at scope end.
class Ref {
public:
    Ref() = default;
    explicit Ref(PyObject* o) : p_(o) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Ref& operator=(Ref&& o) noexcept {
        if (this != &o) { Py_XDECREF(p_); p_ = o.p_; o.p_ = nullptr; }
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }
    PyObject* get() const { return p_; }
    PyObject* release() { PyObject* o = p_; p_ = nullptr; return o; }
    explicit operator bool() const { return p_ != nullptr; }
private:
    PyObject* p_ = nullptr;
};

// Turns a C++ exception escaping into a C entry point into a Python one.
inline void set_error_from_current_exception() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, e.what());
    } catch (...) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
    }
}

// Runs `f` and converts C++ exceptions; `fail` is the entry point's error value.
template <class R, class F>
R guarded(R fail, F&& f) noexcept {
    try {
        return f();
    } catch (...) {
        set_error_from_current_exception();
        return fail;
    }
}

// The stack of the calling thread, read once per thread: `low` is its lowest
// usable address (0 until read; 1 when the bounds are unknown, which turns
// the check off), `margin` what a native call must find left.
struct StackBounds {
    std::uintptr_t low = 0;
    std::uintptr_t margin = 0;
};
inline thread_local StackBounds stack_bounds;

// Reads the calling thread's bounds into `stack_bounds` and returns them.
StackBounds read_stack_bounds() noexcept;
// Sets RecursionError; returns true.
bool stack_overflow() noexcept;

// True, with RecursionError set, when less stack is left to the calling thread
// than one more level of native call needs (with the interpreter's levels in
// between and the raise that unwinds them): a loop through native calls ends
// as the interpreter's own loops do, at any stack size. A stack pointer
// outside the thread's bounds (a stack of another library's making) passes.
[[gnu::always_inline]] inline bool stack_exhausted() noexcept {
    StackBounds b = stack_bounds;  // one lookup of the thread's copy
    if (b.low == 0) b = read_stack_bounds();
    auto sp = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (sp - b.low >= b.margin) return false;
    return stack_overflow();
}

// The interpreter's words when a C call goes too deep.
inline constexpr char kWhileCalling[] = " while calling a Python object";

// getattr that treats a missing attribute as absence: 1 found, 0 absent, -1 error.
inline int get_optional_attr(PyObject* o, const char* name, PyObject** out) {
    *out = PyObject_GetAttrString(o, name);
    if (*out) return 1;
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    return 0;
}

// dict[key] as a new reference in `out`, as PyDict_GetItemRef of later
// versions: 1 found, 0 absent, -1 with the error of a key's __eq__ or __hash__.
int dict_get(PyObject* dict, PyObject* key, Ref& out);
int dict_get(PyObject* dict, const char* key, Ref& out);

// The builtins a function defined in `globals` gets, as the interpreter takes
// them: globals["__builtins__"] (a module stands for its dict; any other object
// is kept as it is), else the builtins of the running frame. New reference.
PyObject* builtins_of(PyObject* globals);

struct Param {
    std::string name;
    std::string annotation;  // expression text, empty when none
    std::string default_;    // expression text, empty when none
};

struct Signature {
    std::vector<Param> positional;  // positional-only first
    int posonly = 0;
    std::vector<Param> kwonly;
    bool has_varargs = false;
    Param varargs;
    bool has_varkw = false;
    Param varkw;
    std::string returns;  // expression text, empty when none
};

// Parses "(a, b: int = 1, /, *args, c=2, **kw) -> R". Raises SyntaxError.
bool parse_signature(const char* text, Signature& out);

PyObject* make_code(const char* name, PyObject* qualname, PyObject* varnames, int argcount,
                    int posonly, int kwonly, bool varargs, bool varkw);

}  // namespace native

// Pieces of the native layer shared between its own files.
#pragma once

#include "native.hpp"

#include <cxxabi.h>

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

// Turns a C++ exception escaping into a C entry point into a Python one; the
// forced unwind that ends a thread (pthread_exit) is passed on, by every
// catch-all of the package.
inline void set_error_from_current_exception() {
    try {
        throw;
    } catch (abi::__forced_unwind&) {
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
// Not noexcept: a forced unwind goes on through it (noexcept would terminate).
template <class R, class F>
R guarded(R fail, F&& f) {
    try {
        return f();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        set_error_from_current_exception();
        return fail;
    }
}

// The stack of the calling thread, as far as a native call needs it: the call
// passes at once when its frame lies at least `margin` above `mark`. For a
// thread other than the main one, `mark` is the lowest address of its stack.
// The main thread's stack grows on demand, each growth checked against
// RLIMIT_STACK as it is at that moment: there `mark` is the lowest address
// mapped so far (down to which a limit lowered later does not reach), and a
// call nearer to it reads the limit again (stack.cpp). Unread, the bounds
// send every call to that slow path; unknown, they let every call pass.
struct StackBounds {
    std::uintptr_t mark = 0;
    std::uintptr_t margin = ~std::uintptr_t(0);
    std::uintptr_t floor = 0;  // main thread: its lowest address under the limit when first read
    std::uintptr_t top = 0;    // main thread: the stack's top; 0 for any other thread
};
inline thread_local StackBounds stack_bounds;

// The slow path of stack_exhausted(), for a frame at `frame`.
bool stack_exhausted_at(std::uintptr_t frame) noexcept;

// True, with RecursionError set, when less stack is left to the calling thread
// than one more level of native call needs (with the interpreter's levels in
// between and the raise that unwinds them): a loop through native calls ends
// as the interpreter's own loops do, at any stack size. A stack pointer
// outside the thread's bounds (a stack of another library's making) passes.
// The fast path is one read of the thread's bounds and a comparison.
[[gnu::always_inline]] inline bool stack_exhausted() noexcept {
    auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const StackBounds& b = stack_bounds;
    if (frame - b.mark >= b.margin) return false;
    return stack_exhausted_at(frame);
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

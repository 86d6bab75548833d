// The native layer: Python objects made with the raw C API so that the package's
// functions, classes and modules look to Python exactly as if written in Python.
// No pybind11 here (compile time, and the layer needs control of every slot).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <string_view>

namespace native {

// ---------------------------------------------------------------------------
// Functions

struct Function;

// The behaviour of a function. `locals` holds one new-or-borrowed reference per
// entry of the synthesized code's co_varnames: the positional-or-keyword and
// keyword-only parameters, then the *args tuple, then the **kwargs dict. The
// references are owned by the caller. Returns a new reference, or nullptr with
// an exception set.
using Impl = PyObject* (*)(Function* self, PyObject* const* locals);

// The collector's clear (tp_clear) empties a function as it does a Python
// one: name and qualname become empty strings, code, varnames and filename
// stay until deallocation, every other field is released. A cleared function
// (globals == nullptr) refuses calls.
struct Function {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    Impl impl;
    PyObject* name;         // str
    PyObject* qualname;     // str
    PyObject* module;       // any (str normally)
    PyObject* doc;          // any, verbatim
    PyObject* defaults;     // tuple or nullptr
    PyObject* kwdefaults;   // dict or nullptr
    PyObject* annotations;  // dict, never nullptr
    PyObject* globals;      // dict of the defining module
    PyObject* builtins;     // dict (what globals' __builtins__ held, when not a dict or module)
    PyObject* code;         // synthesized code object, never executed
    PyObject* varnames;     // tuple of str
    PyObject* dict;         // __dict__ or nullptr
    PyObject* captured;     // tuple of captured values or nullptr
    PyObject* factory;      // module-level factory that rebuilds a closure, or nullptr
    PyObject* classcell;    // cell holding the defining class (for super()), or nullptr
    PyObject* type_params;  // tuple or nullptr (empty)
    PyObject* filename;     // str: the source file a traceback entry names
    PyObject* weakreflist;
    int argcount;           // positional parameters (positional-only included)
    int posonlyargcount;
    int kwonlyargcount;
    bool varargs;
    bool varkw;
};

extern PyTypeObject FunctionType;

inline bool is_function(PyObject* o) { return Py_IS_TYPE(o, &FunctionType); }

// A parsed parameter list: the text of each default and annotation expression
// is kept for evaluation when the definition runs.
struct Signature;

// Defines a function as a `def` statement would: evaluates the default
// expressions, then the keyword-only defaults, then the annotations (in the
// interpreter's order: positional-or-keyword parameters, positional-only ones,
// *args, keyword-only ones, **kwargs, the return), each in `locals` (may be
// nullptr) then `globals` then builtins, and makes the function object.
// `signature` is Python syntax without the name, e.g.
// "(df: SparkDataFrame, bins: int = 15) -> int".
// `doc` may be nullptr (no docstring). `captured` may be nullptr.
// Returns a new reference or nullptr with an exception set.
PyObject* define(const char* name, const char* qualname, const char* signature,
                 const char* doc, PyObject* globals, PyObject* locals, Impl impl,
                 PyObject* captured = nullptr);

// A closure that pickles as (factory, captured): `factory` must be a
// module-level function that pickles by reference and, called with the
// captured values, rebuilds an equal closure.
int set_factory(PyObject* function, PyObject* factory);

// The factory of a nested function: a module-level function, placed in the
// private closures module under `attr`, that takes the values the nested
// function captures and makes it (as its enclosing function's `def` would).
// The closures it makes pickle as (factory, captured values).
PyObject* define_factory(const char* attr, const char* name, const char* qualname,
                         const char* signature, const char* doc, PyObject* globals, Impl impl);

// Links a function to the cell that will hold its class (for super()).
void set_classcell(PyObject* function, PyObject* cell);

// One more level of a recursive walk in native code (a data type's fields, say),
// checked as a native call is: the stack left to the thread, then the
// interpreter's depth of C calls. False with RecursionError set; a true result
// is undone by leave_recursion().
bool enter_recursion() noexcept;
void leave_recursion() noexcept;

// ---------------------------------------------------------------------------
// Expressions: the small subset of Python expressions that annotations, defaults
// and base lists use (names, attributes, subscripts, tuples, str/int/float
// literals, None/True/False, ...). Evaluated with the interpreter's own
// lookups; locals may be nullptr.
PyObject* eval(std::string_view expr, PyObject* globals, PyObject* locals);

// ---------------------------------------------------------------------------
// Classes, made as the interpreter makes them: bases resolved through
// __mro_entries__, metaclass chosen and __prepare__ called, then the namespace
// filled in body order by the caller, then the metaclass called.
struct ClassBuild {
    PyObject* name = nullptr;       // str
    PyObject* orig_bases = nullptr; // tuple as written
    PyObject* bases = nullptr;      // tuple after __mro_entries__
    PyObject* meta = nullptr;
    PyObject* ns = nullptr;         // namespace from __prepare__
    PyObject* cell = nullptr;       // the __class__ cell
};

// Starts a class: `bases` is a comma-separated expression list (may be empty).
// Fills __module__, __qualname__ and, when doc is not nullptr, __doc__.
int class_begin(ClassBuild& b, const char* name, const char* qualname, const char* bases,
                const char* doc, PyObject* globals);
// Finishes it: returns a new reference to the class, fills the cell.
PyObject* class_end(ClassBuild& b);
void class_clear(ClassBuild& b);

// ---------------------------------------------------------------------------
// Modules

using Body = int (*)(PyObject* module);

struct ModuleEntry {
    const char* name;  // dotted name
    bool package;
    Body body;
};

// Exec slot of the top-level package: makes `module` a package, installs the
// finder that serves `table` (once per process), makes the private module of
// closure factories, then runs the body of table[0] (the package itself).
int exec_package(PyObject* module, const ModuleEntry* table, std::size_t count);

// The private module that holds closure factories ("<package>._closures").
PyObject* closures_module();  // borrowed

// from-import and import, relative when `name` starts with dots; the names are
// bound in `module`'s dict. `asnames` may repeat `names` (plain import).
int from_import(PyObject* module, const char* name, const char* const* names,
                const char* const* asnames, std::size_t count);
int import_as(PyObject* module, const char* name, const char* asname);

// Looks a name up as a function body would: globals, then builtins (those of
// `globals` when `builtins` is nullptr). New reference, or nullptr with
// NameError or the error of a lookup set.
PyObject* lookup_global(PyObject* globals, PyObject* builtins, PyObject* name);

}  // namespace native

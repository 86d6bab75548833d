// The function type: a native function with the whole surface of a Python
// function, binding its arguments by Python's rules and messages.
#include "internal.hpp"

#include <frameobject.h>
#include <structmember.h>

#include <cstring>
#include <memory>

namespace native {
namespace {

// define() refuses a signature with more slots than this, which also bounds the array that a call
// may take from the heap.
constexpr int kMaxLocals = 64;
// Slots of a call kept on the stack; a function with more takes them from the
// heap, so that each level of a deep loop of calls takes little stack.
constexpr int kStackLocals = 16;

// --- argument-binding errors, worded as the interpreter words them ----------

void format_missing(const char* kind, PyObject* names, PyObject* qualname) {
    // `names` holds at least one repr, and with three or more the list is shortened along the way.
    // For 'a', 'b', 'c' the last two become ", 'b', and 'c'", the rest is joined to "'a'", and the
    // result reads "'a', 'b', and 'c'". `len` is taken first, so the message still counts all of
    // them.
    Py_ssize_t len = PyList_GET_SIZE(names);
    Ref name_str;
    if (len == 1) {
        PyObject* only = PyList_GET_ITEM(names, 0);
        Py_INCREF(only);
        name_str = Ref(only);
    } else if (len == 2) {
        name_str = Ref(PyUnicode_FromFormat("%U and %U", PyList_GET_ITEM(names, 0),
                                            PyList_GET_ITEM(names, 1)));
    } else {
        Ref tail(PyUnicode_FromFormat(", %U, and %U", PyList_GET_ITEM(names, len - 2),
                                      PyList_GET_ITEM(names, len - 1)));
        if (!tail || PyList_SetSlice(names, len - 2, len, nullptr) < 0) return;
        Ref sep(PyUnicode_FromString(", "));
        if (!sep) return;
        Ref head(PyUnicode_Join(sep.get(), names));
        if (!head) return;
        name_str = Ref(PyUnicode_Concat(head.get(), tail.get()));
    }
    if (!name_str) return;
    PyErr_Format(PyExc_TypeError, "%U() missing %i required %s argument%s: %U", qualname,
                 static_cast<int>(len), kind, len == 1 ? "" : "s", name_str.get());
}

void missing_arguments(Function* f, Py_ssize_t defcount, PyObject* const* locals) {
    // A defcount of -1 selects the keyword-only parameters. Otherwise the scan covers the
    // positional ones without a default: with 3 parameters and 1 default, slots 0 and 1. varnames
    // and locals share their indexes.
    bool positional = defcount != -1;
    Py_ssize_t start, end;
    if (positional) {
        start = 0;
        end = f->argcount - defcount;
    } else {
        start = f->argcount;
        end = start + f->kwonlyargcount;
    }
    Ref names(PyList_New(0));
    if (!names) return;
    for (Py_ssize_t i = start; i < end; ++i) {
        if (locals[i] == nullptr) {
            // The repr supplies the quotes around each name in the message.
            Ref r(PyObject_Repr(PyTuple_GET_ITEM(f->varnames, i)));
            if (!r || PyList_Append(names.get(), r.get()) < 0) return;
        }
    }
    format_missing(positional ? "positional" : "keyword-only", names.get(), f->qualname);
}

void too_many_positional(Function* f, Py_ssize_t given, PyObject* defaults,
                         PyObject* const* locals) {
    // Called before the keyword-only defaults are filled in, so a slot that is not null here was
    // passed by the caller.
    Py_ssize_t kwonly_given = 0;
    for (int i = f->argcount; i < f->argcount + f->kwonlyargcount; ++i)
        if (locals[i] != nullptr) ++kwonly_given;
    Py_ssize_t defcount = defaults ? PyTuple_GET_SIZE(defaults) : 0;
    bool plural;
    Ref sig;
    if (defcount) {
        plural = true;
        // With defaults the message gives a range, such as "from 1 to 3" for three parameters of
        // which two have defaults.
        sig = Ref(PyUnicode_FromFormat("from %zd to %zd", f->argcount - defcount,
                                       static_cast<Py_ssize_t>(f->argcount)));
    } else {
        plural = f->argcount != 1;
        sig = Ref(PyUnicode_FromFormat("%zd", static_cast<Py_ssize_t>(f->argcount)));
    }
    if (!sig) return;
    Ref kwonly_sig;
    if (kwonly_given) {
        // For a function (a, *, k) called with two positional arguments and k, the ending reads "2
        // positional arguments (and 1 keyword-only argument) were given".
        kwonly_sig = Ref(PyUnicode_FromFormat(" positional argument%s (and %zd keyword-only argument%s)",
                                              given != 1 ? "s" : "", kwonly_given,
                                              kwonly_given != 1 ? "s" : ""));
    } else {
        kwonly_sig = Ref(PyUnicode_FromString(""));
    }
    if (!kwonly_sig) return;
    PyErr_Format(PyExc_TypeError, "%U() takes %U positional argument%s but %zd%U %s given",
                 f->qualname, sig.get(), plural ? "s" : "", given, kwonly_sig.get(),
                 given == 1 && !kwonly_given ? "was" : "were");
}

// Returns true when it has set the error. As the interpreter does, every
// keyword equal to a positional-only name is listed, as the caller spelled it.
bool positional_only_passed_as_keyword(Function* f, PyObject* kwnames) {
    Ref names(PyList_New(0));
    if (!names) return true;
    Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    for (int k = 0; k < f->posonlyargcount; ++k) {
        PyObject* posname = PyTuple_GET_ITEM(f->varnames, k);
        for (Py_ssize_t j = 0; j < nkw; ++j) {
            PyObject* kwname = PyTuple_GET_ITEM(kwnames, j);
            // Identity is tried first, which is cheap and runs no Python code. The comparison
            // after it can raise, and then that error stands as the result.
            int cmp = kwname == posname ? 1 : PyObject_RichCompareBool(posname, kwname, Py_EQ);
            if (cmp < 0) return true;
            if (cmp && PyList_Append(names.get(), kwname) < 0) return true;
        }
    }
    if (PyList_GET_SIZE(names.get()) == 0) return false;
    Ref comma(PyUnicode_FromString(", "));
    if (!comma) return true;
    Ref joined(PyUnicode_Join(comma.get(), names.get()));
    if (!joined) return true;
    PyErr_Format(PyExc_TypeError,
                 "%U() got some positional-only arguments passed as keyword arguments: '%U'",
                 f->qualname, joined.get());
    return true;
}

// --- the call -------------------------------------------------------------

// A traceback entry for a call whose body raised: the function's qualified
// name in the source file of its module, with the module's globals, as
// compiled extensions add theirs. The exception is kept as it is if the entry
// cannot be made.
void add_traceback_entry(Function* f) {
    // Takes the exception out of the thread state, because the calls below should not run with one
    // set. It goes back in before the traceback is extended, since PyTraceBack_Here works on the
    // current exception.
    PyObject* exc = PyErr_GetRaisedException();
    const char* name = PyUnicode_AsUTF8(f->qualname);
    const char* file = name ? PyUnicode_AsUTF8(f->filename) : nullptr;
    PyFrameObject* frame = nullptr;
    if (file) {
        PyCodeObject* code = PyCode_NewEmpty(file, name, 0);
        if (code) {
            frame = PyFrame_New(PyThreadState_Get(), code, f->globals, nullptr);
            // The frame keeps its own reference to the code object, so this one can go whether or
            // not the frame was made.
            Py_DECREF(code);
        }
    }
    // Drops an error from building the entry, so that it cannot take the place of the exception
    // from the body.
    PyErr_Clear();
    PyErr_SetRaisedException(exc);
    if (frame) {
        PyTraceBack_Here(frame);
        Py_DECREF(frame);
    }
}

// Binds the arguments as the interpreter binds those of a Python function
// (the order of its checks, its messages, __defaults__ read once the keywords
// are matched, __kwdefaults__ when the keyword-only parameters are filled),
// then runs the body.
PyObject* bind_and_call(Function* f, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // The slots are laid out as positional, keyword-only, *args, **kwargs. For (a, b, *c, d, **e)
    // total is 3, the tuple goes into slot 3, the dict into slot 4, and nlocals is 5. define()
    // fills varnames in the same order.
    const int total = f->argcount + f->kwonlyargcount;
    const int nlocals = total + (f->varargs ? 1 : 0) + (f->varkw ? 1 : 0);
    const int kwdict_at = f->varkw ? total + (f->varargs ? 1 : 0) : -1;
    // The zeroing is essential: a null slot means a parameter not yet bound, both for the checks
    // below and for the cleanup at the end.
    PyObject* stack_locals[kStackLocals] = {};
    std::unique_ptr<PyObject*[]> heap_locals;
    PyObject** locals = stack_locals;
    if (nlocals > kStackLocals) {
        heap_locals.reset(new (std::nothrow) PyObject*[nlocals]());
        if (!heap_locals) return PyErr_NoMemory();
        locals = heap_locals.get();
    }
    PyObject* result = nullptr;
    Ref kwdict;
    Ref defaults, kwdefaults;

    if (f->varkw) {
        kwdict = Ref(PyDict_New());
        // A plain return is enough here, as no slot owns a reference yet.
        if (!kwdict) return nullptr;
        // This slot borrows the dict, which `kwdict` owns; the cleanup loop skips it for that
        // reason. The other slots own what they hold.
        locals[kwdict_at] = kwdict.get();
    }
    Py_ssize_t n = nargs < f->argcount ? nargs : f->argcount;
    for (Py_ssize_t i = 0; i < n; ++i) locals[i] = Py_NewRef(args[i]);
    if (f->varargs) {
        // Made even when nothing is left over, since the body expects a tuple in this slot. With
        // one positional parameter and three arguments, n is 1 and the tuple gets the other two.
        Ref extra(PyTuple_New(nargs > n ? nargs - n : 0));
        if (!extra) goto done;
        for (Py_ssize_t i = n; i < nargs; ++i)
            PyTuple_SET_ITEM(extra.get(), i - n, Py_NewRef(args[i]));
        locals[total] = extra.release();
    }
    if (kwnames) {
        Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
            // By the vectorcall convention the keyword values follow the positional arguments in
            // the same array, in the order of kwnames.
            PyObject* value = args[nargs + k];
            if (!PyUnicode_Check(keyword)) {
                PyErr_Format(PyExc_TypeError, "%U() keywords must be strings", f->qualname);
                goto done;
            }
            int j = -1;
            // A first pass by identity, which mostly suffices because define() interns the
            // parameter names, and an equality pass just for a miss. Both start after the
            // positional-only parameters, so a keyword spelled like one of those does not bind to
            // it but goes into **kwargs if there is one.
            for (int i = f->posonlyargcount; i < total; ++i)
                if (PyTuple_GET_ITEM(f->varnames, i) == keyword) { j = i; break; }
            if (j < 0) {
                for (int i = f->posonlyargcount; i < total; ++i) {
                    int cmp = PyObject_RichCompareBool(keyword, PyTuple_GET_ITEM(f->varnames, i), Py_EQ);
                    if (cmp < 0) goto done;
                    if (cmp) { j = i; break; }
                }
            }
            if (j < 0) {
                if (!kwdict) {
                    // The more specific message is tried first. The helper returns false, with no
                    // error set, when no keyword names a positional-only parameter.
                    if (f->posonlyargcount && positional_only_passed_as_keyword(f, kwnames)) goto done;
                    PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'",
                                 f->qualname, keyword);
                    goto done;
                }
                if (PyDict_SetItem(kwdict.get(), keyword, value) < 0) goto done;
                continue;
            }
            // The slot may have been filled by a positional argument or by an earlier equal
            // keyword; either way the second value is refused.
            if (locals[j] != nullptr) {
                PyErr_Format(PyExc_TypeError, "%U() got multiple values for argument '%S'",
                             f->qualname, keyword);
                goto done;
            }
            locals[j] = Py_NewRef(value);
        }
    }
    // Comparing keywords may have run Python code that set new defaults: they
    // are read only now, as the interpreter reads them.
    defaults = Ref(Py_XNewRef(f->defaults));
    // Tested after the keywords, so a call that has both an unknown keyword and too many
    // positional arguments reports the keyword.
    if (nargs > f->argcount && !f->varargs) {
        too_many_positional(f, nargs, defaults.get(), locals);
        goto done;
    }
    if (nargs < f->argcount) {
        Py_ssize_t defcount = defaults ? PyTuple_GET_SIZE(defaults.get()) : 0;
        // m is the index of the first parameter with a default. With 4 parameters, 2 defaults and
        // 3 arguments, m is 2 and i starts at 1, so just slot 3 is considered. If __defaults__ was
        // set to a tuple longer than the parameter list, m is negative, but i then starts at n - m
        // and the first slot looked at is still n.
        Py_ssize_t m = f->argcount - defcount;
        Py_ssize_t missing = 0;
        for (Py_ssize_t i = nargs; i < m; ++i)
            if (locals[i] == nullptr) ++missing;
        if (missing) {
            missing_arguments(f, defcount, locals);
            goto done;
        }
        Py_ssize_t i = n > m ? n - m : 0;
        for (; i < defcount; ++i)
            if (locals[m + i] == nullptr) locals[m + i] = Py_NewRef(PyTuple_GET_ITEM(defaults.get(), i));
    }
    if (f->kwonlyargcount > 0) {
        // Held for the whole loop, because a lookup may run a key's __eq__, which could replace
        // the function's dict meanwhile.
        kwdefaults = Ref(Py_XNewRef(f->kwdefaults));
        Py_ssize_t missing = 0;
        for (int i = f->argcount; i < total; ++i) {
            if (locals[i] != nullptr) continue;
            PyObject* name = PyTuple_GET_ITEM(f->varnames, i);
            if (kwdefaults) {
                PyObject* def = PyDict_GetItemWithError(kwdefaults.get(), name);
                if (def) { locals[i] = Py_NewRef(def); continue; }
                if (PyErr_Occurred()) goto done;
            }
            // Counted rather than reported at once, so that one message can list all the missing
            // names.
            ++missing;
        }
        if (missing) {
            missing_arguments(f, -1, locals);
            goto done;
        }
    }
    // The depth of native calls counts as that of the interpreter's own C
    // calls (the stack left is checked on entry).
    if (Py_EnterRecursiveCall(kWhileCalling)) goto done;
    // The body gets the slots on loan: their references remain with this call and are dropped at
    // `done`, so a body takes its own reference to whatever it keeps or returns.
    result = guarded<PyObject*>(nullptr, [&] { return f->impl(f, locals); });
    Py_LeaveRecursiveCall();
    // Errors in binding jump past this block, so just a failed body gets a traceback entry in the
    // function's name.
    if (!result) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_SystemError, "native function returned NULL without an exception");
        add_traceback_entry(f);
    }

done:
    // Reached on success and failure alike; slots that were never filled are null, which
    // Py_XDECREF accepts.
    for (int i = 0; i < nlocals; ++i)
        if (i != kwdict_at) Py_XDECREF(locals[i]);
    return result;
}

PyObject* function_vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf,
                              PyObject* kwnames) {
    auto* f = reinterpret_cast<Function*>(callable);
    // first, as binding may already run Python code (a keyword's __eq__)
    if (stack_exhausted()) return nullptr;
    // function_clear sets globals to null, and that is the mark tested here.
    if (!f->globals) {
        PyErr_SetString(PyExc_RuntimeError,
                        "a native function cleared by the garbage collector cannot be called");
        return nullptr;
    }
    // The call owns the function, as a frame owns a Python function: the body
    // may drop the caller's last reference (a partial's __setstate__, a
    // property's __init__) and still reads the function's globals, builtins
    // and captured values, then its name for the traceback.
    Ref hold(Py_NewRef(callable));
    // nargsf may carry the vectorcall offset flag in its top bit; the macro leaves the plain
    // count.
    return bind_and_call(f, args, PyVectorcall_NARGS(nargsf), kwnames);
}

// --- type slots -----------------------------------------------------------

int function_traverse(PyObject* self, visitproc visit, void* arg) {
    // Each object reference that the struct owns has to be reported here, or the collector cannot
    // recognise cycles through it. A new owned field needs a line here and a release in
    // function_clear or function_dealloc. The weakref list is not owned and so not visited.
    auto* f = reinterpret_cast<Function*>(self);
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(f->name);
    Py_VISIT(f->qualname);
    Py_VISIT(f->module);
    Py_VISIT(f->doc);
    Py_VISIT(f->defaults);
    Py_VISIT(f->kwdefaults);
    Py_VISIT(f->annotations);
    Py_VISIT(f->globals);
    Py_VISIT(f->builtins);
    Py_VISIT(f->code);
    Py_VISIT(f->varnames);
    Py_VISIT(f->dict);
    Py_VISIT(f->captured);
    Py_VISIT(f->factory);
    Py_VISIT(f->classcell);
    Py_VISIT(f->type_params);
    Py_VISIT(f->filename);
    return 0;
}

// As the interpreter clears a function: name and qualname become empty
// strings; code, varnames and filename stay until deallocation.
int function_clear(PyObject* self) {
    auto* f = reinterpret_cast<Function*>(self);
    PyObject* empty = PyUnicode_FromStringAndSize(nullptr, 0);  // immortal, never fails
    // The names are replaced rather than nulled because get_name, get_qualname and the repr use
    // them without a null test. Py_XSETREF stores the new value before it drops the old one, so
    // code run by that release finds a valid field.
    Py_XSETREF(f->name, Py_NewRef(empty));
    Py_XSETREF(f->qualname, Py_NewRef(empty));
    Py_DECREF(empty);
    Py_CLEAR(f->module);
    Py_CLEAR(f->doc);
    Py_CLEAR(f->defaults);
    Py_CLEAR(f->kwdefaults);
    Py_CLEAR(f->annotations);
    Py_CLEAR(f->globals);
    Py_CLEAR(f->builtins);
    Py_CLEAR(f->dict);
    Py_CLEAR(f->captured);
    Py_CLEAR(f->factory);
    Py_CLEAR(f->classcell);
    Py_CLEAR(f->type_params);
    return 0;
}

void function_dealloc(PyObject* self) {
    auto* f = reinterpret_cast<Function*>(self);
    // Comes first, so that a collection started by the releases below does not traverse a
    // half-emptied object.
    PyObject_GC_UnTrack(self);
    // Weak references are cleared while the fields are still intact, before their callbacks could
    // meet a partly released function.
    if (f->weakreflist) PyObject_ClearWeakRefs(self);
    function_clear(self);
    // function_clear has left placeholder strings in the two names, so they need this second
    // release.
    Py_CLEAR(f->name);
    Py_CLEAR(f->qualname);
    Py_CLEAR(f->code);
    Py_CLEAR(f->varnames);
    Py_CLEAR(f->filename);
    PyTypeObject* tp = Py_TYPE(self);
    tp->tp_free(self);
}

PyObject* function_descr_get(PyObject* self, PyObject* obj, PyObject*) {
    // Read from the class, the function comes back as it is; read from an instance, it is bound to
    // it.
    if (obj == nullptr || obj == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

PyObject* function_repr(PyObject* self) {
    auto* f = reinterpret_cast<Function*>(self);
    return PyUnicode_FromFormat("<function %U at %p>", f->qualname, self);
}

// --- attributes -------------------------------------------------------------

PyObject* get_name(PyObject* self, void*) { return Py_NewRef(reinterpret_cast<Function*>(self)->name); }
// `v` is null when the attribute is being deleted, which is refused with the same message.
int set_name(PyObject* self, PyObject* v, void*) {
    if (!v || !PyUnicode_Check(v)) {
        PyErr_SetString(PyExc_TypeError, "__name__ must be set to a string object");
        return -1;
    }
    Py_XSETREF(reinterpret_cast<Function*>(self)->name, Py_NewRef(v));
    return 0;
}
PyObject* get_qualname(PyObject* self, void*) { return Py_NewRef(reinterpret_cast<Function*>(self)->qualname); }
int set_qualname(PyObject* self, PyObject* v, void*) {
    // The str check also protects the error messages and the repr, which format this field with
    // %U.
    if (!v || !PyUnicode_Check(v)) {
        PyErr_SetString(PyExc_TypeError, "__qualname__ must be set to a string object");
        return -1;
    }
    Py_XSETREF(reinterpret_cast<Function*>(self)->qualname, Py_NewRef(v));
    return 0;
}
// A null field stands for no defaults and shows as None; the setter maps None and deletion back to
// null.
PyObject* get_defaults(PyObject* self, void*) {
    auto* f = reinterpret_cast<Function*>(self);
    return f->defaults ? Py_NewRef(f->defaults) : Py_NewRef(Py_None);
}
int set_defaults(PyObject* self, PyObject* v, void*) {
    if (v == Py_None) v = nullptr;
    // The binding code reads this with the unchecked tuple macros, so nothing but a tuple may be
    // stored. Its length is not restricted, and bind_and_call copes with any.
    if (v && !PyTuple_Check(v)) {
        PyErr_SetString(PyExc_TypeError, "__defaults__ must be set to a tuple object");
        return -1;
    }
    Py_XSETREF(reinterpret_cast<Function*>(self)->defaults, Py_XNewRef(v));
    return 0;
}
PyObject* get_kwdefaults(PyObject* self, void*) {
    auto* f = reinterpret_cast<Function*>(self);
    return f->kwdefaults ? Py_NewRef(f->kwdefaults) : Py_NewRef(Py_None);
}
int set_kwdefaults(PyObject* self, PyObject* v, void*) {
    if (v == Py_None) v = nullptr;
    // bind_and_call looks names up with the dict API, hence the demand for a real dict.
    if (v && !PyDict_Check(v)) {
        PyErr_SetString(PyExc_TypeError, "__kwdefaults__ must be set to a dict object");
        return -1;
    }
    Py_XSETREF(reinterpret_cast<Function*>(self)->kwdefaults, Py_XNewRef(v));
    return 0;
}
PyObject* get_annotations(PyObject* self, void*) {
    auto* f = reinterpret_cast<Function*>(self);
    // The new dict is stored and not just returned, so entries that a caller adds to it are still
    // there at the next read.
    if (!f->annotations) {
        f->annotations = PyDict_New();
        if (!f->annotations) return nullptr;
    }
    return Py_NewRef(f->annotations);
}
int set_annotations(PyObject* self, PyObject* v, void*) {
    if (v == Py_None) v = nullptr;
    if (v && !PyDict_Check(v)) {
        PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    Py_XSETREF(reinterpret_cast<Function*>(self)->annotations, Py_XNewRef(v));
    return 0;
}
PyObject* get_type_params(PyObject* self, void*) {
    auto* f = reinterpret_cast<Function*>(self);
    // An empty tuple cannot be changed, so there is no need to store the one made here.
    return f->type_params ? Py_NewRef(f->type_params) : PyTuple_New(0);
}
int set_type_params(PyObject* self, PyObject* v, void*) {
    if (!v || !PyTuple_Check(v)) {
        PyErr_SetString(PyExc_TypeError, "__type_params__ must be set to a tuple");
        return -1;
    }
    Py_XSETREF(reinterpret_cast<Function*>(self)->type_params, Py_NewRef(v));
    return 0;
}
// The captured values live in `captured`, which neither attribute table exposes.
PyObject* get_closure(PyObject*, void*) { Py_RETURN_NONE; }

PyGetSetDef function_getset[] = {
    {"__name__", get_name, set_name, nullptr, nullptr},
    {"__qualname__", get_qualname, set_qualname, nullptr, nullptr},
    {"__defaults__", get_defaults, set_defaults, nullptr, nullptr},
    {"__kwdefaults__", get_kwdefaults, set_kwdefaults, nullptr, nullptr},
    {"__annotations__", get_annotations, set_annotations, nullptr, nullptr},
    {"__type_params__", get_type_params, set_type_params, nullptr, nullptr},
    {"__closure__", get_closure, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// T_OBJECT reads a null field as None, so these attributes can still be read after function_clear
// has run.
PyMemberDef function_members[] = {
    {"__doc__", T_OBJECT, offsetof(Function, doc), 0, nullptr},
    {"__module__", T_OBJECT, offsetof(Function, module), 0, nullptr},
    {"__globals__", T_OBJECT, offsetof(Function, globals), READONLY, nullptr},
    {"__builtins__", T_OBJECT, offsetof(Function, builtins), READONLY, nullptr},
    {"__code__", T_OBJECT, offsetof(Function, code), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// Closures rebuild from their factory; plain functions pickle by reference.
PyObject* function_reduce(PyObject* self, PyObject*) {
    auto* f = reinterpret_cast<Function*>(self);
    if (f->factory) {
        // The captured tuple becomes the argument list with which unpickling calls the factory.
        // Its signature is (*captured), so the arguments are gathered into an equal tuple for the
        // new closure.
        PyObject* captured = f->captured ? f->captured : Py_None;
        if (captured == Py_None) return Py_BuildValue("(O())", f->factory);
        return Py_BuildValue("(OO)", f->factory, captured);
    }
    // A string result tells pickle to store a reference by name, so the function must be reachable
    // under its qualified name in its module.
    return Py_NewRef(f->qualname);
}

PyMethodDef function_methods[] = {
    {"__reduce__", function_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The lambda fills the slots by name at static initialization. Without a tp_new Python code cannot
// create instances, and without the base type flag it cannot subclass. tp_free, which
// function_dealloc calls, is left for PyType_Ready to inherit.
PyTypeObject FunctionType = [] {
    PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
    t.tp_name = "native_function";
    t.tp_basicsize = sizeof(Function);
    t.tp_dealloc = function_dealloc;
    t.tp_vectorcall_offset = offsetof(Function, vectorcall);
    t.tp_repr = function_repr;
    t.tp_call = PyVectorcall_Call;
    t.tp_getattro = PyObject_GenericGetAttr;
    t.tp_setattro = PyObject_GenericSetAttr;
    // The method descriptor flag lets the interpreter call a method with the instance as first
    // argument and skip the bound method, which agrees with what function_descr_get would have
    // done.
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                 Py_TPFLAGS_METHOD_DESCRIPTOR;
    t.tp_traverse = function_traverse;
    t.tp_clear = function_clear;
    t.tp_weaklistoffset = offsetof(Function, weakreflist);
    t.tp_methods = function_methods;
    t.tp_members = function_members;
    t.tp_getset = function_getset;
    t.tp_descr_get = function_descr_get;
    t.tp_dictoffset = offsetof(Function, dict);
    return t;
}();

PyObject* make_code(const char* name, PyObject* qualname, PyObject* varnames, int argcount,
                    int posonly, int kwonly, bool varargs, bool varkw) {
    // Starts from an empty code object and calls its Python-level replace() with the real counts
    // and names. Calls do not run this object, as bind_and_call goes to `impl`; it is what
    // __code__ shows to introspection.
    PyCodeObject* empty = PyCode_NewEmpty("<native>", name, 0);
    if (!empty) return nullptr;
    Ref code(reinterpret_cast<PyObject*>(empty));
    Ref replace(PyObject_GetAttrString(code.get(), "replace"));
    if (!replace) return nullptr;
    int flags = CO_OPTIMIZED | CO_NEWLOCALS | (varargs ? CO_VARARGS : 0) | (varkw ? CO_VARKEYWORDS : 0);
    // The number of locals is taken from varnames itself, since the two have to agree.
    Ref kwargs(Py_BuildValue("{s:i,s:i,s:i,s:n,s:i,s:O,s:O}", "co_argcount", argcount,
                             "co_posonlyargcount", posonly, "co_kwonlyargcount", kwonly, "co_nlocals",
                             PyTuple_GET_SIZE(varnames), "co_flags", flags, "co_varnames", varnames,
                             "co_qualname", qualname));
    if (!kwargs) return nullptr;
    Ref noargs(PyTuple_New(0));
    if (!noargs) return nullptr;
    return PyObject_Call(replace.get(), noargs.get(), kwargs.get());
}

// Returns 1 when found, 0 when absent and -1 with an error set. `out` is overwritten in each case
// and is left empty unless the key was found.
int dict_get(PyObject* dict, PyObject* key, Ref& out) {
    PyObject* v = PyDict_GetItemWithError(dict, key);  // borrowed: owned before any other code runs
    out = Ref(Py_XNewRef(v));
    if (v) return 1;
    return PyErr_Occurred() ? -1 : 0;
}

int dict_get(PyObject* dict, const char* key, Ref& out) {
    Ref k(PyUnicode_FromString(key));
    if (!k) return -1;
    return dict_get(dict, k.get(), out);
}

// Returns a new reference. __builtins__ may be a module, whose dict is used, or some other object,
// which is returned as it stands. If globals has no such key, the builtins of the running code
// serve.
PyObject* builtins_of(PyObject* globals) {
    Ref builtins;
    if (dict_get(globals, "__builtins__", builtins) < 0) return nullptr;
    if (!builtins) return Py_XNewRef(PyEval_GetBuiltins());
    if (PyModule_Check(builtins.get())) return Py_XNewRef(PyModule_GetDict(builtins.get()));
    return builtins.release();
}

// Globals, then builtins, as LOAD_GLOBAL: builtins that are not a dict are
// indexed (a KeyError is a NameError). The builtins are owned for the lookup:
// a key's __eq__ may drop globals' reference to them.
PyObject* lookup_global(PyObject* globals, PyObject* builtins, PyObject* name) {
    Ref v;
    int found = dict_get(globals, name, v);
    if (found) return v.release();  // the value, or nullptr with the error
    Ref held(builtins ? Py_NewRef(builtins) : builtins_of(globals));
    if (!held) return nullptr;
    // A dict subclass takes the other branch, so that its own __getitem__ is respected.
    if (PyDict_CheckExact(held.get())) {
        found = dict_get(held.get(), name, v);
        if (found) return v.release();
    } else {
        v = Ref(PyObject_GetItem(held.get(), name));
        if (v) return v.release();
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) return nullptr;
        PyErr_Clear();
    }
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    return nullptr;
}

namespace {

// The source file of a module body, as a traceback names it: "spark/utils.cpp"
// for the module spark.utils, "spark/datasets/package.cpp" for a package.
PyObject* source_file(PyObject* module, PyObject* globals) {
    // `module` can be null, when globals has no __name__, or an object that is not a string.
    if (!module || !PyUnicode_Check(module)) return PyUnicode_FromString("<native>");
    Ref path_attr;
    // Having a __path__ is what marks a package, so the 0 or 1 from dict_get picks the ending.
    int package = dict_get(globals, "__path__", path_attr);
    if (package < 0) return nullptr;
    Ref dot(PyUnicode_FromString(".")), slash(PyUnicode_FromString("/"));
    if (!dot || !slash) return nullptr;
    Ref path(PyUnicode_Replace(module, dot.get(), slash.get(), -1));
    if (!path) return nullptr;
    return PyUnicode_FromFormat("%U%s", path.get(), package ? "/package.cpp" : ".cpp");
}

}  // namespace

PyObject* define(const char* name, const char* qualname, const char* signature, const char* doc,
                 PyObject* globals, PyObject* locals, Impl impl, PyObject* captured) {
    // Everything that runs Python code or is likely to fail happens before the object is
    // allocated, so an early return just lets the Ref holders release what was built.
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        Signature sig;
        if (!parse_signature(signature, sig)) return nullptr;
        int argcount = static_cast<int>(sig.positional.size());
        int kwonly = static_cast<int>(sig.kwonly.size());
        int nlocals = argcount + kwonly + sig.has_varargs + sig.has_varkw;
        if (nlocals > kMaxLocals) {
            PyErr_SetString(PyExc_SystemError, "too many parameters for a native function");
            return nullptr;
        }
        // defaults, then keyword-only defaults, then annotations: the order of a def statement
        Ref defaults;
        {
            Ref list(PyList_New(0));
            if (!list) return nullptr;
            for (const Param& p : sig.positional) {
                if (p.default_.empty()) continue;
                Ref v(eval(p.default_, globals, locals));
                if (!v || PyList_Append(list.get(), v.get()) < 0) return nullptr;
            }
            // With no defaults the field stays null, which get_defaults shows as None.
            if (PyList_GET_SIZE(list.get()) > 0) defaults = Ref(PyList_AsTuple(list.get()));
        }
        Ref kwdefaults;
        for (const Param& p : sig.kwonly) {
            if (p.default_.empty()) continue;
            // Created at the first keyword-only default, so that a function without any has None
            // for __kwdefaults__.
            if (!kwdefaults) kwdefaults = Ref(PyDict_New());
            if (!kwdefaults) return nullptr;
            Ref v(eval(p.default_, globals, locals));
            if (!v || PyDict_SetItemString(kwdefaults.get(), p.name.c_str(), v.get()) < 0) return nullptr;
        }
        Ref annotations(PyDict_New());
        if (!annotations) return nullptr;
        auto annotate = [&](const Param& p) -> bool {
            if (p.annotation.empty()) return true;
            Ref v(eval(p.annotation, globals, locals));
            return v && PyDict_SetItemString(annotations.get(), p.name.c_str(), v.get()) == 0;
        };
        // the interpreter's order: the positional-or-keyword parameters, then the
        // positional-only ones, *args, the keyword-only ones, **kwargs, the return
        for (std::size_t i = sig.posonly; i < sig.positional.size(); ++i)
            if (!annotate(sig.positional[i])) return nullptr;
        for (int i = 0; i < sig.posonly; ++i)
            if (!annotate(sig.positional[i])) return nullptr;
        if (sig.has_varargs && !annotate(sig.varargs)) return nullptr;
        for (const Param& p : sig.kwonly) if (!annotate(p)) return nullptr;
        if (sig.has_varkw && !annotate(sig.varkw)) return nullptr;
        if (!sig.returns.empty()) {
            Ref v(eval(sig.returns, globals, locals));
            // The key cannot clash with a parameter, because parse_param refuses keywords as
            // names.
            if (!v || PyDict_SetItemString(annotations.get(), "return", v.get()) < 0) return nullptr;
        }

        Ref varnames(PyTuple_New(nlocals));
        if (!varnames) return nullptr;
        int k = 0;
        auto put = [&](const std::string& s) -> bool {
            // Interning lets bind_and_call match most keywords by pointer. PyTuple_SET_ITEM then
            // takes over the reference.
            PyObject* u = PyUnicode_InternFromString(s.c_str());
            if (!u) return false;
            PyTuple_SET_ITEM(varnames.get(), k++, u);
            return true;
        };
        for (const Param& p : sig.positional) if (!put(p.name)) return nullptr;
        for (const Param& p : sig.kwonly) if (!put(p.name)) return nullptr;
        if (sig.has_varargs && !put(sig.varargs.name)) return nullptr;
        if (sig.has_varkw && !put(sig.varkw.name)) return nullptr;

        Ref qual(PyUnicode_FromString(qualname ? qualname : name));
        if (!qual) return nullptr;
        // Has to follow the filling of varnames, as the code object is built from the finished
        // tuple.
        Ref code(make_code(name, qual.get(), varnames.get(), argcount, sig.posonly, kwonly,
                           sig.has_varargs, sig.has_varkw));
        if (!code) return nullptr;

        // owned: looking up a key may run a key's __eq__ that changes globals
        Ref module;
        if (dict_get(globals, "__name__", module) < 0) return nullptr;
        Ref builtins(builtins_of(globals));
        if (!builtins) return nullptr;
        Ref filename(source_file(module.get(), globals));
        if (!filename) return nullptr;

        // The allocation does not zero the fields after the object header, so each one is assigned
        // below, those without a value to nullptr. Tracking comes last because the collector may
        // traverse the object from then on.
        auto* f = PyObject_GC_New(Function, &FunctionType);
        if (!f) return nullptr;
        f->vectorcall = function_vectorcall;
        f->impl = impl;
        f->name = PyUnicode_FromString(name);
        f->qualname = qual.release();
        f->module = module ? module.release() : Py_NewRef(Py_None);
        f->doc = doc ? PyUnicode_FromString(doc) : Py_NewRef(Py_None);
        f->defaults = defaults.release();
        f->kwdefaults = kwdefaults.release();
        f->annotations = annotations.release();
        f->globals = Py_NewRef(globals);
        f->builtins = builtins.release();
        f->code = code.release();
        f->varnames = varnames.release();
        f->dict = nullptr;
        f->captured = Py_XNewRef(captured);
        f->factory = nullptr;
        f->classcell = nullptr;
        f->type_params = nullptr;
        f->filename = filename.release();
        f->weakreflist = nullptr;
        f->argcount = argcount;
        f->posonlyargcount = sig.posonly;
        f->kwonlyargcount = kwonly;
        f->varargs = sig.has_varargs;
        f->varkw = sig.has_varkw;
        PyObject_GC_Track(f);
        auto* self = reinterpret_cast<PyObject*>(f);
        // The two strings created during the filling are checked here, when the object is complete
        // and an ordinary release can take it apart, with null fields tolerated.
        if (!f->name || !f->doc) {
            Py_DECREF(self);
            return nullptr;
        }
        return self;
    });
}

// Records how to rebuild the function: once a factory is set, function_reduce pickles through it
// instead of by name. A factory set earlier is released.
int set_factory(PyObject* function, PyObject* factory) {
    if (!is_function(function)) {
        PyErr_SetString(PyExc_TypeError, "native function expected");
        return -1;
    }
    Py_XSETREF(reinterpret_cast<Function*>(function)->factory, Py_NewRef(factory));
    return 0;
}

void set_classcell(PyObject* function, PyObject* cell) {
    // An object of another type is passed over without an error.
    if (is_function(function))
        Py_XSETREF(reinterpret_cast<Function*>(function)->classcell, Py_NewRef(cell));
}

}  // namespace native

namespace native {
namespace {

// The factory's captured values: (name, qualname, signature, doc or None,
// globals, impl capsule).
PyObject* factory_impl(Function* self, PyObject* const* locals) {
    // `self` is the factory, so these values describe the closure to be made. The indexes follow
    // the tuple that define_factory builds, with the capsule last at 5.
    PyObject* c = self->captured;
    auto* impl = reinterpret_cast<Impl>(PyCapsule_GetPointer(PyTuple_GET_ITEM(c, 5), "native.impl"));
    if (!impl) return nullptr;
    PyObject* doc = PyTuple_GET_ITEM(c, 3);
    // These pointers belong to the str objects in the tuple, which the factory keeps alive during
    // the call, so they need no release.
    const char* name = PyUnicode_AsUTF8(PyTuple_GET_ITEM(c, 0));
    const char* qualname = PyUnicode_AsUTF8(PyTuple_GET_ITEM(c, 1));
    const char* signature = PyUnicode_AsUTF8(PyTuple_GET_ITEM(c, 2));
    // Null has two meanings here, no doc and a failed conversion; the check below tells them apart
    // by looking at `doc` again.
    const char* doctext = doc == Py_None ? nullptr : PyUnicode_AsUTF8(doc);
    if (!name || !qualname || !signature || (doc != Py_None && !doctext)) return nullptr;
    // locals[0] is the tuple gathered by *captured. The new function takes its own reference to
    // it, as the call drops this one at the end.
    Ref fn(define(name, qualname, signature, doctext, PyTuple_GET_ITEM(c, 4), nullptr, impl, locals[0]));
    // Makes this factory the new closure's way back: pickling yields the factory and the captured
    // tuple, and calling the one with the other arrives here again.
    if (!fn || set_factory(fn.get(), reinterpret_cast<PyObject*>(self)) < 0) return nullptr;
    return fn.release();
}

}  // namespace

PyObject* define_factory(const char* attr, const char* name, const char* qualname,
                         const char* signature, const char* doc, PyObject* globals, Impl impl) {
    PyObject* closures = closures_module();
    if (!closures) {
        PyErr_SetString(PyExc_SystemError, "the closures module does not exist yet");
        return nullptr;
    }
    // The capsule carries the function's address through a Python tuple. Its name has to match the
    // one that factory_impl asks for, and it needs no destructor because it owns nothing.
    Ref capsule(PyCapsule_New(reinterpret_cast<void*>(impl), "native.impl", nullptr));
    if (!capsule) return nullptr;
    Ref docobj(doc ? PyUnicode_FromString(doc) : Py_NewRef(Py_None));
    if (!docobj) return nullptr;
    // The C strings are copied into str objects and the objects get new references, so the
    // arguments need not outlive this call.
    Ref captured(Py_BuildValue("(sssOOO)", name, qualname, signature, docobj.get(), globals,
                               capsule.get()));
    if (!captured) return nullptr;
    PyObject* cdict = PyModule_GetDict(closures);
    // The factory is itself a native function, with the dict of the closures module as its globals
    // and `attr` as its qualified name. It has no factory of its own, so it pickles by reference.
    Ref factory(define(attr, attr, "(*captured)", nullptr, cdict, nullptr, factory_impl, captured.get()));
    if (!factory) return nullptr;
    // Publishing it under the same name is what lets a pickled reference find it. The dict holds
    // one reference and the caller gets another.
    if (PyDict_SetItemString(cdict, attr, factory.get()) < 0) return nullptr;
    return factory.release();
}

}  // namespace native

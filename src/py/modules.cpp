// The module table, the finder that serves it, and import statements.
#include "internal.hpp"

#include <cstring>
#include <string>

namespace native {
namespace {

// Set by exec_package before the finder is installed, then read by find_entry on each import. The
// array is not copied, so it must outlive every later import. Entry 0 stands for the package
// itself, and find_spec and exec_module both decline it.
const ModuleEntry* g_table = nullptr;
std::size_t g_count = 0;
PyObject* g_finder = nullptr;   // the one finder instance, kept for the process
PyObject* g_origin = nullptr;   // path of the shared library
PyObject* g_closures = nullptr; // private module of closure factories

// Compares the full dotted name exactly, so the first of two equal entries would win. A name that
// has no UTF-8 form counts as not found and its error is cleared: nullptr here never comes with an
// exception set, and callers must raise their own.
const ModuleEntry* find_entry(PyObject* name) {
    const char* s = PyUnicode_AsUTF8(name);
    if (!s) {
        PyErr_Clear();
        return nullptr;
    }
    for (std::size_t i = 0; i < g_count; ++i)
        if (std::strcmp(g_table[i].name, s) == 0) return &g_table[i];
    return nullptr;
}

// Holds no fields: what it serves lives in the file's globals, and the instance is only the
// identity that sys.meta_path and the specs refer to.
struct Finder {
    PyObject_HEAD
};

// find_spec(fullname, path=None, target=None)
PyObject* finder_find_spec(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        if (nargs < 1 || nargs > 3) {
            PyErr_SetString(PyExc_TypeError, "find_spec() takes from 1 to 3 arguments");
            return nullptr;
        }
        const ModuleEntry* e = find_entry(args[0]);
        // None sends the import system on to the next finder, so names outside the table are left
        // to the others.
        if (!e || e == &g_table[0]) Py_RETURN_NONE;
        Ref machinery(PyImport_ImportModule("importlib.machinery"));
        if (!machinery) return nullptr;
        Ref spec_type(PyObject_GetAttrString(machinery.get(), "ModuleSpec"));
        if (!spec_type) return nullptr;
        // The finder passes itself as the spec's loader, which is why importlib later calls
        // create_module and exec_module on this same object.
        Ref pargs(PyTuple_Pack(2, args[0], self));
        // With is_package true, ModuleSpec starts an empty submodule_search_locations list, from
        // which importlib gives the module its __path__.
        Ref kwargs(Py_BuildValue("{s:O,s:O}", "origin", g_origin ? g_origin : Py_None, "is_package",
                                 e->package ? Py_True : Py_False));
        if (!pargs || !kwargs) return nullptr;
        Ref spec(PyObject_Call(spec_type.get(), pargs.get(), kwargs.get()));
        if (!spec) return nullptr;
        // ModuleSpec leaves has_location false by default; setting it makes importlib copy origin
        // into the module's __file__.
        if (g_origin && PyObject_SetAttrString(spec.get(), "has_location", Py_True) < 0) return nullptr;
        return spec.release();
    });
}

// create_module(spec): None, so that importlib makes the module. A spec is
// anything with a str `name`, as importlib reads it.
PyObject* finder_create_module(PyObject*, PyObject* spec) {
    PyObject* name = nullptr;
    int r = get_optional_attr(spec, "name", &name);
    if (r < 0) return nullptr;
    // The type is tested while the reference is still held, since the release below may free the
    // name.
    bool named = r > 0 && PyUnicode_Check(name);
    Py_XDECREF(name);
    if (!named) {
        PyErr_Format(PyExc_TypeError, "create_module() argument must be a module spec, not %.200s",
                     Py_TYPE(spec)->tp_name);
        return nullptr;
    }
    Py_RETURN_NONE;
}

// exec_module(module): runs the body of the table's module of that name in it.
PyObject* finder_exec_module(PyObject*, PyObject* module) {
    // A body may import further modules of the table, so imports nest on the native stack. The
    // check sets RecursionError itself.
    if (stack_exhausted()) return nullptr;
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        if (!PyModule_Check(module)) {
            PyErr_Format(PyExc_TypeError, "exec_module() argument must be a module, not %.200s",
                         Py_TYPE(module)->tp_name);
            return nullptr;
        }
        // The body is chosen by the module's current __name__, not by its spec.
        Ref name(PyModule_GetNameObject(module));
        if (!name) return nullptr;
        const ModuleEntry* e = find_entry(name.get());
        if (!e || e == &g_table[0]) {  // the package itself is made by its exec slot
            PyErr_Format(PyExc_ImportError, "no native body for module %R", name.get());
            return nullptr;
        }
        if (e->body(module) < 0) {
            // Returning nullptr with no exception set breaks the C API's contract, so a body that
            // fails silently is given an error here.
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "module body failed without an exception");
            return nullptr;
        }
        Py_RETURN_NONE;
    });
}

// find_spec takes an argument array and a count, not the PyCFunction shape, hence the cast through
// a plain function pointer. METH_FASTCALL must stay paired with that signature.
PyMethodDef finder_methods[] = {
    {"find_spec", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(finder_find_spec)),
     METH_FASTCALL, nullptr},
    {"create_module", finder_create_module, METH_O, nullptr},
    {"exec_module", finder_exec_module, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject FinderType = [] {
    PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
    t.tp_name = "spark.NativeModuleFinder";
    t.tp_basicsize = sizeof(Finder);
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    t.tp_methods = finder_methods;
    // A static type directly under object does not inherit tp_new, so Python code cannot make
    // further instances.
    t.tp_new = nullptr;
    return t;
}();

int ensure_finder() {
    if (!g_finder) {
        // FunctionType is readied here because this runs before any module body can define a
        // function. g_finder is set last, so a failed attempt is repeated in full by the next
        // call.
        if (PyType_Ready(&FinderType) < 0 || PyType_Ready(&FunctionType) < 0) return -1;
        g_finder = reinterpret_cast<PyObject*>(PyObject_New(Finder, &FinderType));
        if (!g_finder) return -1;
    }
    // `if finder not in sys.meta_path: sys.meta_path.insert(0, finder)`: the list
    // is owned and read again for the insertion, as a finder's __eq__ that the
    // membership test runs may rebind sys.meta_path
    auto meta_path = []() -> Ref {
        // PySys_GetObject lends its reference and gives nullptr for a missing name; Py_XNewRef
        // accepts both.
        Ref list(Py_XNewRef(PySys_GetObject("meta_path")));
        if (!list || !PyList_Check(list.get())) {
            PyErr_SetString(PyExc_ImportError, "sys.meta_path is not a list");
            return Ref();
        }
        return list;
    };
    Ref searched = meta_path();
    if (!searched) return -1;
    int present = PySequence_Contains(searched.get(), g_finder);
    if (present < 0) return -1;
    if (present) return 0;
    Ref extended = meta_path();
    if (!extended) return -1;
    // Position 0 puts the table ahead of the path-based finders already listed.
    return PyList_Insert(extended.get(), 0, g_finder);
}

// For a package named "pkg" this registers "pkg._closures". The module is made once but entered in
// sys.modules on each call, since factories that pickle by reference are found again through that
// entry.
int ensure_closures_module(PyObject* package) {
    PyObject* modules = PyImport_GetModuleDict();
    Ref pkgname(PyModule_GetNameObject(package));
    if (!pkgname) return -1;
    Ref name(PyUnicode_FromFormat("%U._closures", pkgname.get()));
    if (!name) return -1;
    if (!g_closures) {
        g_closures = PyModule_NewObject(name.get());
        if (!g_closures) return -1;
        if (PyModule_AddObjectRef(g_closures, "__package__", pkgname.get()) < 0) return -1;
    }
    return PyDict_SetItem(modules, name.get(), g_closures);
}

// getattr(module, name), falling back to sys.modules["<module>.<name>"], as
// `from module import name` does.
PyObject* import_from(PyObject* mod, PyObject* name) {
    PyObject* x = nullptr;
    Ref nm(PyUnicode_AsUTF8String(name));
    if (!nm) return nullptr;
    int r = get_optional_attr(mod, PyBytes_AS_STRING(nm.get()), &x);
    // Nonzero covers two outcomes: found, with x a new reference, or failed, with x still nullptr
    // and the exception set. Only a missing attribute goes on to the fallback.
    if (r != 0) return x;
    // The fallback matters in circular imports: a submodule enters sys.modules before its parent
    // gets the attribute. For module "a" and name "b" the key is "a.b". A module without a
    // readable __name__ just skips this step.
    Ref pkgname(PyObject_GetAttrString(mod, "__name__"));
    if (!pkgname) PyErr_Clear();
    if (pkgname && PyUnicode_Check(pkgname.get())) {
        Ref full(PyUnicode_FromFormat("%U.%U", pkgname.get(), name));
        if (!full) return nullptr;
        x = PyImport_GetModule(full.get());
        if (x) return x;
        // PyImport_GetModule returns nullptr both for an absent key and for a failure; only the
        // pending exception tells them apart.
        if (PyErr_Occurred()) return nullptr;
    }
    PyObject* shown = pkgname ? pkgname.get() : nullptr;
    Ref shown_default(PyUnicode_FromString("<unknown module name>"));
    if (!shown) shown = shown_default.get();
    Ref path(PyModule_Check(mod) ? PyModule_GetFilenameObject(mod) : nullptr);
    if (!path || !PyUnicode_Check(path.get())) {
        PyErr_Clear();
        Ref msg(PyUnicode_FromFormat("cannot import name %R from %R (unknown location)", name, shown));
        if (msg) PyErr_SetImportError(msg.get(), pkgname.get(), nullptr);
        return nullptr;
    }
    // importlib keeps _initializing true on the spec while the module's body runs. The flag only
    // selects the message, so failures in reading it are ignored.
    bool initializing = false;
    PyObject* spec = nullptr;
    if (get_optional_attr(mod, "__spec__", &spec) > 0) {
        PyObject* flag = nullptr;
        if (get_optional_attr(spec, "_initializing", &flag) > 0) {
            initializing = PyObject_IsTrue(flag) == 1;
            Py_DECREF(flag);
        }
        Py_DECREF(spec);
    }
    // Drops whatever the probes above left pending, so that ImportError is what the caller sees.
    PyErr_Clear();
    Ref msg(initializing ? PyUnicode_FromFormat(
                               "cannot import name %R from partially initialized module %R "
                               "(most likely due to a circular import) (%S)",
                               name, shown, path.get())
                         : PyUnicode_FromFormat("cannot import name %R from %R (%S)", name, shown,
                                                path.get()));
    if (msg) PyErr_SetImportError(msg.get(), pkgname.get(), path.get());
    return nullptr;
}

// Splits leading dots off a module name.
int split_level(const char*& name) {
    // "..a.b" gives level 2 and leaves name at "a.b"; "." gives level 1 and an empty name; a name
    // without dots gives 0, an absolute import.
    int level = 0;
    while (*name == '.') { ++level; ++name; }
    return level;
}

}  // namespace

PyObject* closures_module() { return g_closures; }

// The order matters: the table is set before the finder can be asked for a name, and the finder
// and the closures module exist before the package body runs, as that body may import submodules
// and define factories.
int exec_package(PyObject* module, const ModuleEntry* table, std::size_t count) {
    if (stack_exhausted()) return -1;
    return guarded<int>(-1, [&]() -> int {
        g_table = table;
        g_count = count;
        Ref name(PyModule_GetNameObject(module));
        if (!name) return -1;
        if (!g_origin) {
            g_origin = PyModule_GetFilenameObject(module);
            // Without a filename g_origin stays nullptr: specs then carry origin None and no
            // location.
            if (!g_origin) PyErr_Clear();
        }
        // Having __path__ is what makes importlib accept imports below this module. The list is
        // empty, so a path-based finder has no directory to search for them.
        Ref path(PyList_New(0));
        if (!path || PyObject_SetAttrString(module, "__path__", path.get()) < 0) return -1;
        if (PyObject_SetAttrString(module, "__package__", name.get()) < 0) return -1;
        PyObject* spec = nullptr;
        if (get_optional_attr(module, "__spec__", &spec) < 0) return -1;
        // Keeps the spec in agreement with __path__, so both describe a package.
        if (spec && spec != Py_None) {
            Ref locations(PyList_New(0));
            int r = locations ? PyObject_SetAttrString(spec, "submodule_search_locations", locations.get()) : -1;
            Py_DECREF(spec);
            if (r < 0) return -1;
        } else {
            Py_XDECREF(spec);
        }
        if (ensure_finder() < 0) return -1;
        if (ensure_closures_module(module) < 0) return -1;
        return table[0].body(module);
    });
}

int from_import(PyObject* module, const char* name, const char* const* names,
                const char* const* asnames, std::size_t count) {
    return guarded<int>(-1, [&]() -> int {
        PyObject* globals = PyModule_GetDict(module);
        const char* bare = name;
        int level = split_level(bare);
        Ref modname(PyUnicode_FromString(bare));
        Ref fromlist(PyTuple_New(static_cast<Py_ssize_t>(count)));
        if (!modname || !fromlist) return -1;
        for (std::size_t i = 0; i < count; ++i) {
            PyObject* s = PyUnicode_InternFromString(names[i]);
            if (!s) return -1;
            // The tuple takes over the reference. On an early return the unfilled slots are null,
            // which tuple deallocation accepts.
            PyTuple_SET_ITEM(fromlist.get(), static_cast<Py_ssize_t>(i), s);
        }
        // A non-empty fromlist makes the call return the named module instead of its top package,
        // and import listed submodules that are not yet attributes. The globals supply the package
        // that relative levels count from.
        Ref mod(PyImport_ImportModuleLevelObject(modname.get(), globals, nullptr, fromlist.get(), level));
        if (!mod) return -1;
        for (std::size_t i = 0; i < count; ++i) {
            Ref v(import_from(mod.get(), PyTuple_GET_ITEM(fromlist.get(), static_cast<Py_ssize_t>(i))));
            if (!v) return -1;
            // Names are bound one at a time, so those before a failing one stay bound, as with the
            // Python statement.
            if (PyDict_SetItemString(globals, asnames[i], v.get()) < 0) return -1;
        }
        return 0;
    });
}

int import_as(PyObject* module, const char* name, const char* asname) {
    return guarded<int>(-1, [&]() -> int {
        PyObject* globals = PyModule_GetDict(module);
        Ref modname(PyUnicode_FromString(name));
        if (!modname) return -1;
        // Without a fromlist the result is the top package: importing "a.b.c" returns "a".
        Ref top(PyImport_ImportModuleLevelObject(modname.get(), globals, nullptr, nullptr, 0));
        if (!top) return -1;
        Ref value(top.release());
        if (asname) {
            // `import a.b as c` binds the submodule itself
            std::string rest(name);
            std::size_t dot = rest.find('.');
            // For "a.b.c", dot 1 and next 3 give "b", then dot 3 and no next give "c", which ends
            // the walk. A name without dots skips the loop and binds the module itself.
            while (dot != std::string::npos) {
                std::size_t next = rest.find('.', dot + 1);
                std::string part = rest.substr(dot + 1, next == std::string::npos ? std::string::npos : next - dot - 1);
                Ref key(PyUnicode_FromString(part.c_str()));
                if (!key) return -1;
                // import_from is used rather than a plain attribute lookup so that a submodule
                // still being imported is found in sys.modules.
                value = Ref(import_from(value.get(), key.get()));
                if (!value) return -1;
                dot = next;
            }
            return PyDict_SetItemString(globals, asname, value.get());
        }
        std::string first(name);
        // A plain import binds only the first component: "a.b.c" binds "a". With no dot, find
        // returns npos and substr keeps the whole name.
        first = first.substr(0, first.find('.'));
        return PyDict_SetItemString(globals, first.c_str(), value.get());
    });
}

}  // namespace native

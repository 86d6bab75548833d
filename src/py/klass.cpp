// Classes made the way a class statement makes them.
#include "internal.hpp"

namespace native {
namespace {

// types.resolve_bases: expand bases that are not classes through __mro_entries__.
PyObject* resolve_bases(PyObject* bases) {
    Ref out(PyList_New(0));
    if (!out) return nullptr;
    bool changed = false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(bases); ++i) {
        PyObject* base = PyTuple_GET_ITEM(bases, i);
        if (PyType_Check(base)) {
            if (PyList_Append(out.get(), base) < 0) return nullptr;
            continue;
        }
        PyObject* meth = nullptr;
        if (get_optional_attr(base, "__mro_entries__", &meth) < 0) return nullptr;
        if (!meth) {
            if (PyList_Append(out.get(), base) < 0) return nullptr;
            continue;
        }
        Ref m(meth);
        Ref entries(PyObject_CallOneArg(m.get(), bases));
        if (!entries) return nullptr;
        if (!PyTuple_Check(entries.get())) {
            PyErr_SetString(PyExc_TypeError, "__mro_entries__ must return a tuple");
            return nullptr;
        }
        changed = true;
        for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(entries.get()); ++k)
            if (PyList_Append(out.get(), PyTuple_GET_ITEM(entries.get(), k)) < 0) return nullptr;
    }
    if (!changed) return Py_NewRef(bases);
    return PyList_AsTuple(out.get());
}

// The most derived metaclass of the bases (type when there are none), as the
// interpreter chooses it: by the metaclasses' MROs, no __subclasscheck__ (so
// no Python code runs while the metaclasses are held borrowed).
PyObject* calculate_meta(PyObject* bases) {
    PyTypeObject* winner = PyTuple_GET_SIZE(bases) ? Py_TYPE(PyTuple_GET_ITEM(bases, 0)) : &PyType_Type;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(bases); ++i) {
        PyTypeObject* base_meta = Py_TYPE(PyTuple_GET_ITEM(bases, i));
        if (PyType_IsSubtype(winner, base_meta)) continue;
        if (PyType_IsSubtype(base_meta, winner)) { winner = base_meta; continue; }
        PyErr_SetString(PyExc_TypeError,
                        "metaclass conflict: the metaclass of a derived class must be a (non-strict) "
                        "subclass of the metaclasses of all its bases");
        return nullptr;
    }
    return Py_NewRef(reinterpret_cast<PyObject*>(winner));
}

}  // namespace

void class_clear(ClassBuild& b) {
    Py_CLEAR(b.name);
    Py_CLEAR(b.orig_bases);
    Py_CLEAR(b.bases);
    Py_CLEAR(b.meta);
    Py_CLEAR(b.ns);
    Py_CLEAR(b.cell);
}

int class_begin(ClassBuild& b, const char* name, const char* qualname, const char* bases,
                const char* doc, PyObject* globals) {
    return guarded<int>(-1, [&]() -> int {
        b.name = PyUnicode_FromString(name);
        if (!b.name) return -1;
        std::string_view text(bases ? bases : "");
        bool empty = text.find_first_not_of(" \t") == std::string_view::npos;
        if (empty) {
            b.orig_bases = PyTuple_New(0);
        } else {
            Ref v(eval(text, globals, nullptr));
            if (!v) return -1;
            b.orig_bases = PyTuple_Check(v.get()) ? v.release() : PyTuple_Pack(1, v.get());
        }
        if (!b.orig_bases) return -1;
        b.bases = resolve_bases(b.orig_bases);
        if (!b.bases) return -1;
        b.meta = calculate_meta(b.bases);
        if (!b.meta) return -1;
        PyObject* prepare = nullptr;
        if (get_optional_attr(b.meta, "__prepare__", &prepare) < 0) return -1;
        if (prepare) {
            Ref p(prepare);
            b.ns = PyObject_CallFunctionObjArgs(p.get(), b.name, b.bases, nullptr);
        } else {
            b.ns = PyDict_New();
        }
        if (!b.ns) return -1;
        Ref module;
        if (dict_get(globals, "__name__", module) < 0) return -1;
        if (module && PyMapping_SetItemString(b.ns, "__module__", module.get()) < 0)
            return -1;
        Ref qual(PyUnicode_FromString(qualname ? qualname : name));
        if (!qual) return -1;
        if (PyMapping_SetItemString(b.ns, "__qualname__", qual.get()) < 0)
            return -1;
        if (doc) {
            Ref d(PyUnicode_FromString(doc));
            if (!d || PyMapping_SetItemString(b.ns, "__doc__", d.get()) < 0)
                return -1;
        }
        b.cell = PyCell_New(nullptr);
        return b.cell ? 0 : -1;
    });
}

PyObject* class_end(ClassBuild& b) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        // As the body of a class whose methods use super(): the __class__ cell
        // goes into the namespace last, and type.__new__ fills it before it
        // calls __set_name__ and __init_subclass__. The methods that the body
        // defined are what hold the cell.
        bool has_cell = Py_REFCNT(b.cell) > 1;
        if (has_cell) {
            Ref key(PyUnicode_FromString("__classcell__"));
            if (!key || PyObject_SetItem(b.ns, key.get(), b.cell) < 0) return nullptr;
        }
        if (b.bases != b.orig_bases) {
            Ref key(PyUnicode_FromString("__orig_bases__"));
            if (!key || PyObject_SetItem(b.ns, key.get(), b.orig_bases) < 0) return nullptr;
        }
        Ref cls(PyObject_CallFunctionObjArgs(b.meta, b.name, b.bases, b.ns, nullptr));
        if (!cls) return nullptr;
        // the checks of the interpreter's __build_class__
        Ref cell_cls(Py_XNewRef(PyCell_GET(b.cell)));  // owned: the reprs below run Python code
        if (has_cell && PyType_Check(cls.get()) && cell_cls.get() != cls.get()) {
            if (!cell_cls)
                PyErr_Format(PyExc_RuntimeError,
                             "__class__ not set defining %.200R as %.200R. "
                             "Was __classcell__ propagated to type.__new__?",
                             b.name, cls.get());
            else
                PyErr_Format(PyExc_TypeError, "__class__ set to %.200R defining %.200R as %.200R",
                             cell_cls.get(), b.name, cls.get());
            return nullptr;
        }
        return cls.release();
    });
}

}  // namespace native

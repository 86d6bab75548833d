"""Classes made by the native layer compared with the same class statements
run by the interpreter."""

import inspect
import sys
import types

import pytest

import spark  # noqa: F401  (imports every module of the tree)
from _reference import P, outcome_of, resolve

native_function = type(spark.utils.hash_df)

# class, its bases as the class statement writes them
CLASSES = [
    ("spark.datasets.base_spark_dataset.BaseSparkDatasetMixin", ""),
    ("spark.datasets.simple_spark_dataset.SimpleSparkDataset",
     "BaseSparkDatasetMixin, SimpleDataset[DataFrame, DataFrame]"),
    ("spark.datasets.bias_spark_dataset.BiasSparkDataset", "BaseSparkDatasetMixin, BiasDataset[DataFrame, DataFrame]"),
    ("spark.datasets.builders.simple_dataset_builder.DatasetError", "Exception"),
    ("spark.datasets.builders.simple_dataset_builder.SimpleSparkDatasetBuilder", ""),
    ("spark.datasets.builders.bias_dataset_builder.BiasSparkDatasetBuilder", "SimpleSparkDatasetBuilder"),
    ("spark.model.SparkPrecalculatedModel", "BaseModel"),
]


def _class_statement(cls, bases, body="pass"):
    """The class statement `class <name>(<bases>): <docstring of cls> <body>`, run in
    (a copy of) the module namespace of `cls`."""
    env = dict(vars(sys.modules[cls.__module__]))
    doc = "" if cls.__doc__ is None else f"{cls.__doc__!r}\n    "
    exec(f"class {cls.__name__}({bases}):\n    {doc}{body}\n", env)
    return env[cls.__name__]


@pytest.mark.parametrize("path, bases", CLASSES, ids=[p.rpartition(".")[2] for p, _ in CLASSES])
def test_class_is_made_as_a_class_statement_makes_it(path, bases):
    cls = resolve(path)
    ref = _class_statement(cls, bases)
    assert type(cls) is type(ref)
    assert (cls.__name__, cls.__qualname__, cls.__module__) == (ref.__name__, ref.__qualname__, ref.__module__)
    assert cls.__module__ + "." + cls.__qualname__ == path
    assert cls.__doc__ == ref.__doc__
    assert cls.__bases__ == ref.__bases__
    assert cls.__mro__[1:] == ref.__mro__[1:]
    assert types.get_original_bases(cls) == types.get_original_bases(ref)
    for attr in ("__orig_bases__", "__parameters__", "__dict__", "__weakref__"):
        assert (attr in vars(cls)) == (attr in vars(ref)), attr
    assert vars(cls).get("__orig_bases__") == vars(ref).get("__orig_bases__")
    assert vars(cls).get("__parameters__") == vars(ref).get("__parameters__")
    # the entries both have stand in the same order (body members of cls come in between)
    assert [k for k in vars(cls) if k in vars(ref)] == list(vars(ref))
    for attr in ("__basicsize__", "__dictoffset__", "__weakrefoffset__"):
        assert getattr(cls, attr) == getattr(ref, attr), attr
    valid_version_tag = 1 << 19  # a cache state of the interpreter, not of the class
    assert cls.__flags__ & ~valid_version_tag == ref.__flags__ & ~valid_version_tag


@pytest.mark.parametrize("path", ["spark.datasets.simple_spark_dataset.SimpleSparkDataset",
                                  "spark.datasets.bias_spark_dataset.BiasSparkDataset"])
def test_generic_host_bases(path):
    from mirel.datasets import AbstractDataset
    from pyspark.sql.dataframe import DataFrame

    cls = resolve(path)
    host_base = cls.__bases__[1]
    assert cls.__orig_bases__[1] == host_base[DataFrame, DataFrame]
    assert issubclass(cls, AbstractDataset)
    assert cls.__parameters__ == ()
    ref = _class_statement(cls, "BaseSparkDatasetMixin, " + host_base.__name__ + "[DataFrame, DataFrame]")
    with pytest.raises(TypeError) as native_error:
        cls[DataFrame, DataFrame]
    with pytest.raises(TypeError) as ref_error:
        ref[DataFrame, DataFrame]
    assert str(native_error.value) == str(ref_error.value)


def _members(obj):
    """Native functions reachable from a namespace entry, through the usual wrappers."""
    if isinstance(obj, (classmethod, staticmethod)):
        obj = obj.__func__
    if isinstance(obj, property):
        return [f for part in (obj.fget, obj.fset, obj.fdel) for f in _members(part)]
    obj = inspect.unwrap(obj) if callable(obj) else obj
    return [obj] if type(obj) is native_function else []


def _modules():
    return [m for name, m in sorted(sys.modules.items()) if name == "spark" or name.startswith("spark.")]


def test_every_native_function_names_its_module_class_and_globals():
    seen = 0
    for module in _modules():
        for name, value in vars(module).items():
            if isinstance(value, type) and value.__module__ == module.__name__:
                for attr, member in vars(value).items():
                    for f in _members(member):
                        assert f.__qualname__ == f"{value.__qualname__}.{f.__name__}", (value, attr)
                        assert f.__module__ == module.__name__
                        assert f.__globals__ is vars(module)
                        seen += 1
            for f in _members(value):
                if f.__module__ == module.__name__:
                    assert f.__qualname__ == f.__name__ == name
                    assert f.__globals__ is vars(module)
                    seen += 1
    assert seen >= 20


def test_python_subclass_of_a_native_class():
    base = spark.model.SparkPrecalculatedModel

    class Sub(base):
        NAME = "Sub"

    sub = Sub.__new__(Sub)
    assert sub.fit.__func__ is base.fit
    assert outcome_of(lambda: super(Sub, sub).fit(P, P), base.fit) == "bound"
    assert outcome_of(lambda: sub.fit(P), base.fit) == (
        "TypeError", "SparkPrecalculatedModel.fit() missing 1 required positional argument: 'y'")
    assert outcome_of(lambda: Sub(), base.__init__) == (
        "TypeError",
        "SparkPrecalculatedModel.__init__() missing 2 required positional arguments: 'features' and 'prediction_label'")


# --- the __class__ cell ----------------------------------------------------------
# spark._testing.define_class makes a native class with one method, cell_class,
# that returns what its __class__ cell holds; the reference is the same class
# statement with `def cell_class(self): return __class__`.

def _pair(bases, namespace):
    import spark._testing as testing

    native = testing.define_class("C", bases, {"__name__": "m", **namespace})
    env = {"__name__": "m", **namespace}
    exec(f"class C({bases}):\n    def cell_class(self):\n        return __class__\n", env)
    return native, env["C"]


def test_the_cell_is_filled_before_set_name_init_subclass_and_metaclass_init():
    seen = []

    class Meta(type):
        def __new__(mcls, name, bases, ns):
            seen.append(("namespace", list(ns)))
            return super().__new__(mcls, name, bases, ns)

        def __init__(cls, name, bases, ns):
            super().__init__(name, bases, ns)
            seen.append(("metaclass __init__", cls.cell_class(None) is cls))

    class Base(metaclass=Meta):
        def __init_subclass__(cls):
            seen.append(("__init_subclass__", cls.cell_class(None) is cls))

        def cell_class(self):
            return __class__

    for cls in _pair("Base", {"Base": Base}):
        assert cls.cell_class(None) is cls
        assert "__classcell__" not in vars(cls)
    native_seen, ref_seen = seen[2:5], seen[5:]  # after those of Base itself
    assert native_seen == ref_seen == [
        ("namespace", ["__module__", "__qualname__", "cell_class", "__classcell__"]),
        ("__init_subclass__", True),
        ("metaclass __init__", True),
    ]


class _DropsTheCell(type):
    def __new__(mcls, name, bases, ns):
        return super().__new__(mcls, name, bases, {k: v for k, v in ns.items() if k != "__classcell__"})


class _Substitutes(type):
    """Fills the cell with another class than the one it returns."""

    def __new__(mcls, name, bases, ns):
        super().__new__(mcls, "Other", bases, dict(ns))
        return super().__new__(mcls, name, bases, {k: v for k, v in ns.items() if k != "__classcell__"})


@pytest.mark.parametrize("meta", [_DropsTheCell, _Substitutes])
def test_a_metaclass_that_loses_the_cell_fails_as_in_a_class_statement(meta):
    errors = []
    for make in (lambda: _pair("B", {"B": meta("B", (), {})})[0], lambda: _pair("B", {"B": meta("B", (), {})})[1]):
        with pytest.raises((RuntimeError, TypeError)) as info:
            make()
        errors.append((info.type, str(info.value).replace("m.C", "C")))
    assert errors[0] == errors[1]


def test_the_metaclass_is_chosen_by_the_mros_as_in_a_class_statement():
    import spark._testing as testing

    # the metaclasses claim every class as a subclass: a class statement does not ask them
    log = []

    class Claims(type):
        def __subclasscheck__(cls, sub):
            log.append(("__subclasscheck__", cls.__name__, sub.__name__))
            return True

    class MetaA(type, metaclass=Claims):
        @classmethod
        def __prepare__(mcls, name, bases):
            log.append(("__prepare__", mcls.__name__))
            return {}

    class MetaB(MetaA):
        pass

    class Unrelated(type, metaclass=Claims):
        pass

    def native(bases, namespace):
        return testing.define_class("C", bases, namespace)

    def python(bases, namespace):
        exec(f"class C({bases}): pass", namespace)
        return namespace["C"]

    for bases in ["A, B", "B, A", "A, U"]:
        outcomes = []
        for make in (native, python):
            namespace = {"A": MetaA("A", (), {}), "B": MetaB("B", (), {}), "U": Unrelated("U", (), {})}
            log.clear()
            try:
                outcomes.append((type(make(bases, namespace)).__name__, log[:]))
            except TypeError as e:
                outcomes.append((str(e), log[:]))
        assert outcomes[0] == outcomes[1], bases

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


def test_namespace_in_body_order():
    cls = spark.model.SparkPrecalculatedModel
    ref = _class_statement(cls, "BaseModel", body="\n    ".join([
        "NAME = 'SparkPrecalculated'",
        "def __init__(self, features, prediction_label, model_label=None): pass",
        "def fit(self, x, y): pass",
        "def predict(self, x): pass",
    ]))
    assert list(vars(cls)) == list(vars(ref))
    assert cls.NAME == "SparkPrecalculated"
    assert cls.__doc__ is None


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

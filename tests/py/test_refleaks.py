"""Reference leaks of the native function type.

Each scenario runs one step (calls, bindings, wrappers, pickles of the
package's native functions) many times and checks that the interpreter's
allocated blocks, tracked objects, resident memory and the reference counts of
the objects involved stay flat. Fresh argument objects go into every step, so
a reference kept by mistake keeps one object alive per iteration. No Spark:
the arguments make every implementation fail before it reaches a session.
"""

import functools
import gc
import inspect
import os
import pickle
import sys
import weakref

import pytest
from pyspark import cloudpickle

import spark  # noqa: F401  (runs the package body, registrations included)
import spark.calculation_handlers as handlers
import spark.datasets.base_spark_dataset as base
import spark.metrics as metrics
import spark.model as model
import spark.utils as utils

ITERATIONS = 100_000
WARMUP = 2_000

# A leak of one object per iteration shows as about ITERATIONS blocks, objects
# or references; these bounds leave room for caches filled once.
MAX_BLOCKS = 1_000
MAX_OBJECTS = 500
MAX_RSS = 2 * 1024 * 1024
MAX_REFS = 10
# Under AddressSanitizer freed memory sits in quarantine: resident memory says
# nothing there (blocks are 0 too, with PYTHONMALLOC=malloc).
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")

NativeFunction = type(utils.hash_df)
Model = model.SparkPrecalculatedModel


class Token:
    """An argument no implementation can use: every attribute is missing."""

    __slots__ = ("__weakref__",)


def fresh():
    return Token()


def swallow(call, *args, **kwargs):
    try:
        call(*args, **kwargs)
    except Exception:
        pass


def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def refcounts(watched):
    return [sys.getrefcount(watched[i]) for i in range(len(watched))]


def run_flat(step, watched):
    """Runs `step` ITERATIONS times after a warm-up; returns what grew."""
    for _ in range(WARMUP):
        step()
    gc.collect()
    refs = refcounts(watched)
    blocks = sys.getallocatedblocks()
    objects = len(gc.get_objects())
    resident = rss()
    for _ in range(ITERATIONS):
        step()
    gc.collect()
    return {
        "blocks": sys.getallocatedblocks() - blocks,
        "objects": len(gc.get_objects()) - objects,
        "rss": rss() - resident,
        "refs": {f"{i}: {watched[i]!r:.80}": after - before
                 for i, (before, after) in enumerate(zip(refs, refcounts(watched))) if after != before},
    }


def assert_flat(growth):
    assert growth["blocks"] < MAX_BLOCKS, growth
    assert growth["objects"] < MAX_OBJECTS, growth
    assert SANITIZED or growth["rss"] < MAX_RSS, growth
    assert all(abs(d) < MAX_REFS for d in growth["refs"].values()), growth


def instance():
    # BaseModel has no constructor of its own; the model's __init__ is not run.
    return Model.__new__(Model)


# --- scenarios: (step, objects whose reference counts must not move) --------


def calls():
    """Argument binding that reaches the implementation: positional,
    keyword, defaults filled in, *args and **kwargs."""
    f_pos = utils.hash_df
    f_defaults = utils.predictions_from_sklearn
    f_varargs = metrics.spark_individual_fairness
    f_mixed = handlers.spark_histogram_handler

    def step():
        swallow(f_pos, fresh())
        swallow(f_defaults, fresh(), fresh())
        swallow(f_varargs, fresh(), "p", fresh(), key=fresh())
        swallow(f_mixed, fresh(), new_dist=fresh(), bucket_type="bins", other=fresh())

    fns = [f_pos, f_defaults, f_varargs, f_mixed]
    return step, fns + [f.__defaults__ for f in fns if f.__defaults__] + [Token, vars(utils), vars(metrics)]


def binding_errors():
    """Every error of the argument binder, with its formatted message."""
    one = utils.hash_df  # (df)
    three = utils.computeNumericHistogram  # (df, value_col, bins)
    five = utils.computeNumericHistogram2  # (df, value_col, max_val, min_val, bins)
    with_defaults = utils.predictions_from_sklearn  # (model, df, 4 defaults)

    def step():
        swallow(one)  # missing 1
        swallow(three, fresh())  # missing 2: "a and b"
        swallow(five, fresh())  # missing 4: "a, b, c, and d"
        swallow(one, fresh(), fresh())  # too many positional
        swallow(with_defaults, *[fresh() for _ in range(7)])  # too many, with defaults
        swallow(one, fresh(), nope=fresh())  # unexpected keyword
        swallow(one, fresh(), df=fresh())  # multiple values
        swallow(one, **{"d" + "f": fresh()})  # keyword not interned
        swallow(lambda: one(**{1: fresh()}))  # keyword not a string

    return step, [one, three, five, with_defaults, with_defaults.__defaults__, Token]


def attributes():
    """Reading every attribute, inspect.signature, and setting and restoring
    the writable ones."""
    f = utils.computeNumericHistogram
    saved = {k: getattr(f, k) for k in ("__name__", "__qualname__", "__doc__", "__module__",
                                        "__defaults__", "__kwdefaults__", "__annotations__")}
    names = ("__name__", "__qualname__", "__module__", "__doc__", "__defaults__", "__kwdefaults__",
             "__annotations__", "__globals__", "__builtins__", "__code__", "__dict__", "__type_params__",
             "__closure__")

    def step():
        for name in names:
            getattr(f, name)
        inspect.signature(f)
        repr(f)
        weakref.ref(f)
        f.__name__ = "n" + str(len(names))
        f.__qualname__ = "q" + str(len(names))
        f.__doc__ = "d" + str(len(names))
        f.__module__ = "m" + str(len(names))
        f.__defaults__ = (fresh(),)
        f.__kwdefaults__ = {"k": fresh()}
        f.__annotations__ = {"a": fresh()}
        f.marker = fresh()
        del f.marker
        for k, v in saved.items():
            setattr(f, k, v)

    return step, [f, f.__globals__, f.__code__, f.__annotations__, Token] + list(saved.values())


def methods():
    """Binding as a method: the method call of an attribute lookup, bound
    method objects and classmethod."""
    predict = vars(Model)["predict"]
    fit = vars(Model)["fit"]
    obj = instance()

    def step():
        swallow(obj.predict, fresh())
        swallow(getattr(obj, "fit"), fresh(), y=fresh(), z=fresh())  # unexpected keyword
        swallow(classmethod(fit).__get__(None, Model), fresh())  # missing y

    return step, [obj, predict, fit, Model, Token]


class Holder:
    prop = property(utils.hash_df)
    cached = functools.lru_cache(maxsize=4)(utils.hash_df)


def wrappers():
    """functools.wraps, lru_cache and property over native functions (most
    calls fail in the binder, which is cheap; the property call runs)."""
    f = utils.hash_df
    holder = Holder()

    def step():
        wrapper = functools.wraps(f)(lambda *a, **k: f(*a, **k))
        swallow(wrapper, fresh(), fresh())  # too many
        cached = functools.lru_cache(maxsize=8)(f)
        swallow(cached, fresh(), df=fresh())  # multiple values
        swallow(lambda: holder.prop)
        swallow(holder.cached, fresh())  # too many
        property(f).__doc__

    return step, [f, holder, Holder, vars(Holder)["prop"], vars(Holder)["cached"], Token]


def pickles():
    """Pickling by reference, with pickle and with PySpark's cloudpickle."""
    targets = [utils.hash_df, vars(Model)["predict"]]

    def step():
        for t in targets:
            assert pickle.loads(pickle.dumps(t)) is t
        assert cloudpickle.loads(cloudpickle.dumps(targets[0])) is targets[0]

    return step, targets + [t.__qualname__ for t in targets] + [Model]


def returns():
    """Calls that return: fresh results (bools, tuples, strings) from members
    of the dataset mixin, on an instance whose state is set by hand."""
    Mixin = base.BaseSparkDatasetMixin
    ds = Mixin.__new__(Mixin)
    ds.__dict__.update(
        _feature_names=["a", "b", "c", "i", "p"], _categorical_features=["a", "b", "p"], _continuous_features=["c"],
        _id_features=["i"], _date_features=[], _target_name="t", _prediction_name="p", _target_categorical=True,
    )
    try:
        assert ds.is_categorical_feature("a") is True
        assert ds.get_restricted_features() == ("t", "p")
        assert ds.all_feature_names == ("a", "b", "c", "i")
    except NotImplementedError as e:
        pytest.skip(str(e))

    def step():
        ds.is_categorical_feature("".join(["a", "b"]))
        ds.is_id_feature(fresh())
        ds.get_restricted_features()
        ds.all_feature_names
        ds.id_feature_names
        ds.target_name
        ds.is_target_continuous()

    return step, [ds, Mixin, vars(Mixin)["is_categorical_feature"], ds._feature_names, ds._categorical_features,
                  ds._id_features, Token]


def closure_factories():
    return [v for k, v in sorted(vars(sys.modules["spark._closures"]).items())
            if isinstance(v, NativeFunction)]


def closures():
    """Making closures from their factory and pickling them as
    (factory, captured values)."""
    factories = closure_factories()
    if not factories:
        pytest.skip("the package defines no nested function yet")
    factory = factories[0]

    def step():
        closure = factory(fresh(), str(len(factories)))
        assert closure.__reduce__()[0] is factory
        clone = pickle.loads(pickle.dumps(factory("a", "b")))
        assert clone.__reduce__() == (factory, ("a", "b"))

    return step, [factory, Token]


def raises():
    """Calls whose body raises, each adding its traceback entry, and calls of
    native functions made from text that reach a Python body."""
    import spark._testing as testing

    predict = vars(Model)["predict"]
    obj = instance()

    def body(x):
        raise LookupError(x)

    inner = testing.define("inner", "(x)", body=body)
    outer = testing.define("outer", "(x, *rest, key=None, **more)", body=lambda *a: inner(a[0]))

    def step():
        swallow(obj.predict, fresh())
        swallow(outer, fresh(), fresh(), key=fresh(), other=fresh())

    return step, [obj, predict, inner, outer, Model, Token]


def definitions():
    """Native functions and classes defined from text and dropped again."""
    import spark._testing as testing

    namespace = {"T": Token, "__name__": "m"}

    def step():
        f = testing.define("f", "(a: T = T, /, *b, c='x\\n', **d) -> T", namespace)
        f.cycle = f
        testing.define_class("C", "", namespace)

    def flat_step():
        step()
        gc.collect(0)

    return flat_step, [Token, namespace]


SCENARIOS = [calls, binding_errors, attributes, methods, wrappers, returns, pickles, closures, raises, definitions]


@pytest.mark.parametrize("scenario", SCENARIOS, ids=[s.__name__ for s in SCENARIOS])
def test_flat(scenario):
    step, watched = scenario()
    assert_flat(run_flat(step, watched))


def test_a_kept_reference_shows():
    """The measure sees one object kept per iteration, by blocks, objects,
    memory and the reference count of its type."""
    kept = []

    def step():
        kept.append(fresh())

    growth = run_flat(step, [Token])
    kept.clear()
    assert growth["objects"] >= ITERATIONS
    assert SANITIZED or growth["rss"] >= ITERATIONS * 16
    assert growth["refs"][f"0: {Token!r:.80}"] >= ITERATIONS
    if sys.getallocatedblocks():  # 0 when PYTHONMALLOC=malloc
        assert growth["blocks"] >= ITERATIONS

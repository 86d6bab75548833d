"""The native function type seen from Python: introspection, argument binding,
attribute protocol, method binding, decorators, pickling, weak references and GC.

The package's own functions serve as specimens; many bodies are still
placeholders, so a call that gets past binding is told apart from one that
does not by the TypeError that binding raises (see _reference.outcome)."""

import copy
import functools
import gc
import inspect
import pickle
import sys
import typing
import weakref

import pytest

import mirel.config
import spark
from _reference import DuckFrame, P, outcome, outcome_of, reference, resolve

native_function = type(spark.utils.hash_df)

def test_string_annotations_resolve_in_the_defining_module(monkeypatch):
    f = spark.utils.computeNumericHistogram
    monkeypatch.setattr(f, "__annotations__", {"df": "SparkDataFrame", "return": "Tuple[List[float], List[int]]"})
    hints = typing.get_type_hints(f)
    assert hints == {"df": spark.utils.SparkDataFrame, "return": typing.Tuple[typing.List[float], typing.List[int]]}
    sig = inspect.signature(f, eval_str=True)
    assert sig.parameters["df"].annotation is spark.utils.SparkDataFrame
    assert inspect.signature(f).parameters["df"].annotation == "SparkDataFrame"


def test_repr_and_attribute_dict(monkeypatch):
    f = spark.utils.hash_df
    assert repr(f) == f"<function hash_df at {id(f):#x}>"
    method = spark.model.SparkPrecalculatedModel.fit
    assert repr(method) == f"<function SparkPrecalculatedModel.fit at {id(method):#x}>"
    monkeypatch.setattr(f, "marker", [1], raising=False)
    assert f.__dict__ == {"marker": [1]}
    assert f.marker == [1]
    monkeypatch.delattr(f, "marker")
    with pytest.raises(AttributeError):
        f.marker


# --- attribute protocol -------------------------------------------------------

def _py_function(df):
    pass


SETTINGS = [
    ("__defaults__", [1]),
    ("__defaults__", (1,)),
    ("__kwdefaults__", [("df", 1)]),
    ("__kwdefaults__", {"df": 1}),
    ("__annotations__", []),
    ("__annotations__", {"df": int}),
    ("__name__", 1),
    ("__name__", "renamed"),
    ("__qualname__", None),
    ("__qualname__", "Outer.renamed"),
    ("__doc__", "A docstring.\n    "),
    ("__module__", "elsewhere"),
    ("__dict__", 1),
    ("__dict__", {"a": 1}),
    ("__globals__", {}),
    ("__builtins__", {}),
]


def _set(f, attr, value):
    try:
        setattr(f, attr, value)
    except (TypeError, AttributeError) as e:
        return type(e), str(e)
    return "set", getattr(f, attr)


@pytest.mark.parametrize("attr, value", SETTINGS)
def test_attribute_assignment_checks_types_like_a_python_function(monkeypatch, attr, value):
    f = spark.utils.hash_df
    if attr not in ("__globals__", "__builtins__"):
        monkeypatch.setattr(f, attr, getattr(f, attr))
    before = getattr(f, attr)

    def hash_df(df):
        pass

    got = _set(f, attr, value)
    assert got == _set(hash_df, attr, value)
    if got[0] != "set":
        assert getattr(f, attr) is before


@pytest.mark.parametrize("attr, after", [
    ("__defaults__", None), ("__kwdefaults__", None), ("__annotations__", {}), ("__doc__", None),
])
def test_deleting_attributes_resets_them(monkeypatch, attr, after):
    f = spark.utils.predictions_from_sklearn
    monkeypatch.setattr(f, attr, getattr(f, attr))
    delattr(f, attr)
    assert getattr(f, attr) == after
    if attr == "__annotations__":
        assert getattr(f, attr) is getattr(f, attr)  # one new dict, kept
        assert typing.get_type_hints(f) == {}


def test_name_and_qualname_cannot_be_deleted():
    f = spark.utils.hash_df
    for attr in ("__name__", "__qualname__"):
        with pytest.raises(TypeError, match=f"{attr} must be set to a string object"):
            delattr(f, attr)
        with pytest.raises(TypeError, match=f"{attr} must be set to a string object"):
            delattr(_py_function, attr)


@pytest.mark.parametrize("attr", ["__code__", "__closure__"])
def test_code_and_closure_are_read_only(attr):
    with pytest.raises(AttributeError):
        setattr(spark.utils.hash_df, attr, getattr(spark.utils.hash_df, attr))


def test_type_params_take_a_tuple_like_a_python_function():
    f = spark.utils.computeNumericHistogram2
    try:
        f.__type_params__ = ("T",)
        assert f.__type_params__ == ("T",)
        for target in (f, _py_function):
            with pytest.raises(TypeError, match="__type_params__ must be set to a tuple"):
                target.__type_params__ = ["T"]
            with pytest.raises(TypeError, match="__type_params__ must be set to a tuple"):
                del target.__type_params__
    finally:
        f.__type_params__ = ()


# --- argument binding ---------------------------------------------------------

def _kw(*names):
    return {n: P for n in names}


# (function, number of positional arguments, keywords)
CALLS = [
    ("spark.utils.hash_df", 0, {}),
    ("spark.utils.hash_df", 1, {}),
    ("spark.utils.hash_df", 2, {}),
    ("spark.utils.hash_df", 3, {}),
    ("spark.utils.hash_df", 0, _kw("df")),
    ("spark.utils.hash_df", 1, _kw("df")),
    ("spark.utils.hash_df", 0, _kw("frame")),
    ("spark.utils.hash_df", 2, _kw("frame")),
    ("spark.utils.computeNumericHistogram2", 0, {}),
    ("spark.utils.computeNumericHistogram2", 1, {}),
    ("spark.utils.computeNumericHistogram2", 2, {}),
    ("spark.utils.computeNumericHistogram2", 3, {}),
    ("spark.utils.computeNumericHistogram2", 4, {}),
    ("spark.utils.computeNumericHistogram2", 5, {}),
    ("spark.utils.computeNumericHistogram2", 6, {}),
    ("spark.utils.computeNumericHistogram2", 6, _kw("bins")),
    ("spark.utils.computeNumericHistogram2", 0, _kw("df", "value_col", "max_val", "min_val", "bins")),
    ("spark.utils.computeNumericHistogram2", 0, _kw("bins", "min_val", "max_val", "value_col", "df")),
    ("spark.utils.computeNumericHistogram2", 0, _kw("value_col", "bins")),
    ("spark.utils.computeNumericHistogram2", 2, _kw("bins")),
    ("spark.utils.computeNumericHistogram2", 1, _kw("df")),
    ("spark.utils.computeNumericHistogram2", 3, _kw("max_val", "min_val", "bins")),
    ("spark.utils.computeNumericHistogram2", 5, _kw("nope")),
    ("spark.utils.computeNumericHistogram2", 1, _kw("nope", "df")),
    ("spark.utils.predictions_from_sklearn", 0, {}),
    ("spark.utils.predictions_from_sklearn", 1, {}),
    ("spark.utils.predictions_from_sklearn", 2, {}),
    ("spark.utils.predictions_from_sklearn", 6, {}),
    ("spark.utils.predictions_from_sklearn", 7, {}),
    ("spark.utils.predictions_from_sklearn", 8, _kw("target_label")),
    ("spark.utils.predictions_from_sklearn", 0, _kw("df", "target_label")),
    ("spark.utils.predictions_from_sklearn", 2, _kw("exclude_labels", "feature_cols")),
    ("spark.utils.predictions_from_sklearn", 3, _kw("feature_cols")),
    ("spark.utils.predictions_from_sklearn", 1, _kw("model")),
    ("spark.utils.predictions_from_sklearn", 2, _kw("labels")),
    ("spark.calculation_handlers.spark_histogram_handler", 0, {}),
    ("spark.calculation_handlers.spark_histogram_handler", 1, {}),
    ("spark.calculation_handlers.spark_histogram_handler", 2, {}),
    ("spark.calculation_handlers.spark_histogram_handler", 6, {}),
    ("spark.calculation_handlers.spark_histogram_handler", 7, {}),
    ("spark.calculation_handlers.spark_histogram_handler", 7, _kw("anything")),
    ("spark.calculation_handlers.spark_histogram_handler", 2, _kw("anything", "else")),
    ("spark.calculation_handlers.spark_histogram_handler", 3, _kw("number_of_bins")),
    ("spark.calculation_handlers.spark_histogram_handler", 0, _kw("new_dist", "is_categorical")),
    ("spark.calculation_handlers.spark_histogram_handler", 0, _kw("kwargs")),
    ("spark.metrics.spark_individual_fairness", 0, {}),
    ("spark.metrics.spark_individual_fairness", 1, {}),
    ("spark.metrics.spark_individual_fairness", 2, {}),
    ("spark.metrics.spark_individual_fairness", 9, {}),
    ("spark.metrics.spark_individual_fairness", 0, _kw("pred")),
    ("spark.metrics.spark_individual_fairness", 0, _kw("data", "pred", "args", "kwargs")),
    ("spark.metrics.spark_individual_fairness", 3, _kw("pred")),
    ("spark.metrics.spark_individual_fairness", 1, _kw("data", "x")),
    ("spark.metrics.spark_metric_diff", 0, {}),
    ("spark.metrics.spark_metric_diff", 5, {}),
    ("spark.metrics.spark_metric_diff", 8, {}),
    ("spark.metrics.spark_metric_diff", 9, {}),
    ("spark.metrics.spark_metric_diff", 12, _kw("extra")),
    ("spark.metrics.spark_metric_diff", 0, _kw("metric", "pred", "label", "protected", "data", "privileged",
                                             "unprivileged", "positive_outcome_label",
                                             "negative_outcome_label", "more")),
    ("spark.metrics.spark_metric_diff", 2, _kw("metric")),
    ("spark.metrics.spark_metric_diff", 10, _kw("negative_outcome_label")),
    ("spark.metrics.spark_metric_diff", 0, _kw("pred", "label", "metric")),
]


def _call_id(case):
    path, n, kw = case
    return f"{path.rpartition('.')[2]}-{n}-{'-'.join(kw)}"


@pytest.mark.parametrize("path, npos, kwargs", CALLS, ids=[_call_id(c) for c in CALLS])
def test_binding_errors_are_the_interpreters(path, npos, kwargs):
    f = resolve(path)
    args = (P,) * npos
    assert outcome(f, args, kwargs) == outcome(reference(f), args, kwargs)


def test_binding_with_unusual_keywords():
    f = spark.utils.computeNumericHistogram2
    ref = reference(f)

    class Key(str):
        pass

    runtime = "".join(["val", "ue_col"])  # equal to the parameter name, not the same object
    cases = [
        ((P,), {runtime: P, "max_val": P, "min_val": P, "bins": P}),
        ((P, P), {runtime: P, "max_val": P, "min_val": P, "bins": P}),
        ((P, P, P, P), {Key("bins"): P}),
        ((P,) * 5, {1: P}),
        ((), {"df": P, **{Key("nope"): P}}),
    ]
    for args, kwargs in cases:
        assert outcome(f, args, kwargs) == outcome(ref, args, kwargs), (args, kwargs)

    class Everything(str):
        __hash__ = str.__hash__

        def __eq__(self, other):
            return True

    # equal to every parameter name: it lands on the first one
    assert outcome(f, (P,), {Everything("zzz"): P}) == outcome(ref, (P,), {Everything("zzz"): P}) == (
        "TypeError", "computeNumericHistogram2() got multiple values for argument 'zzz'")

    class Broken(str):
        __hash__ = str.__hash__

        def __eq__(self, other):
            raise LookupError("no comparison")

    for g in (f, ref):
        with pytest.raises(LookupError, match="no comparison"):
            g(P, **{Broken("value_col"): P})


def test_calls_keep_reference_counts_balanced():
    x = object()
    refuse = spark.metrics.spark_individual_fairness
    hist2 = spark.utils.computeNumericHistogram2
    model = spark.model.SparkPrecalculatedModel.__new__(spark.model.SparkPrecalculatedModel)
    calls = [
        lambda: refuse(x, x, x, x, extra=x, more=x),
        lambda: refuse(x, pred=x, extra=x),
        lambda: refuse(x, data=x),
        lambda: refuse(x),
        lambda: hist2(x, x, x, x, x, x),
        lambda: hist2(x, x, df=x),
        lambda: hist2(x, x, x, x, nope=x),
        lambda: hist2(x, x),
        lambda: model.fit(x, y=x),
        lambda: model.fit(x, x, x),
        lambda: model.fit(x, z=x),
    ]
    before = sys.getrefcount(x)
    for _ in range(50):
        for call in calls:
            try:
                call()
            except Exception:
                pass
    assert sys.getrefcount(x) == before


def test_defaults_are_read_at_each_call(monkeypatch):
    f = spark.utils.predictions_from_sklearn
    monkeypatch.setattr(f, "__defaults__", f.__defaults__)
    assert outcome(f, (P, P)) == "bound"

    f.__defaults__ = None
    assert outcome(f, (P, P)) == (
        "TypeError", "predictions_from_sklearn() missing 4 required positional arguments: "
        "'feature_cols', 'prediction_label', 'target_label', and 'exclude_labels'")

    f.__defaults__ = ("last",)
    assert inspect.signature(f).parameters["exclude_labels"].default == "last"
    for n in range(3, 8):
        assert outcome(f, (P,) * n) == outcome(reference(f), (P,) * n), n

    hist2 = spark.utils.computeNumericHistogram2
    monkeypatch.setattr(hist2, "__defaults__", None)
    hist2.__defaults__ = (10,)
    assert outcome(hist2, (P,) * 4) == "bound"
    hist2.__defaults__ = ()
    assert outcome(hist2, (P,) * 4) == (
        "TypeError", "computeNumericHistogram2() missing 1 required positional argument: 'bins'")


def test_defaults_longer_than_the_parameters_bind_as_in_the_interpreter(monkeypatch):
    f = spark.utils.hash_df
    monkeypatch.setattr(f, "__defaults__", (1, 2))

    def hash_df(df):
        raise NotImplementedError

    hash_df.__defaults__ = (1, 2)
    hash_df.__qualname__ = "hash_df"
    for n in range(3):
        assert outcome(f, (P,) * n) == outcome(hash_df, (P,) * n)


def test_keyword_only_defaults_do_not_fill_positional_parameters(monkeypatch):
    f = spark.utils.hash_df
    monkeypatch.setattr(f, "__kwdefaults__", {"df": 1})
    assert f.__kwdefaults__ == {"df": 1}
    assert outcome(f) == ("TypeError", "hash_df() missing 1 required positional argument: 'df'")


# --- methods and descriptors --------------------------------------------------

class _RefModel:
    def fit(self, x, y):
        raise NotImplementedError

    def predict(self, x):
        raise NotImplementedError


_RefModel.fit.__qualname__ = "SparkPrecalculatedModel.fit"
_RefModel.predict.__qualname__ = "SparkPrecalculatedModel.predict"
_RefModel.__qualname__ = "SparkPrecalculatedModel"


def _holder(cls):
    fit, predict = cls.fit, cls.predict

    class Holder:
        cached = functools.lru_cache(maxsize=2)(fit)
        cm = classmethod(fit)
        sm = staticmethod(fit)
        prop = property(predict)
        setter_prop = property(None, fit)
        part = functools.partialmethod(fit, P)

    return Holder


def _instance(cls):
    return cls.__new__(cls)


METHOD_CALLS = {
    "bound": lambda C, H: _instance(C).fit(P, P),
    "bound, keywords": lambda C, H: _instance(C).fit(y=P, x=P),
    "bound, missing": lambda C, H: _instance(C).fit(P),
    "bound, too many": lambda C, H: _instance(C).fit(P, P, P),
    "bound, self by keyword": lambda C, H: _instance(C).fit(P, P, self=P),
    "unbound": lambda C, H: C.fit(_instance(C), P, P),
    "unbound, missing": lambda C, H: C.fit(P, P),
    "unbound, none": lambda C, H: C.fit(),
    "__get__ instance": lambda C, H: inspect.getattr_static(C, "fit").__get__(_instance(C), C)(P),
    "__get__ None": lambda C, H: inspect.getattr_static(C, "fit").__get__(None, C)(P, P),
    "init via class": lambda C, H: C(),
    "lru_cache bound": lambda C, H: H().cached(P, P),
    "lru_cache missing": lambda C, H: H().cached(P),
    "lru_cache unbound": lambda C, H: H.cached(H(), P),
    "classmethod": lambda C, H: H.cm(P, P),
    "classmethod missing": lambda C, H: H.cm(P),
    "classmethod via instance": lambda C, H: H().cm(P, P, P),
    "staticmethod": lambda C, H: H.sm(P, P, P),
    "staticmethod missing": lambda C, H: H().sm(P, P),
    "property": lambda C, H: H().prop,
    "property setter": lambda C, H: setattr(H(), "setter_prop", P),
    "partialmethod": lambda C, H: H().part(P),
    "partialmethod too many": lambda C, H: H().part(P, P),
}


@pytest.fixture(scope="module")
def method_pair():
    native = spark.model.SparkPrecalculatedModel

    class Ref(_RefModel):
        def __init__(self, features, prediction_label, model_label=None):
            raise NotImplementedError

    Ref.__init__.__qualname__ = "SparkPrecalculatedModel.__init__"
    return (native, _holder(native)), (Ref, _holder(Ref))


# the member whose binding a call exercises, when it is not `fit`
METHOD_TARGETS = {"init via class": "__init__", "property": "predict"}


@pytest.mark.parametrize("name", list(METHOD_CALLS))
def test_method_binding_and_descriptors_match_python_functions(method_pair, name):
    (native, native_holder), (ref, ref_holder) = method_pair
    call = METHOD_CALLS[name]
    member = METHOD_TARGETS.get(name, "fit")
    got = outcome_of(lambda: call(native, native_holder), getattr(native, member))
    expected = outcome_of(lambda: call(ref, ref_holder), getattr(ref, member))
    assert got == expected


def test_descriptor_results():
    cls = spark.model.SparkPrecalculatedModel
    fit = cls.__dict__["fit"]
    model = _instance(cls)
    bound = model.fit
    assert type(bound) is type(_instance(_RefModel).fit)
    assert bound.__self__ is model and bound.__func__ is fit
    assert cls.fit is fit
    assert fit.__get__(None, cls) is fit
    assert fit.__get__(model).__self__ is model
    assert bound == model.fit and bound != _instance(cls).fit
    assert inspect.signature(bound) == inspect.signature(_instance(_RefModel).fit)
    assert inspect.getfullargspec(bound).args == ["self", "x", "y"]
    holder = _holder(cls)
    assert holder.cm.__self__ is holder and holder.cm.__func__ is fit
    assert holder.prop.__doc__ is cls.predict.__doc__


def test_lru_cache_over_a_native_function(monkeypatch):
    f = spark.utils.hash_df
    monkeypatch.setattr(f, "marker", "kept", raising=False)
    cached = functools.lru_cache(maxsize=2)(f)
    assert cached.__wrapped__ is f
    for attr in ("__module__", "__name__", "__qualname__", "__doc__", "__annotations__", "__type_params__"):
        assert getattr(cached, attr) == getattr(f, attr), attr
    assert cached.marker == "kept"
    assert inspect.signature(cached) == inspect.signature(f)
    assert typing.get_type_hints(cached) == typing.get_type_hints(f)
    assert outcome(cached, (P,)) == "bound"
    assert outcome(cached) == ("TypeError", "hash_df() missing 1 required positional argument: 'df'")
    assert cached.cache_info().maxsize == 2


def test_property_takes_the_docstring_of_a_native_getter(monkeypatch):
    f = spark.model.SparkPrecalculatedModel.predict
    monkeypatch.setattr(f, "__doc__", "Stored predictions.")
    assert property(f).__doc__ == "Stored predictions."


def test_partial_and_wraps_over_a_native_function():
    f = spark.utils.computeNumericHistogram2
    part = functools.partial(f, P, bins=3)
    assert str(inspect.signature(part)) == "(value_col: str, max_val: float, min_val: float, *, bins: int = 3)" \
        " -> Tuple[List[float], List[int]]"
    assert outcome_of(lambda: part(P, P, P), f) == "bound"
    assert outcome_of(lambda: part(P, P), f) == (
        "TypeError", "computeNumericHistogram2() missing 1 required positional argument: 'min_val'")

    @functools.wraps(f)
    def wrapper(*args, **kwargs):
        return f(*args, **kwargs)

    assert inspect.signature(wrapper) == inspect.signature(f)
    assert wrapper.__wrapped__ is f and wrapper.__qualname__ == f.__qualname__


# --- host decorators ---------------------------------------------------------

@pytest.fixture
def config(monkeypatch):
    monkeypatch.delenv(mirel.config.ENV_VAR, raising=False)
    mirel.config.reset_config()
    yield mirel.config
    mirel.config.reset_config()


@pytest.mark.parametrize("section", [None, "dataset"])
def test_host_config_decorator_over_a_native_function(config, section):
    f = spark.utils.computeNumericHistogram2
    if section is None:
        wrapped = config.use_config_for_missing_args(f)
        set_values = config.set_config
    else:
        wrapped = config.use_config_section_for_missing_args(section_name=section)(f)
        set_values = lambda values: config.set_config({section: values})  # noqa: E731
    assert wrapped.__wrapped__ is f
    assert (wrapped.__name__, wrapped.__qualname__, wrapped.__doc__) == (f.__name__, f.__qualname__, f.__doc__)
    assert inspect.signature(wrapped) == inspect.signature(f)
    missing = ("TypeError", "computeNumericHistogram2() missing 1 required positional argument: 'bins'")
    assert outcome(wrapped, (P,) * 4) == missing
    set_values({"bins": 4, "unrelated": 1})
    assert outcome(wrapped, (P,) * 4) == "bound"
    assert outcome(wrapped, (P,) * 5) == "bound"
    set_values({"value_col": "x", "max_val": 1.0, "min_val": 0.0, "bins": 4})
    assert outcome(wrapped, (P,)) == "bound"
    set_values({})
    assert outcome(wrapped, (P,) * 4) == missing


def test_host_config_decorator_under_classmethod(config):
    fit = spark.model.SparkPrecalculatedModel.fit

    class Builder:
        entry = classmethod(config.use_config_for_missing_args(fit))

    assert inspect.signature(Builder.entry) == inspect.signature(_instance(_RefModel).fit)
    missing_y = ("TypeError", "SparkPrecalculatedModel.fit() missing 1 required positional argument: 'y'")
    assert outcome_of(lambda: Builder.entry(P), fit) == missing_y
    config.set_config({"y": 1})
    assert outcome_of(lambda: Builder.entry(P), fit) == "bound"
    assert outcome_of(lambda: Builder().entry(x=P), fit) == "bound"
    config.set_config({"x": 1, "y": 2})
    assert outcome_of(lambda: Builder.entry(), fit) == "bound"


def _builder_entries():
    from spark.datasets.builders import BiasSparkDatasetBuilder, SimpleSparkDatasetBuilder
    for cls in (SimpleSparkDatasetBuilder, BiasSparkDatasetBuilder):
        for name, member in vars(cls).items():
            if isinstance(member, classmethod) and hasattr(member.__func__, "__wrapped__"):
                yield cls, name


def test_builder_entries_are_host_decorated_native_functions_under_classmethod():
    entries = list(_builder_entries())
    assert {cls.__name__ + "." + name for cls, name in entries} >= {
        "SimpleSparkDatasetBuilder.dataset", "SimpleSparkDatasetBuilder.datasets", "BiasSparkDatasetBuilder.dataset"}
    for cls, name in entries:
        wrapper = vars(cls)[name].__func__
        fn = wrapper.__wrapped__
        assert type(fn) is native_function
        assert fn.__qualname__ == wrapper.__qualname__ == f"{cls.__qualname__}.{name}"
        assert fn.__module__ == wrapper.__module__ == cls.__module__
        bound = getattr(cls, name)
        assert bound.__self__ is cls and bound.__func__ is wrapper
        params = list(inspect.signature(fn).parameters.values())
        assert params[0].name == "cls"
        assert inspect.signature(bound) == inspect.signature(fn).replace(parameters=params[1:])


# --- pickling and copying ------------------------------------------------------

BY_REFERENCE = ["spark.utils.hash_df", "spark.metrics.spark_metric_diff", "spark.model.SparkPrecalculatedModel.fit",
                "spark.calculation_handlers.spark_histogram_handler"]


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
@pytest.mark.parametrize("path", BY_REFERENCE)
def test_pickles_by_reference(path, protocol):
    f = resolve(path)
    data = pickle.dumps(f, protocol)
    assert pickle.loads(data) is f
    assert b"<native>" not in data


@pytest.mark.parametrize("path", BY_REFERENCE)
def test_copies_and_cloudpickle_keep_the_object(path):
    from pyspark import cloudpickle

    f = resolve(path)
    assert copy.copy(f) is f
    assert copy.deepcopy(f) is f
    assert copy.deepcopy([f])[0] is f
    assert cloudpickle.loads(cloudpickle.dumps(f)) is f


# --- weak references and the collector ---------------------------------------------

def test_weak_references_and_traversal(monkeypatch):
    f = spark.utils.predictions_from_sklearn
    r = weakref.ref(f)
    assert r() is f
    cache = weakref.WeakValueDictionary(f=f)
    assert cache["f"] is f
    proxy = weakref.proxy(f)
    assert proxy.__name__ == "predictions_from_sklearn"
    monkeypatch.setattr(f, "marker", ["in the dict"], raising=False)
    assert gc.is_tracked(f)
    referents = gc.get_referents(f)
    for member in (f.__dict__, f.__globals__, f.__code__, f.__defaults__, f.__annotations__, f.__name__):
        assert any(x is member for x in referents)


# --- arguments reach the body ---------------------------------------------------
# These need bodies whose behaviour is fixed and needs no Spark; while a body is
# still a placeholder the test is skipped.

def _built(f, thunk):
    try:
        return thunk()
    except NotImplementedError as e:
        if str(e) == f"{f.__module__}.{f.__qualname__} is not built yet":
            pytest.skip(f"{f.__qualname__} is not built yet")
        raise


class _Frame(DuckFrame):
    """Stands in for a DataFrame where only persist() is called."""

    def __init__(self):
        self.persisted = object()

    def persist(self):
        return self.persisted


INIT_CALLS = {
    "positional": lambda C, fr: C(fr, "pred"),
    "keywords": lambda C, fr: C(prediction_label="pred", features=fr),
    "explicit default": lambda C, fr: C(fr, "pred", None),
    "mixed": lambda C, fr: C(fr, prediction_label="pred", model_label=None),
}


@pytest.mark.parametrize("name", list(INIT_CALLS))
def test_arguments_reach_their_parameters(name):
    cls = spark.model.SparkPrecalculatedModel
    frame = _Frame()
    model = _built(cls.__init__, lambda: INIT_CALLS[name](cls, frame))
    assert model.features is frame.persisted
    assert model.prediction_label == "pred"
    assert model.model_fitted is model
    prefix, _, uuid_text = model.model_label.partition("_")
    assert prefix == "SparkPrecalculated" and len(uuid_text) == 36


def test_changed_defaults_reach_the_body(monkeypatch):
    cls = spark.model.SparkPrecalculatedModel
    monkeypatch.setattr(cls.__init__, "__defaults__", ("from the defaults",))
    model = _built(cls.__init__, lambda: cls(_Frame(), "pred"))
    assert model.model_label == "from the defaults"
    assert cls(_Frame(), "pred", "given").model_label == "given"


def test_variable_arguments_reach_the_body():
    import math

    f = spark.metrics.spark_metric_diff

    def individual_fairness_cf(**kwargs):
        raise AssertionError("the metric must not be called")

    calls = [
        lambda: f(individual_fairness_cf, P, P, P, P, P, P, P, P),
        lambda: f(individual_fairness_cf, P, P, P, P, P, P, P, P, P, P, extra=P),
        lambda: f(pred=P, label=P, protected=P, data=P, privileged=P, unprivileged=P, positive_outcome_label=P,
                  negative_outcome_label=P, metric=individual_fairness_cf),
    ]
    for call in calls:
        assert math.isnan(_built(f, call))


def test_refusing_body_gets_past_binding():
    f = spark.metrics.spark_individual_fairness
    for args, kwargs in [((P, P), {}), ((P, P, P, P), {"x": P}), ((), {"data": P, "pred": P})]:
        with pytest.raises(NotImplementedError) as info:
            _built(f, lambda: f(*args, **kwargs))
        assert str(info.value) == "Individual fairness not implemented for spark datasets."


# --- tracebacks ---------------------------------------------------------------

def _entries(thunk):
    """(filename, name) of the traceback entries below this test's frame, and
    the frames."""
    import traceback

    try:
        thunk()
    except Exception as e:
        tb = e.__traceback__.tb_next  # the test's own frame
        frames = []
        while tb:
            frames.append(tb.tb_frame)
            tb = tb.tb_next
        return [(s.filename, s.name) for s in traceback.extract_tb(e.__traceback__)][1:], frames
    raise AssertionError("no exception")


def test_a_raising_member_has_its_traceback_entry():
    model = spark.model.SparkPrecalculatedModel.__new__(spark.model.SparkPrecalculatedModel)
    entries, frames = _entries(lambda: model.predict(1))
    assert entries == [(__file__, "<lambda>"), ("spark/model.cpp", "SparkPrecalculatedModel.predict")]
    assert frames[-1].f_globals is vars(spark.model)
    entries, _ = _entries(lambda: spark.utils.computeNumericHistogram2(P, "c", "high", 0, 3))
    assert entries[-1] == ("spark/utils.cpp", "computeNumericHistogram2")


def test_binding_errors_have_no_entry_of_the_callee():
    entries, _ = _entries(lambda: spark.utils.hash_df(P, P))
    assert entries == [(__file__, "<lambda>")]


@pytest.mark.parametrize("namespace, filename", [
    ({"__name__": "pkg.mod"}, "pkg/mod.cpp"),
    ({"__name__": "pkg", "__path__": []}, "pkg/package.cpp"),
    ({}, "<native>"),
])
def test_entries_of_nested_calls_in_order(namespace, filename):
    import spark._testing as testing

    def body(x):
        raise LookupError(x)

    inner = testing.define("inner", "(x)", namespace, body=body, qualname="Outer.inner")
    outer = testing.define("outer", "(x)", namespace, body=lambda x: inner(x))
    entries, _ = _entries(lambda: outer(1))
    assert entries == [(__file__, "<lambda>"), (filename, "outer"), (__file__, "<lambda>"),
                       (filename, "Outer.inner"), (__file__, "body")]


# --- the builtins of a definition ---------------------------------------------

class _RaisingKey(str):
    """A key equal to its text whose comparison raises."""
    __hash__ = str.__hash__

    def __eq__(self, other):
        raise ZeroDivisionError(f"compared {str(self)!r}")


class _Missing(dict):
    def __missing__(self, key):
        return f"missing {key}"


class _Mapping:
    def __init__(self, values):
        self.values = values

    def __getitem__(self, key):
        return self.values[key]


def _module_with_int():
    import types
    m = types.ModuleType("bm")
    m.int = "the module's int"
    return m


BUILTINS = {
    "absent": lambda: {},
    "the builtins module": lambda: {"__builtins__": __import__("builtins")},
    "a module": lambda: {"__builtins__": _module_with_int()},
    "a dict": lambda: {"__builtins__": {"int": "the dict's int"}},
    "a dict without the name": lambda: {"__builtins__": {}},
    "a dict subclass": lambda: {"__builtins__": _Missing()},
    "a mapping": lambda: {"__builtins__": _Mapping({"int": "the mapping's int"})},
    "a mapping without the name": lambda: {"__builtins__": _Mapping({})},
    "not a mapping": lambda: {"__builtins__": 5},
    "a raising key among the builtins": lambda: {"__builtins__": {_RaisingKey("int"): int}},
    "a raising key among the globals": lambda: {_RaisingKey("__builtins__"): {}},
}


@pytest.mark.parametrize("case", list(BUILTINS))
def test_builtins_are_taken_and_searched_as_by_a_def(case):
    import builtins
    import spark._testing as testing

    def outcome(define):
        namespace = BUILTINS[case]()
        try:
            f = define(namespace)
        except Exception as e:
            return type(e).__name__, str(e)
        given = namespace.get("__builtins__")
        where = ("the running ones" if f.__builtins__ is vars(builtins) else
                 "the namespace's" if f.__builtins__ is given else
                 "its module's dict" if f.__builtins__ is getattr(given, "__dict__", None) else
                 repr(f.__builtins__))
        return f.__annotations__, where

    def python(namespace):
        exec("def f(a: int, b: 'str' = None): pass", namespace)
        return namespace["f"]

    native = outcome(lambda namespace: testing.define("f", "(a: int, b: 'str' = None)", namespace))
    assert native == outcome(python)

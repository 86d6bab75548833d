"""What spark.calculation_handlers and spark.metrics look like to Python: their
namespaces, the signatures and docstrings of their members, and the calculations
they register with the host. No Spark session is needed."""

import collections
import inspect
import json
import math
import subprocess
import sys
import textwrap
import typing
from typing import Any, Callable, List, Optional, Tuple

import numpy
import pyspark.sql.functions as F
import pytest
import scipy
from pyspark.sql.dataframe import DataFrame
from pyspark.sql.window import Window

import mirel.calculation_handlers
import spark
import spark.calculation_handlers as handlers
import spark.metrics as metrics
import spark.utils

P = inspect.Parameter
POS = P.POSITIONAL_OR_KEYWORD
EMPTY = P.empty


def params(*items):
    """(name, annotation[, default]) for positional-or-keyword parameters;
    "*args" and "**kwargs" for the catch-alls (never annotated)."""
    out = []
    for s in items:
        if s == "*args":
            out.append(P("args", P.VAR_POSITIONAL))
        elif s == "**kwargs":
            out.append(P("kwargs", P.VAR_KEYWORD))
        else:
            name, annotation, *default = s
            out.append(P(name, POS, annotation=annotation, default=default[0] if default else EMPTY))
    return out


def sig(*items, ret=EMPTY):
    return inspect.Signature(params(*items), return_annotation=ret)


def public_names(module):
    return [k for k in vars(module) if not (k.startswith("__") and k.endswith("__"))]


# --- namespaces --------------------------------------------------------------

HANDLERS_NAMES = [
    "Counter", "List", "Optional", "Tuple", "np", "sp", "proxy_calculation_for_type",
    "SparkDataframe", "spark_abs", "col", "count", "cume_dist", "last", "percentile_approx",
    "spark_max", "spark_min", "Window", "computeNumericHistogram2",
    "id_func", "scale_range", "spark_histogram_handler", "get_cdf", "spark_ks_2samp",
]

METRICS_NAMES = [
    "math", "Any", "Callable", "proxy_calculation_for_type", "SparkDataframe",
    "col", "lit", "avg", "spark_when",
    "spark_accuracy", "spark_true_pos_rate", "spark_true_neg_rate", "spark_demographic_parity",
    "spark_equal_odds_tpr", "spark_equal_odds_tnr", "spark_equal_opportunity",
    "spark_individual_fairness", "spark_metric_diff",
]


@pytest.mark.parametrize(
    "module, names",
    [(handlers, HANDLERS_NAMES), (metrics, METRICS_NAMES)],
    ids=["calculation_handlers", "metrics"],
)
def test_namespace_in_binding_order(module, names):
    assert public_names(module) == names
    assert not hasattr(module, "__all__")


def test_module_docstrings():
    assert handlers.__doc__ is None
    assert metrics.__doc__ == "\nMetric calculations for spark dataframes\n\n"


IMPORTED = [
    (handlers, "Counter", collections.Counter),
    (handlers, "List", List),
    (handlers, "Optional", Optional),
    (handlers, "Tuple", Tuple),
    (handlers, "np", numpy),
    (handlers, "sp", scipy),
    (handlers, "proxy_calculation_for_type", mirel.calculation_handlers.proxy_calculation_for_type),
    (handlers, "SparkDataframe", DataFrame),
    (handlers, "spark_abs", F.abs),
    (handlers, "col", F.col),
    (handlers, "count", F.count),
    (handlers, "cume_dist", F.cume_dist),
    (handlers, "last", F.last),
    (handlers, "percentile_approx", F.percentile_approx),
    (handlers, "spark_max", F.max),
    (handlers, "spark_min", F.min),
    (handlers, "Window", Window),
    (handlers, "computeNumericHistogram2", spark.utils.computeNumericHistogram2),
    (metrics, "math", math),
    (metrics, "Any", Any),
    (metrics, "Callable", Callable),
    (metrics, "proxy_calculation_for_type", mirel.calculation_handlers.proxy_calculation_for_type),
    (metrics, "SparkDataframe", DataFrame),
    (metrics, "col", F.col),
    (metrics, "lit", F.lit),
    (metrics, "avg", F.avg),
    (metrics, "spark_when", F.when),
]


@pytest.mark.parametrize(
    "module, name, expected", IMPORTED, ids=[f"{m.__name__}.{n}" for m, n, _ in IMPORTED]
)
def test_imported_names_are_the_library_objects(module, name, expected):
    assert vars(module)[name] is expected


# --- members -----------------------------------------------------------------

DEMOGRAPHIC_PARITY_DOC = (
    " Demographic parity = nr of predicted positive labels /\n"
    + " " * 29 + "nr of predictions\n    "
)
EQUAL_OPPORTUNITY_DOC = " Equal opportunity metric is the same as true_pos_rate\n    "
ANY_DOC = object()  # a docstring of our own wording: only its presence is fixed

MEMBERS = [
    # module, name, signature, docstring
    (handlers, "id_func", sig(("x", EMPTY)), None),
    (handlers, "scale_range", sig(("input", EMPTY), ("min", EMPTY), ("max", EMPTY)), None),
    (
        handlers, "spark_histogram_handler",
        sig(
            ("expected_dist", DataFrame), ("new_dist", DataFrame),
            ("number_of_bins", Optional[int], None), ("bucket_type", str, "bins"),
            ("is_categorical", bool, False), ("breakpoints", Optional[List[float]], None),
            "**kwargs",
            ret=Tuple[List[float], List[float]],
        ),
        None,
    ),
    (handlers, "get_cdf", sig(("df", DataFrame), ("col_name", str), ret=DataFrame), None),
    (
        handlers, "spark_ks_2samp",
        sig(("df1", DataFrame), ("df2", DataFrame), ret=Tuple[float, float]),
        None,
    ),
    (metrics, "spark_accuracy", sig(("pred", str), ("label", str), ("data", DataFrame), "**kwargs"), None),
    (
        metrics, "spark_true_pos_rate",
        sig(("pred", str), ("label", str), ("positive_outcome_label", str), ("data", DataFrame), "**kwargs"),
        None,
    ),
    (
        metrics, "spark_true_neg_rate",
        sig(("pred", str), ("label", str), ("negative_outcome_label", str), ("data", DataFrame), "**kwargs"),
        None,
    ),
    (
        metrics, "spark_demographic_parity",
        sig(("pred", str), ("positive_outcome_label", Any), ("data", DataFrame), "**kwargs"),
        DEMOGRAPHIC_PARITY_DOC,
    ),
    (
        metrics, "spark_equal_odds_tpr",
        sig(("pred", str), ("label", str), ("positive_outcome_label", Any), ("data", DataFrame), "**kwargs"),
        None,
    ),
    (
        metrics, "spark_equal_odds_tnr",
        sig(("pred", str), ("label", str), ("negative_outcome_label", Any), ("data", DataFrame), "**kwargs"),
        None,
    ),
    (
        metrics, "spark_equal_opportunity",
        sig(
            ("pred", str), ("label", str), ("positive_outcome_label", Any), ("data", DataFrame), "**kwargs",
            ret=dict,
        ),
        EQUAL_OPPORTUNITY_DOC,
    ),
    (
        metrics, "spark_individual_fairness",
        sig(("data", EMPTY), ("pred", EMPTY), "*args", "**kwargs"),
        ANY_DOC,
    ),
    (
        metrics, "spark_metric_diff",
        sig(
            ("metric", Callable), ("pred", str), ("label", str), ("protected", str), ("data", DataFrame),
            ("privileged", str), ("unprivileged", str), ("positive_outcome_label", str),
            ("negative_outcome_label", str), "*args", "**kwargs",
            ret=float,
        ),
        ANY_DOC,
    ),
]

MEMBER_IDS = [name for _, name, _, _ in MEMBERS]


@pytest.mark.parametrize("module, name, signature, doc", MEMBERS, ids=MEMBER_IDS)
def test_member_surface(module, name, signature, doc):
    f = vars(module)[name]
    assert f.__name__ == name
    assert f.__qualname__ == name
    assert f.__module__ == module.__name__

    assert inspect.signature(f) == signature

    defaults = tuple(p.default for p in signature.parameters.values() if p.default is not EMPTY)
    assert f.__defaults__ == (defaults or None)
    assert f.__kwdefaults__ is None

    # Annotations are the evaluated objects, in parameter order, then the return.
    expected = [(p.name, p.annotation) for p in signature.parameters.values() if p.annotation is not EMPTY]
    if signature.return_annotation is not EMPTY:
        expected.append(("return", signature.return_annotation))
    assert list(f.__annotations__.items()) == expected
    assert typing.get_type_hints(f) == dict(expected)

    if doc is ANY_DOC:
        assert isinstance(f.__doc__, str) and f.__doc__.strip()
    else:
        assert f.__doc__ == doc


def test_defaults_are_the_objects_the_definition_evaluated():
    f = handlers.spark_histogram_handler
    assert f.__defaults__ == (None, "bins", False, None)
    assert f.__defaults__[2] is False and f.__defaults__[0] is None and f.__defaults__[3] is None


@pytest.mark.parametrize(
    "f, args, kwargs, message",
    [
        (metrics.spark_accuracy, ("p", "l"), {}, "spark_accuracy() missing 1 required positional argument: 'data'"),
        (
            metrics.spark_individual_fairness, (), {"data": None},
            "spark_individual_fairness() missing 1 required positional argument: 'pred'",
        ),
        (
            metrics.spark_metric_diff, (None,) * 9, {"metric": None},
            "spark_metric_diff() got multiple values for argument 'metric'",
        ),
        (handlers.scale_range, (1, 2, 3, 4), {}, "scale_range() takes 3 positional arguments but 4 were given"),
        (handlers.spark_ks_2samp, (None,), {}, "spark_ks_2samp() missing 1 required positional argument: 'df2'"),
        (
            handlers.spark_histogram_handler, (None,), {"bins": 3},
            "spark_histogram_handler() missing 1 required positional argument: 'new_dist'",
        ),
    ],
    ids=["missing-data", "missing-pred", "twice-metric", "too-many", "missing-df2", "missing-new_dist"],
)
def test_argument_binding_errors(f, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        f(*args, **kwargs)
    assert str(info.value) == message


def test_package_takes_the_very_objects():
    for name in ("spark_histogram_handler", "spark_ks_2samp"):
        assert getattr(spark, name) is vars(handlers)[name]
    for name in METRICS_NAMES[9:]:
        if name == "spark_individual_fairness":
            assert not hasattr(spark, name)
        else:
            assert getattr(spark, name) is vars(metrics)[name]


# --- registrations -----------------------------------------------------------
# Run in a fresh interpreter: the host record is global and the package body runs
# once per process.

def run_fresh(script, *args):
    """Runs `script` in a new interpreter; returns the JSON of its last line."""
    done = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(script), *args], capture_output=True, text=True, timeout=240
    )
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1])


CALCULATIONS = [
    ("ks_2samp", "spark.calculation_handlers", "spark_ks_2samp"),
    ("accuracy", "spark.metrics", "spark_accuracy"),
    ("true_pos_rate", "spark.metrics", "spark_true_pos_rate"),
    ("true_neg_rate", "spark.metrics", "spark_true_neg_rate"),
    ("demographic_parity", "spark.metrics", "spark_demographic_parity"),
    ("equal_odds_tpr", "spark.metrics", "spark_equal_odds_tpr"),
    ("equal_odds_tnr", "spark.metrics", "spark_equal_odds_tnr"),
    ("equal_opportunity", "spark.metrics", "spark_equal_opportunity"),
    ("individual_fairness", "spark.metrics", "spark_individual_fairness"),
    ("metric_diff", "spark.metrics", "spark_metric_diff"),
]


def test_registrations_in_order_with_the_bound_objects():
    got = run_fresh(
        """
        import json, sys
        import mirel.calculation_handlers as h
        from pyspark.sql.dataframe import DataFrame
        import spark.metrics
        out = []
        for r in h.registrations():
            fn = r.function
            mod = sys.modules.get(getattr(fn, "__module__", None))
            bound = mod is not None and vars(mod).get(fn.__name__) is fn
            out.append([r.kind, r.name, r.data_type is DataFrame, fn.__module__, fn.__name__, bound])
        print(json.dumps(out))
        """
    )
    proxy = "proxy_calculation_for_type"
    expected = [[proxy, "predictions", True, "spark.utils", "predictions_from_sklearn", True]]
    expected += [[proxy, calc, True, mod, name, True] for calc, mod, name in CALCULATIONS]
    expected.append(
        ["register_histogram_handler", None, True, "spark.calculation_handlers", "spark_histogram_handler", True]
    )
    assert got == expected


def test_decorator_made_first_and_its_result_bound():
    # A host whose decorator returns a wrapper: the module must bind the wrapper,
    # and the factory must run before the function is in the namespace.
    script = """
        import json, sys
        import mirel.calculation_handlers as h

        where = {calc: (mod, name) for calc, mod, name in json.loads(sys.argv[1])}
        events = []

        class Wrapped:
            def __init__(self, calc, fn):
                self.calc, self.fn = calc, fn

        def factory(calc, data_type):
            mod, name = where.get(calc, (None, None))
            defined = mod is not None and name in vars(sys.modules[mod])
            events.append(["factory", calc, data_type.__name__, defined])
            def decorator(fn):
                events.append(["decorate", calc, fn.__name__, isinstance(fn, Wrapped)])
                return Wrapped(calc, fn)
            return decorator

        h.proxy_calculation_for_type = factory
        import spark
        import spark.calculation_handlers as c, spark.metrics as m

        bound = {}
        for mod in (c, m):
            for k, v in vars(mod).items():
                if isinstance(v, Wrapped):
                    bound[k] = [v.calc, v.fn.__name__, v.fn.__qualname__, v.fn.__module__,
                                getattr(spark, k, None) is v]
        print(json.dumps({"events": events, "bound": bound}))
    """
    got = run_fresh(script, json.dumps(CALCULATIONS))

    calcs = [("predictions", "predictions_from_sklearn")] + [(calc, name) for calc, _, name in CALCULATIONS]
    expected_events = []
    for calc, name in calcs:
        expected_events += [["factory", calc, "DataFrame", False], ["decorate", calc, name, False]]
    assert got["events"] == expected_events

    assert got["bound"] == {
        name: [calc, name, name, mod, name != "spark_individual_fairness"] for calc, mod, name in CALCULATIONS
    }

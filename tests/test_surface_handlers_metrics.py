"""spark.calculation_handlers and spark.metrics: defaults, binding errors, the
objects the package takes, and the calculations they register with the host.
Their namespaces and member surfaces are in test_surface.py. No Spark session
is needed."""

import json
import subprocess
import sys
import textwrap

import pytest

import spark
import spark.calculation_handlers as handlers
import spark.metrics as metrics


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
    for name in ["spark_accuracy", "spark_true_pos_rate", "spark_true_neg_rate", "spark_demographic_parity",
                 "spark_equal_odds_tpr", "spark_equal_odds_tnr", "spark_equal_opportunity",
                 "spark_individual_fairness", "spark_metric_diff"]:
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

"""The package entry: the module tree, the submodules of the three packages, the
registrations made with the host at first import, failure and retry.
No Spark session; first imports run in fresh interpreters."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

import mirel
import spark
import spark.datasets
import spark.datasets.builders
from pyspark.sql.dataframe import DataFrame

SUBMODULES = {
    "spark": {"calculation_handlers", "datasets", "metrics", "model", "utils"},
    "spark.datasets": {"simple_spark_dataset", "base_spark_dataset", "bias_spark_dataset", "builders"},
    "spark.datasets.builders": {"simple_dataset_builder", "bias_dataset_builder"},
}

ALL = {
    "spark": ["SimpleSparkDataset", "BiasSparkDataset", "SimpleSparkDatasetBuilder", "BiasSparkDatasetBuilder",
              "SparkPrecalculatedModel"],
    "spark.datasets": ["SimpleSparkDataset", "BiasSparkDataset", "SimpleSparkDatasetBuilder",
                       "BiasSparkDatasetBuilder"],
    "spark.datasets.builders": ["SimpleSparkDatasetBuilder", "BiasSparkDatasetBuilder"],
}

# re-exported name -> the module that defines it, then the modules that pass it on
REEXPORTS = {
    "SimpleSparkDataset": ["spark.datasets.simple_spark_dataset", "spark.datasets", "spark"],
    "BiasSparkDataset": ["spark.datasets.bias_spark_dataset", "spark.datasets", "spark"],
    "SimpleSparkDatasetBuilder": ["spark.datasets.builders.simple_dataset_builder", "spark.datasets.builders",
                                  "spark.datasets", "spark"],
    "BiasSparkDatasetBuilder": ["spark.datasets.builders.bias_dataset_builder", "spark.datasets.builders",
                                "spark.datasets", "spark"],
    "SparkPrecalculatedModel": ["spark.model", "spark.utils", "spark"],
    "predictions_from_sklearn": ["spark.utils", "spark"],
    "spark_histogram_handler": ["spark.calculation_handlers", "spark"],
    "spark_ks_2samp": ["spark.calculation_handlers", "spark"],
    **{name: ["spark.metrics", "spark"] for name in [
        "spark_accuracy", "spark_demographic_parity", "spark_equal_odds_tnr", "spark_equal_odds_tpr",
        "spark_equal_opportunity", "spark_metric_diff", "spark_true_neg_rate", "spark_true_pos_rate"]},
}

# calculation name (None for the histogram handler), module that registers, function name
REGISTRATIONS = [
    ("predictions", "spark.utils", "predictions_from_sklearn"),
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
    (None, "spark.calculation_handlers", "spark_histogram_handler"),
]


def _module(name):
    return sys.modules[name]


@pytest.mark.parametrize("name", list(SUBMODULES))
def test_packages_hold_their_submodules(name):
    module = _module(name)
    assert SUBMODULES[name] <= set(vars(module))
    for sub in SUBMODULES[name]:
        assert getattr(module, sub) is sys.modules[f"{name}.{sub}"]


def test_package_names_bound_from_outside_the_package():
    assert spark.register_histogram_handler is mirel.register_histogram_handler
    assert spark.register_histogram_handler is sys.modules["mirel.calculation_handlers"].register_histogram_handler
    assert spark.SparkDataFrame is DataFrame


@pytest.mark.parametrize("name", list(ALL))
def test_all_lists(name):
    module = _module(name)
    assert type(module.__all__) is list
    assert module.__all__ == ALL[name]
    namespace = {}
    exec(f"from {name} import *", namespace)
    namespace.pop("__builtins__")
    assert list(namespace) == ALL[name]
    assert all(namespace[k] is getattr(module, k) for k in namespace)


def test_all_lists_are_distinct_objects():
    lists = [_module(name).__all__ for name in ALL]
    assert len({id(x) for x in lists}) == len(lists)


@pytest.mark.parametrize("name", list(REEXPORTS))
def test_reexported_names_are_the_defining_modules_objects(name):
    defining, *passing = REEXPORTS[name]
    original = vars(_module(defining))[name]
    for module in passing:
        assert vars(_module(module))[name] is original, module
    if isinstance(original, type):
        assert original.__module__ == defining


def test_individual_fairness_is_not_taken_into_the_package():
    assert not hasattr(spark, "spark_individual_fairness")
    assert callable(spark.metrics.spark_individual_fairness)
    with pytest.raises(ImportError):
        exec("from spark import spark_individual_fairness", {})


# --- first import in a fresh interpreter --------------------------------------------

TREE = [
    "spark", "spark.calculation_handlers", "spark.utils", "spark.model", "spark.datasets",
    "spark.datasets.simple_spark_dataset", "spark.datasets.base_spark_dataset", "spark.datasets.bias_spark_dataset",
    "spark.datasets.builders", "spark.datasets.builders.simple_dataset_builder",
    "spark.datasets.builders.bias_dataset_builder", "spark.metrics",
]


def run_python(code, tmp_path):
    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=240, cwd=tmp_path, env={**os.environ, "PYTHONWARNINGS": ""})
    assert proc.returncode == 0, proc.stderr
    return json.loads(proc.stdout.strip().splitlines()[-1])


# Records, for every module of the tree that starts and for every call the
# host gets, which modules of the tree have finished by then.
FIRST_IMPORT = """
    import importlib, json, sys
    import mirel.calculation_handlers as host

    TREE = %r
    events = []

    def finished():
        return sorted(n for n in TREE if n in sys.modules and not getattr(sys.modules[n].__spec__, "_initializing", False))

    def on_import(event, args):
        if event == "import" and args[0] in TREE:
            events.append(["start", args[0], finished()])

    def on_registration(kind, name, data_type, function):
        if function is not None:
            events.append(["register", name, finished()])

    sys.addaudithook(on_import)
    host.set_registration_hook(on_registration)
    importlib.import_module(%r)
    result = {"events": events}

    import spark
    from pyspark.sql.dataframe import DataFrame
    result["registrations"] = [
        [r.kind, r.name, r.data_type is DataFrame, r.function.__module__, r.function.__name__,
         r.function is getattr(sys.modules[r.function.__module__], r.function.__name__)]
        for r in host.registrations()
    ]
    result["histogram_handler"] = host.registrations()[-1].function is spark.calculation_handlers.spark_histogram_handler
    before = len(host.registrations())
    for name in TREE:
        importlib.import_module(name)
    import spark.datasets.builders, spark.metrics
    from spark.utils import hash_df
    result["later"] = len(host.registrations()) - before
    print(json.dumps(result))
"""


def _first_import(tmp_path, entry):
    return run_python(FIRST_IMPORT % (TREE, entry), tmp_path)


def _done(*names):
    return sorted(names)


# the modules finished when each module of the tree starts and when each registration is made
EXPECTED_EVENTS = [
    ["start", "spark", []],
    ["start", "spark.calculation_handlers", []],
    ["start", "spark.utils", []],
    ["start", "spark.model", []],
    ["register", "predictions", _done("spark.model")],
    ["register", "ks_2samp", _done("spark.model", "spark.utils")],
    ["start", "spark.datasets", _done("spark.model", "spark.utils", "spark.calculation_handlers")],
    ["start", "spark.datasets.simple_spark_dataset", _done("spark.model", "spark.utils", "spark.calculation_handlers")],
    ["start", "spark.datasets.base_spark_dataset", _done("spark.model", "spark.utils", "spark.calculation_handlers")],
    ["start", "spark.datasets.bias_spark_dataset",
     _done("spark.model", "spark.utils", "spark.calculation_handlers", "spark.datasets.base_spark_dataset",
           "spark.datasets.simple_spark_dataset")],
    ["start", "spark.datasets.builders",
     _done("spark.model", "spark.utils", "spark.calculation_handlers", "spark.datasets.base_spark_dataset",
           "spark.datasets.simple_spark_dataset", "spark.datasets.bias_spark_dataset")],
    ["start", "spark.datasets.builders.simple_dataset_builder",
     _done("spark.model", "spark.utils", "spark.calculation_handlers", "spark.datasets.base_spark_dataset",
           "spark.datasets.simple_spark_dataset", "spark.datasets.bias_spark_dataset")],
    ["start", "spark.datasets.builders.bias_dataset_builder",
     _done("spark.model", "spark.utils", "spark.calculation_handlers", "spark.datasets.base_spark_dataset",
           "spark.datasets.simple_spark_dataset", "spark.datasets.bias_spark_dataset",
           "spark.datasets.builders.simple_dataset_builder")],
    ["start", "spark.metrics", _done(*TREE[1:-1])],
    *[["register", name, _done(*TREE[1:-1])] for name, _, _ in REGISTRATIONS[2:11]],
    ["register", None, _done(*TREE[1:])],
]


@pytest.mark.parametrize("entry", ["spark.datasets.builders", "spark.utils", "spark.metrics"])
def test_first_import_runs_the_bodies_in_order_and_registers_twelve(tmp_path, entry):
    result = _first_import(tmp_path, entry)
    assert result["events"] == EXPECTED_EVENTS
    expected = [
        ["proxy_calculation_for_type" if name else "register_histogram_handler", name, True, module, function, True]
        for name, module, function in REGISTRATIONS
    ]
    assert result["registrations"] == expected
    assert result["histogram_handler"] is True
    assert result["later"] == 0


# With a host whose register_histogram_handler raises: the import fails with
# that exception, completed submodules stay, and a retry makes only the call
# of the package body again.
RETRY = """
    import json, sys
    import mirel.calculation_handlers as host

    class HostDown(Exception):
        pass

    down = HostDown("histogram registry unavailable")
    calls = []

    def failing(kind, name, data_type, function):
        if kind == "register_histogram_handler":
            raise down

    def counting(kind, name, data_type, function):
        calls.append([kind, name, function is not None])

    host.set_registration_hook(failing)
    result = {}
    try:
        import spark
    except HostDown as e:
        result["same_exception"] = e is down
        result["context"] = repr(e.__context__)
        result["cause"] = repr(e.__cause__)
    tree = lambda: sorted(n for n in sys.modules if n.startswith("spark") and not n.startswith("spark._"))
    result["after_failure"] = tree()
    result["kept"] = [r.name for r in host.registrations()]
    metrics = sys.modules["spark.metrics"]

    host.set_registration_hook(counting)
    import spark
    result["retry_calls"] = calls
    result["registrations"] = [r.name for r in host.registrations()]
    result["same_submodules"] = sys.modules["spark.metrics"] is metrics and spark.spark_accuracy is metrics.spark_accuracy
    result["handler"] = host.registrations()[-1].function is sys.modules["spark.calculation_handlers"].spark_histogram_handler
    result["all"] = spark.__all__
    result["after_retry"] = tree()
    print(json.dumps(result))
"""


def test_a_failing_histogram_registration_and_the_retry(tmp_path):
    result = run_python(RETRY, tmp_path)
    assert result["same_exception"] is True
    assert result["context"] == result["cause"] == "None"
    assert result["after_failure"] == sorted(TREE[1:])
    names = [name for name, _, _ in REGISTRATIONS]
    assert result["kept"] == names[:11]
    assert result["retry_calls"] == [["register_histogram_handler", None, True]]
    assert result["registrations"] == names
    assert result["same_submodules"] is True
    assert result["handler"] is True
    assert result["all"] == ALL["spark"]
    assert result["after_retry"] == sorted(TREE)


def test_a_missing_host_fails_the_whole_import(tmp_path):
    code = """
        import json, sys
        sys.modules["mirel"] = None
        try:
            import spark
        except ImportError as e:
            error = [type(e).__name__, e.name]
        print(json.dumps([error, sorted(n for n in sys.modules if n.startswith("spark") and not n.startswith("spark._"))]))
    """
    assert run_python(code, tmp_path) == [["ModuleNotFoundError", "mirel"], []]


def test_the_extension_exports_only_its_init_function():
    import shutil

    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed")
    out = subprocess.run([nm, "-D", "--defined-only", spark.__file__], capture_output=True, text=True, check=True)
    assert [line.split()[-1] for line in out.stdout.splitlines() if line.strip()] == ["PyInit_spark"]

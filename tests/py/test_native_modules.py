"""The module table served by the extension: module kinds, the finder,
relative imports without warnings, and clean-up after a failing body.
Import-time behaviour runs in fresh interpreters."""

import importlib
import importlib.machinery
import sys
import textwrap

import pytest

import spark
from _reference import run_python

PACKAGES = ["spark", "spark.datasets", "spark.datasets.builders"]
MODULES = [
    "spark.calculation_handlers",
    "spark.datasets.base_spark_dataset",
    "spark.datasets.bias_spark_dataset",
    "spark.datasets.simple_spark_dataset",
    "spark.datasets.builders.bias_dataset_builder",
    "spark.datasets.builders.simple_dataset_builder",
    "spark.metrics",
    "spark.model",
    "spark.utils",
]


@pytest.mark.parametrize("name", PACKAGES + MODULES)
def test_module_kind_and_spec(name):
    module = importlib.import_module(name)
    is_package = name in PACKAGES
    parent = name if is_package else name.rpartition(".")[0]
    assert sys.modules[name] is module
    assert module.__name__ == module.__spec__.name == name
    assert hasattr(module, "__path__") == is_package
    assert (module.__spec__.submodule_search_locations is not None) == is_package
    assert module.__spec__.parent == parent
    assert module.__package__ == parent
    if is_package:
        assert list(module.__path__) == []  # nothing on disk to search
    # served by the one extension, no other file
    assert module.__spec__.origin in (None, spark.__file__)
    assert not isinstance(module.__loader__, importlib.machinery.SourceFileLoader)


def test_a_module_is_one_object_for_every_import():
    from spark.datasets import builders
    import spark.datasets.builders as again

    assert builders is again is sys.modules["spark.datasets.builders"] is spark.datasets.builders
    assert importlib.import_module(".utils", "spark") is spark.utils


@pytest.mark.parametrize("statement, error, message", [
    ("import spark.no_such_module", ModuleNotFoundError, "No module named 'spark.no_such_module'"),
    ("import spark.datasets.no_such_module", ModuleNotFoundError, "No module named 'spark.datasets.no_such_module'"),
    ("import spark.utils.inner", ModuleNotFoundError, "No module named 'spark.utils.inner'; 'spark.utils' is not a package"),
    ("from spark import no_such_name", ImportError, "cannot import name 'no_such_name' from 'spark'"),
])
def test_names_outside_the_tree(statement, error, message):
    with pytest.raises(error) as info:
        exec(statement, {})
    assert str(info.value).startswith(message)
    assert not any(name.endswith(("no_such_module", ".inner")) for name in sys.modules)


def test_one_finder_on_the_meta_path():
    finders = [f for f in sys.meta_path if type(f).__name__ == "NativeModuleFinder"]
    assert len(finders) == 1
    assert finders[0].find_spec("json") is None
    assert finders[0].find_spec("spark.no_such_module") is None


# ImportWarning "can't resolve package from __spec__ or __package__" and
# DeprecationWarning "__package__ != __spec__.parent" come from the import
# machinery (attributed to importlib's frames or to the package's own), so any
# such warning not raised inside a third-party library is the package's.
WARNINGS = """
    import json, warnings
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        import spark.datasets.builders
    third_party = ("pyspark", "py4j", "pandas", "numpy", "scipy", "pyarrow", "dateutil", "pytz")
    ours = [
        f"{w.category.__name__}: {w.message} ({w.filename}:{w.lineno})"
        for w in caught
        if issubclass(w.category, (ImportWarning, DeprecationWarning))
        and not any(f"{os.sep}{name}{os.sep}" in w.filename for name in third_party)
    ]
    print(json.dumps(ours))
"""


def test_first_import_raises_no_import_or_deprecation_warning(tmp_path):
    ours, stderr = run_python("import os\n" + textwrap.dedent(WARNINGS), "-X", "dev", cwd=tmp_path)
    assert ours == []
    assert "Warning" not in stderr


def test_first_import_passes_with_import_and_deprecation_warnings_as_errors(tmp_path):
    code = "import spark.datasets.builders; import json; print(json.dumps(sorted(spark.datasets.builders.__all__)))"
    names, stderr = run_python(code, "-X", "dev", "-W", "error::ImportWarning", "-W", "error::DeprecationWarning",
                               cwd=tmp_path)
    assert names == ["BiasSparkDatasetBuilder", "SimpleSparkDatasetBuilder"]


FAILING_BUILDER = """
    import json, sys
    import mirel.config
    import mirel.calculation_handlers as host

    def loaded():  # the modules of the tree in sys.modules
        return sorted(n for n in sys.modules if n.startswith("spark") and not n.startswith("spark._"))

    def boom(section_name):
        raise LookupError("no section decorator")

    section = mirel.config.use_config_section_for_missing_args
    mirel.config.use_config_section_for_missing_args = boom
    result = {}
    try:
        import spark.datasets.builders
    except LookupError as e:
        result["error"] = str(e)
    result["after_failure"] = loaded()
    result["registrations"] = [r.name for r in host.registrations()]

    mirel.config.use_config_section_for_missing_args = section
    import spark.datasets.builders
    result["after_retry"] = loaded()
    result["retry_registrations"] = [r.name for r in host.registrations()]
    result["finders"] = sum(type(f).__name__ == "NativeModuleFinder" for f in sys.meta_path)
    print(json.dumps(result))
"""


def test_a_failing_submodule_body_is_cleaned_up_and_retried(tmp_path):
    result, _ = run_python(FAILING_BUILDER, cwd=tmp_path)
    assert result["error"] == "no section decorator"
    # the failing module and the packages above it are gone, completed siblings stay
    assert result["after_failure"] == [
        "spark.calculation_handlers",
        "spark.datasets.base_spark_dataset",
        "spark.datasets.bias_spark_dataset",
        "spark.datasets.simple_spark_dataset",
        "spark.model",
        "spark.utils",
    ]
    assert result["registrations"] == ["predictions", "ks_2samp"]
    assert result["after_retry"] == sorted(PACKAGES + MODULES)
    assert result["retry_registrations"] == [
        "predictions", "ks_2samp", "accuracy", "true_pos_rate", "true_neg_rate", "demographic_parity",
        "equal_odds_tpr", "equal_odds_tnr", "equal_opportunity", "individual_fairness", "metric_diff", None]
    assert result["finders"] == 1


MISSING_NAME = """
    import json, sys
    import mirel.datasets
    bias = mirel.datasets.BiasDataset
    del mirel.datasets.BiasDataset
    result = {}
    try:
        import spark
    except ImportError as e:
        result["native"] = [type(e).__name__, str(e), e.name, e.path]
    try:
        from mirel.datasets import BiasDataset
    except ImportError as e:
        result["python"] = [type(e).__name__, str(e), e.name, e.path]
    result["loaded"] = sorted(n for n in sys.modules if n.startswith("spark"))
    mirel.datasets.BiasDataset = bias
    import spark
    result["retry"] = spark.BiasSparkDataset.__mro__[2] is bias
    print(json.dumps(result))
"""


def test_a_missing_name_raises_the_interpreters_import_error(tmp_path):
    result, _ = run_python(MISSING_NAME, cwd=tmp_path)
    assert result["native"] == result["python"]
    assert "spark" not in result["loaded"] and "spark.datasets.bias_spark_dataset" not in result["loaded"]
    assert "spark.datasets.simple_spark_dataset" in result["loaded"]
    assert result["retry"] is True


COLLECTED = """
    import gc, json, sys, weakref
    import mirel.calculation_handlers as host
    import spark

    f = spark.metrics.spark_individual_fairness
    f.myself = f                      # a cycle through the function's __dict__
    called = []
    ref = weakref.ref(f, lambda r: called.append(True))
    del f
    host.clear_registrations()
    for name in [n for n in sys.modules if n == "spark" or n.startswith("spark.")]:
        del sys.modules[name]
    del spark
    gc.collect()
    print(json.dumps([ref() is None, called]))
"""


def test_a_native_function_in_a_dead_cycle_is_collected(tmp_path):
    result, _ = run_python(COLLECTED, cwd=tmp_path)
    assert result == [True, [True]]


RELOADED = """
    import importlib, json, sys
    import spark.utils
    closures = sys.modules["spark._closures"]

    def factories():
        return [v for k, v in vars(closures).items() if not k.startswith("__")]

    before = spark.utils.predictions_from_sklearn
    old_factory = factories()
    importlib.reload(spark.utils)
    after = spark.utils.predictions_from_sklearn
    closure = factories()[0](object(), ["a"])
    print(json.dumps({
        "new function": after is not before,
        "one factory": len(factories()) == 1,
        "new factory": factories()[0] is not old_factory[0],
        "closure rebuilds from the new one": closure.__reduce__()[0] is factories()[0],
        "module": after.__module__, "globals": after.__globals__ is vars(spark.utils),
    }))
"""


def test_a_reloaded_module_runs_its_body_again_and_keeps_no_state_of_the_first_run(tmp_path):
    result, _ = run_python(RELOADED, cwd=tmp_path)
    assert result == {"new function": True, "one factory": True, "new factory": True,
                      "closure rebuilds from the new one": True, "module": "spark.utils", "globals": True}

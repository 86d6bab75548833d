"""Native closures: the per-batch prediction function travels to other interpreters."""

import pickle
import subprocess
import sys
import textwrap

import cloudpickle
import pandas as pd

import spark._closures as closures


class Doubler:
    """A model in the scikit-learn style: one number per row."""

    def predict(self, X):
        return (X["a"] * 2 + X["b"]).to_numpy()


class Holder:
    """Stands in for a broadcast variable: only `value` is read."""

    def __init__(self, value):
        self.value = value


def per_batch_factory():
    factories = [v for k, v in vars(closures).items() if not k.startswith("__")]
    assert len(factories) == 1, factories
    return factories[0]


def test_closure_surface():
    fn = per_batch_factory()(Holder(Doubler()), ["a", "b"])
    assert fn.__name__ == "predict_pandas_udf"
    assert fn.__qualname__ == "predictions_from_sklearn.<locals>.predict_pandas_udf"
    assert fn.__module__ == "spark.utils"
    assert fn.__defaults__ is None and fn.__annotations__ == {} and fn.__doc__ is None
    assert str(__import__("inspect").signature(fn)) == "(*cols)"


def test_closure_pickles_by_factory_and_runs():
    factory = per_batch_factory()
    fn = factory(Holder(Doubler()), ["a", "b"])
    rebuilt = pickle.loads(pickle.dumps(fn))
    assert rebuilt is not fn
    assert rebuilt.__reduce__()[0] is factory
    out = rebuilt(pd.Series([1, 2]), pd.Series([10, 20]))
    assert list(out) == [12, 24]


def test_closure_runs_in_a_fresh_interpreter(tmp_path):
    fn = per_batch_factory()(Holder(Doubler()), ["a", "b"])
    payload = tmp_path / "fn.pkl"
    # Doubler and Holder travel by value, as cloudpickle sends a test's classes
    cloudpickle.register_pickle_by_value(sys.modules[__name__])
    try:
        payload.write_bytes(cloudpickle.dumps(fn))
    finally:
        cloudpickle.unregister_pickle_by_value(sys.modules[__name__])
    script = textwrap.dedent(
        f"""
        import pickle, sys
        import pandas as pd
        assert "spark" not in sys.modules
        fn = pickle.loads(open({str(payload)!r}, "rb").read())
        assert "spark.utils" in sys.modules
        print(list(fn(pd.Series([3, 4]), pd.Series([0.5, 1.5]))))
        """
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "[6.5, 9.5]"


def test_closures_module_is_listed_nowhere():
    import spark

    assert "_closures" not in vars(spark)
    assert sys.modules["spark._closures"] is closures

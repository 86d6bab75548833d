"""The dataset and builder modules beyond their surface (test_surface.py): the
package exports, class bases, defaults, memo caches, the host's configuration
decorators, DatasetError and the builder type variable. No Spark session is
needed."""

import functools
import pickle
import subprocess
import sys
import textwrap
import typing

import pytest

import mirel.config
import mirel.datasets
import spark
from spark.datasets import bias_spark_dataset as bsd
from spark.datasets import simple_spark_dataset as ssd
from spark.datasets.builders import bias_dataset_builder as bdb
from spark.datasets.builders import simple_dataset_builder as sdb

NATIVE = type(spark.utils.hash_df)

def test_dataset_classes_are_the_package_exports():
    assert sdb.SimpleSparkDataset is ssd.SimpleSparkDataset is spark.datasets.SimpleSparkDataset
    assert bdb.BiasSparkDataset is bsd.BiasSparkDataset is spark.datasets.BiasSparkDataset
    assert bdb.DatasetError is sdb.DatasetError
    assert bdb.SimpleSparkDatasetBuilder is sdb.SimpleSparkDatasetBuilder


# ---------------------------------------------------------------------------
# Classes

@pytest.mark.parametrize(
    "cls, mro, orig_bases",
    [
        (ssd.SimpleSparkDataset,
         ["SimpleSparkDataset", "BaseSparkDatasetMixin", "SimpleDataset", "AbstractDataset", "Generic", "object"],
         lambda: (ssd.BaseSparkDatasetMixin, mirel.datasets.SimpleDataset[ssd.DataFrame, ssd.DataFrame])),
        (bsd.BiasSparkDataset,
         ["BiasSparkDataset", "BaseSparkDatasetMixin", "BiasDataset", "SimpleDataset", "AbstractDataset",
          "Generic", "object"],
         lambda: (bsd.BaseSparkDatasetMixin, mirel.datasets.BiasDataset[bsd.DataFrame, bsd.DataFrame])),
        (ssd.SimpleSparkPredictionCache, ["SimpleSparkPredictionCache", "PredictionCache", "Generic", "object"],
         lambda: (mirel.datasets.PredictionCache[ssd.DataFrame, ssd.DataFrame],)),
        (bsd.BiasSparkPredictionCache, ["BiasSparkPredictionCache", "PredictionCache", "Generic", "object"],
         lambda: (mirel.datasets.PredictionCache[bsd.DataFrame, bsd.DataFrame],)),
        (sdb.SimpleSparkDatasetBuilder, ["SimpleSparkDatasetBuilder", "object"], None),
        (bdb.BiasSparkDatasetBuilder, ["BiasSparkDatasetBuilder", "SimpleSparkDatasetBuilder", "object"], None),
        (sdb.DatasetError, ["DatasetError", "Exception", "BaseException", "object"], None),
    ],
    ids=lambda v: v.__name__ if isinstance(v, type) else "",
)
def test_class_bases(cls, mro, orig_bases):
    assert [c.__name__ for c in cls.__mro__] == mro
    assert type(cls) is type
    if orig_bases is None:
        assert "__orig_bases__" not in vars(cls)
    else:
        assert vars(cls)["__orig_bases__"] == orig_bases()
        # the generic base was subscripted with pyspark's DataFrame twice
        assert typing.get_args(vars(cls)["__orig_bases__"][-1]) == (ssd.DataFrame, ssd.DataFrame)


def test_defaults_are_the_objects_of_definition_time():
    seg = mirel.datasets.DatasetSegment.ALL
    assert ssd.SimpleSparkDataset.filter.__defaults__[0] is seg
    assert bsd.BiasSparkDataset.filter.__defaults__[0] is seg
    assert bsd.BiasSparkDataset.get_segment_data.__defaults__ == (seg, "")
    assert bsd.BiasSparkDataset.get_segment_data.__defaults__[0] is seg


def test_bias_segment_data_is_not_memoised_but_its_cache_is():
    assert type(vars(bsd.BiasSparkDataset)["get_segment_data"]) is NATIVE
    assert type(vars(ssd.SimpleSparkPredictionCache)["get_data"]) is NATIVE
    memo = vars(bsd.BiasSparkPredictionCache)["get_data"]
    assert isinstance(memo, functools._lru_cache_wrapper)
    # one memo on the class, bound per instance like a method
    a, b = object.__new__(bsd.BiasSparkPredictionCache), object.__new__(bsd.BiasSparkPredictionCache)
    assert a.get_data.__func__ is b.get_data.__func__ is memo


@pytest.fixture
def clean_config():
    mirel.config.set_config({})
    yield
    mirel.config.reset_config()


@pytest.mark.parametrize("builder", [sdb.SimpleSparkDatasetBuilder, bdb.BiasSparkDatasetBuilder],
                         ids=lambda c: c.__name__)
def test_dataset_entry_fills_missing_arguments_from_configuration(builder, clean_config):
    missing = f"{builder.__qualname__}.dataset() missing 1 required positional argument: 'features'"
    with pytest.raises(TypeError) as caught:
        builder.dataset()
    assert str(caught.value) == missing

    # `features` configured at the top level: the call gets past argument binding
    mirel.config.set_config({"features": object()})
    with pytest.raises(Exception) as caught:
        builder.dataset()
    assert str(caught.value) != missing


def test_configuration_decorators_applied_in_body_order():
    # A fresh interpreter: the host decorators record how the class bodies use them.
    script = textwrap.dedent(
        """
        import mirel.config as config
        calls = []
        plain, section = config.use_config_for_missing_args, config.use_config_section_for_missing_args

        def recording_plain(f):
            calls.append(("plain", f.__qualname__))
            return plain(f)

        def recording_section(*args, **kwargs):
            calls.append(("section", args, kwargs))
            decorator = section(*args, **kwargs)

            def apply(f):
                calls.append(("apply", f.__qualname__))
                return decorator(f)
            return apply

        config.use_config_for_missing_args = recording_plain
        config.use_config_section_for_missing_args = recording_section
        import spark.datasets.builders
        print(repr(calls))
        """
    )
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True).stdout
    factory = ("section", (), {"section_name": "dataset"})
    assert eval(out) == [
        ("plain", "SimpleSparkDatasetBuilder.dataset"),
        factory, ("apply", "SimpleSparkDatasetBuilder.datasets"),
        ("plain", "BiasSparkDatasetBuilder.dataset"),
        factory, ("apply", "BiasSparkDatasetBuilder.datasets"),
        factory, ("apply", "BiasSparkDatasetBuilder.bias_params"),
    ]


# ---------------------------------------------------------------------------
# DatasetError and the type variable


def test_dataset_error_is_a_plain_exception():
    class Reference(Exception):
        "Base class for dataset errors"

    error = sdb.DatasetError
    assert list(vars(error)) == list(vars(Reference))  # no members of its own
    assert not issubclass(error, ValueError)

    with pytest.raises(error) as caught:
        try:
            raise error("No training, test or validation data provided.")
        except ValueError:  # pragma: no cover - must not catch it
            pytest.fail("a ValueError handler caught DatasetError")
    e = caught.value
    assert str(e) == "No training, test or validation data provided."
    assert e.args == ("No training, test or validation data provided.",)
    assert repr(e) == "DatasetError('No training, test or validation data provided.')"

    again = pickle.loads(pickle.dumps(e))
    assert type(again) is error and again.args == e.args


def test_builder_type_variable():
    ref = typing.TypeVar("SimpleSparkDatasetBuilderType", bound="SimpleSparkDatasetBuilder")
    tv = sdb.SimpleSparkDatasetBuilderType
    assert type(tv) is typing.TypeVar
    assert tv.__name__ == ref.__name__
    assert tv.__bound__ == ref.__bound__ == typing.ForwardRef("SimpleSparkDatasetBuilder")
    assert (tv.__constraints__, tv.__covariant__, tv.__contravariant__) == (
        ref.__constraints__, ref.__covariant__, ref.__contravariant__)
    assert tv.__module__ == sdb.__name__
    assert pickle.loads(pickle.dumps(tv)) is tv

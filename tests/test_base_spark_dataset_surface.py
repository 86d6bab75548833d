"""spark.datasets.base_spark_dataset beyond its surface (test_surface.py): the
memo caches and defaults made once. No Spark session is needed."""

import pytest

from mirel.datasets import DatasetSegment

import spark.datasets.base_spark_dataset as base

C = base.BaseSparkDatasetMixin
MODULE = "spark.datasets.base_spark_dataset"


def test_memo_caches_are_separate():
    caches = [vars(C)[n].fget for n in ("number_of_samples", "number_of_training_samples",
                                         "number_of_validation_samples", "number_of_testing_samples")]
    caches += [C.get_segment_data, C.filter_count]
    assert len({id(c) for c in caches}) == 6


def test_defaults_are_the_objects_of_class_creation():
    assert C.get_segment_data.__wrapped__.__defaults__[0] is DatasetSegment.ALL
    assert C.quantiles.__defaults__[0] is DatasetSegment.ALL


def test_memoised_method_stores_no_exception():
    inst = object.__new__(C)  # no state: every call fails
    before = C.get_segment_data.cache_info()
    for call in (lambda: inst.get_segment_data("a"), lambda: inst.get_segment_data("a", DatasetSegment.ALL),
                 lambda: inst.get_segment_data(name="a")):
        for _ in range(2):
            with pytest.raises(AttributeError):
                call()
    after = C.get_segment_data.cache_info()
    assert after.misses - before.misses == 6 and after.hits == before.hits
    assert after.currsize == before.currsize


def test_memoised_method_binds_to_the_instance():
    inst = object.__new__(C)
    bound = inst.get_segment_data
    assert bound.__self__ is inst and bound.__func__ is C.get_segment_data


def test_unhashable_argument_fails_in_the_cache():
    inst = object.__new__(C)
    with pytest.raises(TypeError, match="unhashable"):
        inst.get_segment_data(["a"])

"""Members given unusual Python objects behave as their Python would: comparisons
are the interpreter's, and an error raised while another is handled has that one
as its context. Duck-typed frames stand in for Spark's, so no job runs."""

import sys

import pytest

import spark.datasets.builders.simple_dataset_builder as builders
import spark.utils as utils
from _reference import DuckFrame


class First(Exception):
    pass


class Second(Exception):
    pass


class Column(str):
    # fails as the first use of the column names (quoting them for SQL)
    def replace(self, *args):
        raise First("first")


def frame_counting(count):
    class Frame(DuckFrame):
        columns = [Column("a")]

        def count(self):
            if isinstance(count, Exception):
                raise count
            return count

    return Frame()


@pytest.mark.parametrize("count, error", [(Second("second"), Second), ("rows", TypeError)])
def test_an_error_in_the_except_path_of_hash_df_has_the_first_as_context(count, error):
    with pytest.raises(error) as info:
        utils.hash_df(frame_counting(count))
    assert type(info.value.__context__) is First
    assert sys.exception() is None  # the handled exception is not left behind


def test_hash_df_keeps_the_exception_its_caller_handles():
    try:
        raise LookupError("outer")
    except LookupError as outer:
        with pytest.raises(First) as info:  # rows counted: the first error again
            utils.hash_df(frame_counting(3))
        assert sys.exception() is outer
    assert type(info.value.__context__) is LookupError
    assert utils.hash_df(frame_counting(0)) == 0


class Stop(Exception):
    pass


@pytest.mark.parametrize("count", [1, True, 1.0, 1.5, "1", 2 ** 40, -1, None])
def test_the_target_named_once_is_tested_with_the_interpreters_equality(monkeypatch, count):
    guessed = []

    def guess(frame):
        guessed.append(frame.tag)
        raise Stop

    class Columns(list):
        def count(self, name):
            return count

    class Frame(DuckFrame):
        tag = "the whole frame"
        columns = Columns(["a", "t"])

        def select(self, *names):
            alone = Frame()
            alone.tag = "the target alone"
            return alone

    monkeypatch.setattr(builders, "spark_guess_cont_cat_col", guess)
    with pytest.raises(Stop):
        builders.SimpleSparkDatasetBuilder.from_spark_dataframe(Frame(), target_feature="t")
    # named once: the whole frame's guess answers for the target too
    assert guessed == ["the whole frame" if count == 1 else "the target alone"]

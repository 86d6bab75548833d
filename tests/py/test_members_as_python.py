"""Members given unusual Python objects behave as their Python would: comparisons
are the interpreter's, and an error raised while another is handled has that one
as its context. Duck-typed frames stand in for Spark's, so no job runs."""

import sys

import pytest

import spark.utils as utils


class First(Exception):
    pass


class Second(Exception):
    pass


class Column(str):
    # fails as the first use of the column names (quoting them for SQL)
    def replace(self, *args):
        raise First("first")


def frame_counting(count):
    class Frame:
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

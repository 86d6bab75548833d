"""spark.utils: registration, DataFrame hash, numeric histograms, column kind guess
(its surface is in test_surface.py)."""

import datetime
import subprocess
import sys
from decimal import Decimal

import numpy as np
import pytest
from pyspark.errors import AnalysisException
from pyspark.sql import functions as F

import spark.model
import spark.utils as utils


def quoted(name):
    return "`" + name.replace("`", "``") + "`"


def wrapped(total):
    return (total + 2**63) % 2**64 - 2**63


# --- registration ---------------------------------------------------------------


def test_first_import_registers_predictions_first():
    # a fresh interpreter: the registration is made once, by the first import
    code = (
        "import sys, spark.utils as u\n"
        "from mirel.calculation_handlers import registrations\n"
        "from pyspark.sql import DataFrame\n"
        "r = registrations()[0]\n"
        "print(r.kind, r.name, r.data_type is DataFrame, r.function is u.predictions_from_sklearn,\n"
        "      'spark.model' in sys.modules)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.split() == ["proxy_calculation_for_type", "predictions", "True", "True", "True"]


# --- hash_df -------------------------------------------------------------------


def independent_hash(df):
    # the hash does not depend on the column names: hash a copy with plain names
    plain = df.toDF(*[f"c{i}" for i in range(len(df.columns))])
    hashes = [r[0] for r in plain.select(F.xxhash64(*plain.columns)).collect()]
    return wrapped(sum(hashes)), hashes


def test_hash_df_wraps_like_a_64_bit_sum(spark, ansi):
    df = spark.range(3000).selectExpr("id", "cast(id % 7 as string) as `s.t`", "id / 3 as `x``y`")
    expected, hashes = independent_hash(df)
    assert abs(sum(hashes)) >= 2**63  # the plain sum leaves the 64-bit range
    result = utils.hash_df(df)
    assert type(result) is int
    assert result == expected
    if not ansi:
        # Spark's own long sum wraps the same way when it does not raise
        assert df.select(F.sum(F.xxhash64(*[quoted(c) for c in df.columns]))).first()[0] == expected
    # row order does not matter
    assert utils.hash_df(df.orderBy(F.col("id").desc()).repartition(3)) == expected


def test_hash_df_small_frames(spark, ansi):
    one = spark.createDataFrame([(1, "a", None)], "a long, b string, c double")
    assert utils.hash_df(one) == one.select(F.xxhash64("a", "b", "c")).first()[0]
    for empty in (one.limit(0), one.where("a > 1"), spark.range(0).select()):
        result = utils.hash_df(empty)
        assert result == 0 and type(result) is int


def test_hash_df_rows_without_columns_are_refused(spark):
    with pytest.raises(AnalysisException):
        utils.hash_df(spark.range(2).select())


def test_hash_df_unhashable_columns(spark):
    # xxhash64 refuses map columns; a frame without rows still hashes to 0
    empty = spark.createDataFrame([], "k int, m map<string,int>")
    assert utils.hash_df(empty) == 0
    with pytest.raises(AnalysisException):
        utils.hash_df(spark.createDataFrame([(1, {"a": 1})], "k int, m map<string,int>"))


# --- computeNumericHistogram ---------------------------------------------------------


def expected_histogram(values, bins):
    """Counts with the last bucket closed, edges min + i * step, in Python."""
    present = [v for v in values if v is not None]
    lo, hi = min(present), max(present)
    step = (hi - lo) / bins
    edges = [lo + i * step for i in range(bins + 1)]
    counts = [0] * bins
    for v in present:
        counts[bins - 1 if v == hi else int((v - lo) // step)] += 1
    return edges, counts


@pytest.mark.parametrize(
    "ddl, values, bins",
    [
        ("v long", [0, 1, 2, 3, 4], 2),  # 4 equals the maximum: last bucket
        ("v int", [5, None, -3, 7, 7, 1, None, 0, 2, -3], 5),
        ("v double", [0.25 * k for k in range(-8, 17)] + [None], 6),
        ("v double", [1.5, 2.5, 0.5], 1),
        ("v short", [1, 2, 3, 4, 5, 6, 7, 8], 8),
    ],
)
def test_histogram_matches_python(spark, ddl, values, bins):
    df = spark.createDataFrame([(v,) for v in values], ddl)
    edges, counts = utils.computeNumericHistogram(df, "v", bins)
    exp_edges, exp_counts = expected_histogram(values, bins)
    assert counts == exp_counts
    assert all(type(c) is int for c in counts)
    assert edges == exp_edges and all(type(e) is float for e in edges)
    present = [v for v in values if v is not None]
    np_counts, np_edges = np.histogram(present, bins=bins)
    assert counts == np_counts.tolist()
    assert np.allclose(edges, np_edges)


def test_histogram_part_example(spark):
    df = spark.createDataFrame([(v,) for v in range(5)], "v long")
    assert utils.computeNumericHistogram(df, "v", 2) == ([0.0, 2.0, 4.0], [2, 3])
    assert utils.computeNumericHistogram2(df, "v", 4, 0, 2) == ([0.0, 2.0, 4.0], [2, 2])


@pytest.mark.parametrize("values, bins", [([3, 3, None, 3], 3), ([9], 1), ([9], 4)])
def test_histogram_all_values_equal_count_in_last_bucket(spark, ansi, values, bins):
    df = spark.createDataFrame([(v,) for v in values], "v int")
    edges, counts = utils.computeNumericHistogram(df, "v", bins)
    value = float(values[0])
    assert edges == [value] * (bins + 1)
    assert counts == [0] * (bins - 1) + [sum(v is not None for v in values)]


def test_histogram_decimal_column_and_awkward_names(spark, ansi):
    df = spark.createDataFrame(
        [(Decimal("1.50"), 1), (Decimal("2.00"), 2), (Decimal("3.50"), 3), (None, 4)],
        "`a.b` decimal(5,2), `c``d` int",
    )
    edges, counts = utils.computeNumericHistogram(df, "a.b", 2)
    assert edges == [Decimal("1.50"), Decimal("2.50"), Decimal("3.50")]
    assert all(type(e) is Decimal for e in edges)
    assert counts == [2, 1]
    assert utils.computeNumericHistogram(df, "c`d", 3) == ([1.0, 2.0, 3.0, 4.0], [1, 1, 2])


NO_VALUE = "computeNumericHistogram needs at least one non-null value, but column 'v' has none"


@pytest.mark.parametrize(
    "rows, ddl, bins, error, message",
    [
        ([], "v int", 2, TypeError, NO_VALUE),  # no extremes: a TypeError, with what is missing
        ([(None,), (None,)], "v int", 2, TypeError, NO_VALUE),
        ([("a",), ("b",)], "v string", 2, TypeError,
         "computeNumericHistogram needs a numeric column, but 'v' is string"),
        ([(1,), (2,)], "v int", 0, ZeroDivisionError, None),
        ([(1,), (2,)], "v int", -1, IndexError, None),
        ([(1,), (2,)], "w int", 2, AnalysisException, None),
    ],
)
def test_histogram_errors_the_part_lets_through(spark, rows, ddl, bins, error, message):
    df = spark.createDataFrame(rows, ddl)
    with pytest.raises(error) as info:
        utils.computeNumericHistogram(df, "v", bins)
    assert message is None or str(info.value) == message


@pytest.mark.parametrize(
    "rows, ddl, bins, message",
    [
        ([(1.0,), (float("nan"),)], "v double", 2, "the maximum of column 'v' must be a finite number, got nan"),
        ([(1.0,), (float("-inf"),)], "v double", 2, "the minimum of column 'v' must be a finite number, got -inf"),
        ([(-1e308,), (1e308,)], "v double", 1, "the bucket width of column 'v' must be a finite number, got inf"),
        ([(1,), (2,)], "v int", 2.0, "bins must be an integer, got 2.0"),
        ([(1,), (2,)], "v int", "2", "bins must be an integer, got '2'"),
        ([(1,), (2,)], "v int", True, "bins must be an integer, got True"),
    ],
)
def test_histogram_numbers_are_checked_before_sql(spark, rows, ddl, bins, message):
    df = spark.createDataFrame(rows, ddl)
    with pytest.raises(ValueError) as info:
        utils.computeNumericHistogram(df, "v", bins)
    assert str(info.value) == message


def test_histogram_numpy_bins(spark):
    df = spark.createDataFrame([(v,) for v in range(5)], "v long")
    assert utils.computeNumericHistogram(df, "v", np.int64(2)) == ([0.0, 2.0, 4.0], [2, 3])


# --- computeNumericHistogram2 ----------------------------------------------------------


def expected_histogram2(values, lo, hi, bins):
    step = (hi - lo) / bins
    counts = [0] * bins
    for v in values:
        if v is not None and lo <= v < hi:
            counts[int((v - lo) // step)] += 1
    return counts


VALUES2 = [0.25 * k for k in range(-6, 24)] + [None, 4.0, 4.0]


@pytest.mark.parametrize(
    "lo, hi, bins, edge_type",
    [
        (0, 4, 8, float),
        (0.0, 4.0, 8, float),
        (-1.0, 2.5, 7, float),
        (Decimal("0"), Decimal("4"), 8, Decimal),
        (np.float64(0.5), np.float64(4.5), 4, np.float64),
        (np.int64(0), np.int64(4), np.int64(4), np.float64),
        (10, 12, 3, float),  # every value outside
    ],
)
def test_histogram2_matches_python(spark, ansi, lo, hi, bins, edge_type):
    df = spark.createDataFrame([(v,) for v in VALUES2], "v double")
    edges, counts = utils.computeNumericHistogram2(df=df, value_col="v", max_val=hi, min_val=lo, bins=bins)
    step = (hi - lo) / bins
    assert edges == [lo + i * step for i in range(bins + 1)]
    assert all(type(e) is edge_type for e in edges)
    assert counts == expected_histogram2(VALUES2, float(lo), float(hi), int(bins))
    assert all(type(c) is int for c in counts)


def test_histogram2_degenerate_bounds(spark, ansi):
    df = spark.createDataFrame([(1.0,), (2.0,)], "`a.b` double")
    assert utils.computeNumericHistogram2(df, "a.b", 2.0, 2.0, 3) == ([2.0] * 4, [0, 0, 0])
    assert utils.computeNumericHistogram2(df, "a.b", 2.0, 1.0, -1) == ([], [])
    with pytest.raises(ZeroDivisionError):
        utils.computeNumericHistogram2(df, "a.b", 2.0, 1.0, 0)


@pytest.mark.parametrize(
    "max_val, min_val, bins, message",
    [
        (4, "a", 2, "min_val must be a finite number, got 'a'"),
        (None, 0, 2, "max_val must be a finite number, got None"),
        (True, 0, 2, "max_val must be a finite number, got True"),
        (float("nan"), 0, 2, "max_val must be a finite number, got nan"),
        (4, float("-inf"), 2, "min_val must be a finite number, got -inf"),
        (Decimal("Infinity"), Decimal(0), 2, "max_val must be a finite number, got Decimal('Infinity')"),
        (4, Decimal("NaN"), 2, "min_val must be a finite number, got Decimal('NaN')"),
        # NumPy scalars appear by their repr, which differs between NumPy 1 and 2
        (np.float32("inf"), 0, 2, f"max_val must be a finite number, got {np.float32('inf')!r}"),
        (4, np.bool_(False), 2, f"min_val must be a finite number, got {np.bool_(False)!r}"),
        (4, 1 + 0j, 2, "min_val must be a finite number, got (1+0j)"),
        (4, 0, 2.0, "bins must be an integer, got 2.0"),
        (4, 0, "2", "bins must be an integer, got '2'"),
        (4, 0, False, "bins must be an integer, got False"),
        (1e308, -1e308, 1,
         "the bucket width (max_val - min_val) / bins must be a finite number, got inf"),
    ],
)
def test_histogram2_numbers_are_checked_before_sql(spark, max_val, min_val, bins, message):
    df = spark.createDataFrame([(1.0,)], "v double")
    with pytest.raises(ValueError) as info:
        utils.computeNumericHistogram2(df, "v", max_val, min_val, bins)
    assert str(info.value) == message


HISTOGRAMS = {
    "computeNumericHistogram": lambda df, value_col: utils.computeNumericHistogram(df, value_col, 2),
    "computeNumericHistogram2": lambda df, value_col: utils.computeNumericHistogram2(df, value_col, 4, 0, 2),
}


@pytest.mark.parametrize("function", HISTOGRAMS)
@pytest.mark.parametrize("value_col", [0, None, "column", b"v", ["v"]])
def test_histograms_refuse_a_column_name_that_is_not_a_str(spark, jobs, function, value_col):
    df = spark.createDataFrame([(1.0,), (None,)], "v double")
    value_col = F.col("v") if value_col == "column" else value_col
    kind = type(value_col)
    type_name = ("None" if value_col is None else kind.__qualname__ if kind.__module__ == "builtins"
                 else f"{kind.__module__}.{kind.__qualname__}")
    info, count = jobs(lambda: pytest.raises(TypeError, HISTOGRAMS[function], df, value_col))
    assert str(info.value) == f"value_col must be the name of a column (a str), got {type_name}"
    assert count == 0


# (column, what computeNumericHistogram2 returns for it, None where it refuses it too);
# computeNumericHistogram takes numbers only, computeNumericHistogram2 also what width_bucket reads as numbers
TYPED = [
    ("s", "string", ([0.0, 2.0, 4.0], [1, 1])),  # "3.5" and "1.0" read as numbers
    ("n", "void", ([0.0, 2.0, 4.0], [0, 0])),
    ("b", "boolean", None),
    ("d", "date", None),
    ("t", "timestamp", None),
    ("bin", "binary", None),
    ("arr", "array<int>", None),
    ("st", "struct<i:int>", None),
]


@pytest.fixture(scope="module")
def typed(spark):
    return spark.createDataFrame(
        [("3.5", True, datetime.date(2024, 1, 1), datetime.datetime(2024, 1, 1), bytearray(b"1"), [1], (1,)),
         ("1.0", False, datetime.date(2024, 1, 2), datetime.datetime(2024, 1, 2), bytearray(b"2"), [2], (2,))],
        "s string, b boolean, d date, t timestamp, bin binary, arr array<int>, st struct<i: int>",
    ).withColumn("n", F.lit(None))


@pytest.mark.parametrize("column, type_name, counted", TYPED, ids=[t[0] for t in TYPED])
def test_histograms_refuse_a_column_that_is_not_numeric(spark, jobs, typed, column, type_name, counted):
    for function, call in HISTOGRAMS.items():
        if function == "computeNumericHistogram2" and counted is not None:
            assert call(typed, column) == counted  # as before
            continue
        info, count = jobs(lambda: pytest.raises(TypeError, call, typed, column))
        assert str(info.value) == f"{function} needs a numeric column, but {column!r} is {type_name}"
        assert count == 0


# --- guess_cont_cat_col ---------------------------------------------------------------


def per_column_guess(df):
    """The guess as one distinct count per integral column, for frames too big to collect."""
    rows = df.count()
    categorical = []
    for field in df.schema.fields:
        kind = field.dataType.typeName()
        if kind in ("byte", "short", "integer", "long", "decimal"):
            if df.select(quoted(field.name)).distinct().count() / rows < 0.001:
                categorical.append(field.name)
        elif kind not in ("float", "double"):
            categorical.append(field.name)
    return sorted(set(categorical)), sorted(set(df.columns) - set(categorical))


@pytest.mark.parametrize("n", [1, 1000, 1001, 2500])
def test_guess_matches_per_column_distinct_counts(spark, n):
    df = spark.range(n).selectExpr(
        "cast(1 as int) as one",                                   # 1 distinct value
        "cast(id % 2 as long) as two",                             # 2 distinct values
        "cast(null as short) as `n.ull`",                          # null is one distinct value
        "cast(7 as decimal(10,3)) as dec",
        "cast(id % 3 as tinyint) as `b``y`",
        "id",
        "cast(id % 2 as double) as d",                             # floats: always continuous
        "cast(0 as float) as f",
        "cast(id as string) as S",                                 # strings: always categorical
        "id % 2 = 0 as flag",
        "current_date() as day",
    )
    result = utils.guess_cont_cat_col(df)
    assert result == per_column_guess(df)
    assert isinstance(result, tuple) and all(isinstance(part, list) for part in result)
    if n <= 1000:
        assert result[0] == ["S", "day", "flag"]
    else:
        assert set(result[0]) >= {"one", "dec", "n.ull"}


def test_guess_threshold_and_order(spark):
    # 1 distinct value in 1000 rows is exactly 0.001, not below; in 2000 rows (all null) it is
    assert utils.guess_cont_cat_col(spark.range(1000).selectExpr("1 as b", "2 as C", "3 as a")) == (
        [], ["C", "a", "b"])
    assert utils.guess_cont_cat_col(spark.range(2000).selectExpr("cast(null as int) as z", "id")) == (
        ["z"], ["id"])


def test_guess_duplicate_names_and_no_columns(spark):
    dup = spark.createDataFrame([("a", 1.0)], "x string, y double").toDF("x", "x")
    assert utils.guess_cont_cat_col(dup) == (["x"], [])
    assert utils.guess_cont_cat_col(spark.range(3).select()) == ([], [])
    # an integral column whose name is ambiguous is still refused, whatever the row count
    for n in (5, 1500):
        ambiguous = spark.range(n).selectExpr("id", "id as y").toDF("x", "x")
        with pytest.raises(AnalysisException):
            utils.guess_cont_cat_col(ambiguous)


def test_guess_small_frames_still_evaluate_integral_columns(spark):
    # a column that fails only when computed fails the guess, even in a few rows
    key = "spark.sql.ansi.enabled"
    before = spark.conf.get(key)
    spark.conf.set(key, "true")
    try:
        bad = spark.range(5).selectExpr("id", "cast(concat('x', id) as int) as bad")
        with pytest.raises(Exception, match="CAST_INVALID_INPUT"):
            utils.guess_cont_cat_col(bad)
    finally:
        spark.conf.set(key, before)


def test_guess_runs_the_row_count_without_a_column_to_count(spark, jobs):
    strings = spark.range(5).selectExpr("cast(id as string) as s", "cast(id as double) as d")
    _, count_jobs = jobs(strings.count)
    assert count_jobs > 0
    assert jobs(lambda: utils.guess_cont_cat_col(strings)) == ((["s"], ["d"]), count_jobs)
    assert jobs(lambda: utils.guess_cont_cat_col(spark.range(3).select())) == (([], []), count_jobs)
    # so a plan that fails fails the guess
    failing = F.udf(lambda s: 1 // 0, "int")
    with pytest.raises(Exception, match="ZeroDivisionError"):
        utils.guess_cont_cat_col(strings.filter(failing(F.col("s")) > 0))


def test_guess_empty_frames(spark, ansi):
    strings_and_doubles = spark.createDataFrame([], "s string, d double, t timestamp")
    assert utils.guess_cont_cat_col(strings_and_doubles) == (["s", "t"], ["d"])
    with pytest.raises(ZeroDivisionError):
        utils.guess_cont_cat_col(spark.createDataFrame([], "s string, i int"))


def test_guess_on_a_big_frame_counts_what_the_first_rows_cannot_settle(spark, jobs):
    # 1.2 million rows: 1 200 distinct values make the threshold
    df = spark.range(1_200_000).selectExpr(
        "id % 1100 as near",                                            # 1 100 everywhere: categorical
        "case when id < 10000 then id % 1100 else id % 5000 end as late",  # few at first, many later
        "id",
        "cast(id % 3 as int) as three",
        "case when id % 2 = 0 then null else id % 5 end as nulls",
        "case when id < 20000 then 0 else id end as constant_first",    # one value in the first rows
        "cast(id % 1300 as decimal(10, 0)) as dec",                     # 1 300: continuous
        "id % 2 = 0 as flag",
    ).cache()
    df.count()
    try:
        expected = per_column_guess(df)
        result, n = jobs(lambda: utils.guess_cont_cat_col(df))
        assert result == expected
        assert result[0] == ["flag", "near", "nulls", "three"]
        integral = 7
        _, count_jobs = jobs(lambda: df.count())
        _, distinct_jobs = jobs(lambda: df.select("three").distinct().count())
        assert n < count_jobs + integral * distinct_jobs
    finally:
        df.unpersist()


def test_guess_computes_every_column_over_all_rows(spark):
    # the failing value lies beyond the first rows, in a column they show to have many values
    key = "spark.sql.ansi.enabled"
    before = spark.conf.get(key)
    spark.conf.set(key, "true")
    try:
        bad = spark.range(20001).selectExpr(
            "id", "id % 2 as two", "id % 3 as three",
            "case when id = 20000 then cast(concat('x', id) as int) else cast(id as int) end as bad")
        with pytest.raises(Exception, match="CAST_INVALID_INPUT"):
            utils.guess_cont_cat_col(bad)
    finally:
        spark.conf.set(key, before)


@pytest.mark.parametrize("shuffled", [False, True])
def test_guess_over_the_first_rows_matches_per_column_distinct_counts(spark, shuffled):
    # 30 000 rows: 30 distinct values are exactly the threshold, 29 below it
    df = spark.range(30000)
    if shuffled:
        df = df.repartition(4, "id")
    df = df.selectExpr(
        "id % 29 as below", "id % 30 as at",
        "case when id % 29 = 0 then null else id % 29 end as below_null",  # 28 values and null
        "case when id % 30 = 0 then null else id % 30 end as at_null",
        "cast(null as int) as none",
        "cast(id % 30 as decimal(6, 2)) as dec_at", "cast(id % 29 as decimal(6, 2)) as dec_below",
        "case when id < 20000 then 1 else id % 30 end as late_at",         # one value, then 30
        "case when id < 20000 then id % 3 else id % 29 end as late_below",
        "case when id >= 29972 then id else 7 end as tail_below",          # 28 late values and 7
        "case when id >= 29971 then id else 7 end as tail_at",
        "case when id < 10001 then id else 0 end as many_first",
        "case when id % 2 = 0 then bigint(-9223372036854775807) - 1 else 9223372036854775807 end as ends",
        "cast((id % 29) / 10000 as decimal(12, 4)) as fine_below",          # 29 steps of 0.0001
        "cast(case when id < 10001 then 0 else (id % 30) / 10000 end as decimal(12, 4)) as fine_at",
        "cast(id as double) as d",
    ).cache()
    try:
        expected = per_column_guess(df)
        assert expected == (["below", "below_null", "dec_below", "ends", "fine_below", "late_below", "none",
                             "tail_below"],
                            ["at", "at_null", "d", "dec_at", "fine_at", "late_at", "many_first", "tail_at"])
        assert utils.guess_cont_cat_col(df) == expected
        # the same columns as a pair, and one at a time
        assert utils.guess_cont_cat_col(df.select("late_at", "tail_below")) == (["tail_below"], ["late_at"])
        assert utils.guess_cont_cat_col(df.select("late_below")) == (["late_below"], [])
    finally:
        df.unpersist()


@pytest.mark.parametrize("n", [10000, 10001, 30000])
def test_guess_around_the_first_rows_read_to_the_driver(spark, n):
    df = spark.range(n).selectExpr("id", "id % 2 as two", "cast(id % 9 as short) as nine",
                                   "case when id % 4 = 0 then null else id % 7 end as seven",
                                   "cast(id % 29 as decimal(5, 1)) as dec")
    assert utils.guess_cont_cat_col(df) == per_column_guess(df)

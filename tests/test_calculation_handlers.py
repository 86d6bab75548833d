"""spark.calculation_handlers on real Spark data: the histogram comparison against
numpy.histogram, the two-sample Kolmogorov-Smirnov test against SciPy, and the small
helpers. The surface of the module is in test_surface_handlers_metrics.py."""

import datetime
import math
import warnings
from decimal import Decimal

import numpy as np
import pytest
import scipy.stats
from pyspark.errors import AnalysisException
from pyspark.sql import functions as F

import spark.calculation_handlers as handlers

NAN = float("nan")


def frame(spark, values, type_="double", name="x"):
    values = [v.item() if isinstance(v, np.generic) else v for v in values]
    if type_ in ("double", "float"):
        values = [float(v) if type(v) is int else v for v in values]
    return spark.createDataFrame([(v,) for v in values], f"`{name}` {type_}")


@pytest.fixture
def no_aqe(spark):
    """Adaptive execution off: a shuffle stage is then not a job of its own."""
    key = "spark.sql.adaptive.enabled"
    before = spark.conf.get(key)
    spark.conf.set(key, "false")
    yield
    spark.conf.set(key, before)


# --- id_func, scale_range, get_cdf -----------------------------------------------


def test_id_func_returns_its_argument():
    x = object()
    assert handlers.id_func(x) is x


def test_scale_range_changes_the_array_in_place():
    grid = np.array([0.0, 50.0, 100.0])
    out = handlers.scale_range(grid, 2, 4)
    assert out == [2.0, 3.0, 4.0] and type(out) is list
    assert grid.tolist() == [2.0, 3.0, 4.0]
    # the Sturges-style grid, rescaled: the operations in their order
    grid = np.arange(0, 4) / 3 * 100
    assert handlers.scale_range(grid, 1, 4) == [1.0, 1.9999999999999998, 2.9999999999999996, 4.0]


def test_scale_range_of_equal_values_divides_by_zero_in_numpy():
    grid = np.array([5.0, 5.0])
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = handlers.scale_range(grid, 0, 1)
    assert all(math.isnan(v) for v in out)
    assert any(issubclass(w.category, RuntimeWarning) for w in caught)


def test_get_cdf_is_lazy_and_gives_the_distribution_per_value(spark, jobs):
    df = spark.createDataFrame([(3, "a"), (1, "b"), (3, "c"), (None, "d")], "v int, other string")
    cdf, n = jobs(lambda: handlers.get_cdf(df, "share"))
    assert n == 0
    assert cdf.columns == ["v", "share"]
    assert sorted(tuple(r) for r in cdf.collect()) == [(1, 1 / 3), (3, 1.0)]


# --- histogram comparison: categorical -----------------------------------------------


def pairs(result):
    expected, new = result
    return sorted(zip(expected, new))


def test_categorical_shares_per_value(spark):
    e = frame(spark, ["red", "red", "red", "green"], "string", "c")
    n = frame(spark, ["green", "green", "blue", "blue"], "string", "c")
    result = handlers.spark_histogram_handler(e, n, is_categorical=True)
    assert pairs(result) == [(0.0, 0.5), (0.25, 0.5), (0.75, 0.0)]
    assert all(type(v) is float for v in result[0] + result[1])
    # the keys: first the expected frame's values
    assert result[0][-1] == 0.0


@pytest.mark.parametrize(
    "expected, new, type_, result",
    [
        (["red", "red", None], [None], "string", ([1.0], [])),  # nulls are counted nowhere
        ([None], [None], "int", ([], [])),
        ([NAN, 1.0], [NAN], "double", [(0.5, 0.0), (0.5, 1.0)]),  # NaN is one value
        ([Decimal("1.50"), Decimal("2.00")], [Decimal("1.5")], "decimal(5,2)", [(0.5, 0.0), (0.5, 1.0)]),
    ],
    ids=["nulls", "only-nulls", "nan", "decimal"],
)
def test_categorical_edge_cases(spark, expected, new, type_, result):
    got = handlers.spark_histogram_handler(frame(spark, expected, type_), frame(spark, new, type_), is_categorical=True)
    assert (pairs(got) if isinstance(result, list) else got) == result


def test_categorical_ignores_the_numeric_arguments_in_one_job(spark, jobs, no_aqe):
    e = frame(spark, ["a", "b", "b"], "string")
    n = frame(spark, ["b", "c"], "string")
    plain, count = jobs(lambda: handlers.spark_histogram_handler(e, n, is_categorical=True))
    assert count == 1
    odd = handlers.spark_histogram_handler(e, n, number_of_bins="x", bucket_type=3, is_categorical=1,
                                           breakpoints=["x"], other=1)
    assert pairs(odd) == pairs(plain)


# --- histogram comparison: numeric against numpy ------------------------------------


def present(values):
    return np.array([float(v) for v in values if v is not None and not (isinstance(v, float) and math.isnan(v))])


def numpy_shares(values, bins, range_=None):
    x = present(values)
    counts = np.histogram(x, bins=bins, range=range_)[0]
    return list(counts / counts.sum()) if counts.sum() > 0 else []


def numpy_bins(expected, new, number_of_bins):
    both = np.concatenate([present(expected), present(new)])
    rows = len(expected) + len(new)
    bins = number_of_bins or max(10, round(1 + 3.322 * np.log10(rows)))
    lo, hi = both.min(), both.max()
    return numpy_shares(expected, bins, (lo, hi)), numpy_shares(new, bins, (lo, hi))


rng = np.random.default_rng(7)
NUMERIC_CASES = [
    # expected values, new values, type, number_of_bins
    ([1, 2, 3, 4], [2, 3], "int", 3),
    (list(range(11)), list(range(3, 8)), "int", 10),  # values on the inner edges
    (list(rng.normal(size=300)), list(rng.normal(0.3, size=200)), "double", None),
    (list(np.round(rng.normal(size=500), 1)), list(np.round(rng.normal(size=400), 1)), "double", 7),
    ([5.0, 5.0], [5.0], "double", 4),  # constant: numpy's range of width 1
    ([2.0, NAN, 3.0, None], [NAN, 1.0], "double", 2),  # NaN neither breaks nor counts
    ([Decimal("1.25"), Decimal("2.50"), None], [Decimal("2.50")], "decimal(10,2)", 3),
    ([10**12, 3], [7], "bigint", 5),
    ([1.5, 2.5], [None, NAN], "float", 2),
]


@pytest.mark.parametrize("expected, new, type_, number_of_bins", NUMERIC_CASES,
                         ids=["part-example", "integers", "normal-sturges", "rounded", "constant",
                              "nan", "decimal", "bigint", "one-side-empty"])
def test_bins_match_numpy_histogram(spark, expected, new, type_, number_of_bins):
    e, n = frame(spark, expected, type_), frame(spark, new, type_)
    got = handlers.spark_histogram_handler(e, n, number_of_bins=number_of_bins)
    want = numpy_bins(expected, new, number_of_bins)
    assert got == tuple(want)
    for shares in got:
        assert all(type(v) is np.float64 for v in shares)
        assert not shares or math.isclose(sum(shares), 1.0)


@pytest.mark.parametrize(
    "breakpoints",
    [[0, 10, 20, 50], (0.0, 25.0, 50.0), np.array([-5.0, 0.0, 0.0, 12.5, 50.0]), [Decimal("0"), Decimal("50")],
     [np.int64(10), np.float32(30.0)]],
    ids=["uneven", "tuple", "numpy-with-repeats", "decimal", "numpy-scalars"],
)
def test_breakpoints_are_the_buckets(spark, breakpoints):
    expected = [0, 5, 10, 15, 20, 49.5, 50, 60, -1, None]
    new = [10, 10, 30, 50]
    e, n = frame(spark, expected), frame(spark, new)
    got = handlers.spark_histogram_handler(e, n, breakpoints=breakpoints, number_of_bins=99, bucket_type="x")
    edges = np.array([float(b) for b in breakpoints])
    assert got == (numpy_shares(expected, edges), numpy_shares(new, edges))


def test_quantiles_follow_the_percentiles(spark):
    expected = list(rng.exponential(size=400))
    new = list(rng.exponential(1.5, size=300))
    e, n = frame(spark, expected), frame(spark, new)
    got = handlers.spark_histogram_handler(e, n, bucket_type="quantiles", number_of_bins=4)
    fractions = [0.0, 0.25, 0.5, 0.75, 1.0]
    edges = e.union(n).select(F.percentile_approx("x", fractions)).first()[0]
    assert edges[0] == min(expected + new) and edges[-1] == max(expected + new)
    assert got == (numpy_shares(expected, edges), numpy_shares(new, edges))
    assert math.isclose(sum(got[0]), 1.0) and math.isclose(sum(got[1]), 1.0)
    # uneven buckets: the combined data falls about evenly into them
    combined = np.histogram(expected + new, bins=edges)[0]
    assert max(combined) - min(combined) <= 0.05 * len(expected + new)


def test_quantiles_with_derived_number_of_bins(spark):
    e, n = frame(spark, list(range(100))), frame(spark, list(range(50, 100)))
    got = handlers.spark_histogram_handler(e, n, bucket_type="quantiles")
    assert len(got[0]) == len(got[1]) == 10  # 150 rows: Sturges gives 8, raised to 10
    assert math.isclose(sum(got[0]), 1.0) and math.isclose(sum(got[1]), 1.0)


def test_other_bucket_type_uses_the_percent_grid(spark):
    e, n = frame(spark, [1, 50, 100, 150]), frame(spark, [-1, 99.9])
    got = handlers.spark_histogram_handler(e, n, number_of_bins=4, bucket_type="percent")
    assert got == (numpy_shares([1, 50, 100], 4, (0, 100)), numpy_shares([99.9], 4, (0, 100)))


def and_next_doubles(edges):
    """The edges and the doubles next to each, below and above."""
    edges = np.asarray(edges, dtype=float)
    return list(np.concatenate([edges, np.nextafter(edges, -np.inf), np.nextafter(edges, np.inf)]))


def on_the_edges(lo, hi, bins):
    """numpy's equal-width edges over lo..hi and the doubles next to them, inside lo..hi."""
    return [v for v in and_next_doubles(np.histogram_bin_edges([], bins=bins, range=(lo, hi))) if lo <= v <= hi]


# values per number of bins; numpy's edges over their extremes
EQUAL_WIDTHS = {
    "edges-and-next-doubles": lambda bins: on_the_edges(-3.7, 12.9, bins),
    "integers-on-edges": lambda bins: list(range(-1000, 1001, 2)),
    "negative": lambda bins: list(np.random.default_rng(bins).normal(-40.0, 7.0, size=600)),
    "constant": lambda bins: [3.0] * 4,  # numpy's range 2.5 .. 3.5
    "subnormal": lambda bins: on_the_edges(-7e-310, 3e-308, bins),
    "huge": lambda bins: on_the_edges(-6e307, 1.1e308, bins),
    # the edges repeat (a step below the doubles' spacing): numpy 2 refuses them, numpy 1 counts
    "edges-repeat": lambda bins: [1e16, 1e16 + 2, 1e16 + 4, 1e16 + 4],
}


@pytest.mark.parametrize("bins", [10, 1000])
@pytest.mark.parametrize("case", EQUAL_WIDTHS)
def test_equal_widths_are_numpy_s_at_any_number_of_bins(spark, ansi, case, bins):
    expected = EQUAL_WIDTHS[case](bins)
    new = expected[::3] + [max(expected)]
    e, n = frame(spark, expected), frame(spark, new)
    assert sorted(r[0] for r in e.collect()) == sorted(float(v) for v in expected)
    try:
        want = numpy_bins(expected, new, bins)
    except ValueError as error:
        with pytest.raises(ValueError) as info:
            handlers.spark_histogram_handler(e, n, number_of_bins=bins)
        assert str(info.value) == str(error)
        return
    assert handlers.spark_histogram_handler(e, n, number_of_bins=bins) == tuple(want)


@pytest.mark.parametrize("bins", [10, 1000])
def test_uneven_breakpoints_are_numpy_s_at_any_number_of_buckets(spark, ansi, bins):
    edges = -50.0 + np.concatenate([[0.0], np.cumsum(np.random.default_rng(bins).exponential(size=bins))])
    edges[bins // 2] = edges[bins // 2 + 1]  # an empty bucket
    values = and_next_doubles(edges)  # below the first edge and above the last one too
    e, n = frame(spark, values), frame(spark, values[::3])
    got = handlers.spark_histogram_handler(e, n, breakpoints=list(edges))
    assert got == (numpy_shares(values, edges), numpy_shares(values[::3], edges))
    assert len(got[0]) == bins and got[0][bins // 2] == 0.0


def test_quantiles_at_many_buckets(spark):
    r = np.random.default_rng(11)
    expected, new = list(r.exponential(size=3000)), list(r.exponential(1.5, size=2000))
    e, n = frame(spark, expected), frame(spark, new)
    got = handlers.spark_histogram_handler(e, n, bucket_type="quantiles", number_of_bins=1000)
    fractions = (np.arange(0, 1001) / 1000 * 100 / 100).tolist()
    edges = e.union(n).select(F.percentile_approx("x", fractions)).first()[0]
    assert got == (numpy_shares(expected, edges), numpy_shares(new, edges))
    assert len(got[0]) == 1000


@pytest.mark.parametrize("number_of_bins, rows, bins", [(None, 1000, 11), (None, 100, 10), (None, 10000, 14)])
def test_number_of_bins_from_the_row_count(spark, number_of_bins, rows, bins):
    half = rows // 2
    e = spark.range(half).select((F.col("id") * 1.0).alias("x"))
    n = spark.range(rows - half).select(F.when(F.col("id") % 2 == 0, F.col("id") * 1.0).alias("x"))
    got = handlers.spark_histogram_handler(e, n, number_of_bins=number_of_bins)
    assert len(got[0]) == len(got[1]) == bins


@pytest.mark.parametrize("bucket_type", ["bins", "quantiles", "grid"])
def test_no_value_to_count(spark, bucket_type):
    empty = frame(spark, [], "double")
    nulls = frame(spark, [None, NAN], "double")
    assert handlers.spark_histogram_handler(empty, empty, bucket_type=bucket_type) == ([], [])
    assert handlers.spark_histogram_handler(nulls, nulls, number_of_bins=3, bucket_type=bucket_type) == ([], [])


def test_columns_beyond_the_first_are_not_read(spark):
    e = spark.createDataFrame([(1.0, "a", 3), (2.0, "b", 4)], "`a.b` double, s string, i int")
    n = spark.createDataFrame([("z", 2.0)], "s string, `a.b` double")
    assert handlers.spark_histogram_handler(e, n, number_of_bins=2) == ([0.5, 0.5], [0.0, 1.0])


@pytest.mark.parametrize(
    "kwargs, jobs_expected",
    [({"number_of_bins": 15}, 2), ({}, 2), ({"breakpoints": [0, 1, 2]}, 1), ({"bucket_type": "quantiles", "number_of_bins": 4}, 2)],
    ids=["bins", "bins-derived", "breakpoints", "quantiles"],
)
def test_numeric_jobs(spark, jobs, no_aqe, kwargs, jobs_expected):
    e, n = frame(spark, [0.5, 1.5, 2.0]), frame(spark, [1.0])
    _, count = jobs(lambda: handlers.spark_histogram_handler(e, n, **kwargs))
    assert count == jobs_expected


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"breakpoints": [0, "1"]}, "breakpoints must be finite real numbers, got '1'"),
        ({"breakpoints": [0, None]}, "breakpoints must be finite real numbers, got None"),
        ({"breakpoints": [0, NAN]}, "breakpoints must be finite real numbers, got nan"),
        ({"breakpoints": [0, float("inf")]}, "breakpoints must be finite real numbers, got inf"),
        ({"breakpoints": [Decimal("NaN")]}, "breakpoints must be finite real numbers, got Decimal('NaN')"),
        ({"breakpoints": [True, 2]}, "breakpoints must be finite real numbers, got True"),
        ({"breakpoints": [0, 10**400]}, "breakpoints must be finite real numbers, got " + str(10**400)),
        ({"breakpoints": "0,1"}, "breakpoints must be finite real numbers, got '0'"),
        ({"breakpoints": 5}, "breakpoints must be a sequence of finite real numbers, got 5"),
        ({"breakpoints": [3, 1]}, "breakpoints must increase monotonically, got [3, 1]"),
        ({"breakpoints": []}, "breakpoints must hold at least two values, got 0"),
        ({"breakpoints": np.array([1.0])}, "breakpoints must hold at least two values, got 1"),
        ({"number_of_bins": 2.0}, "number_of_bins must be a positive integer, got 2.0"),
        ({"number_of_bins": "3"}, "number_of_bins must be a positive integer, got '3'"),
        ({"number_of_bins": True}, "number_of_bins must be a positive integer, got True"),
        ({"number_of_bins": 0}, "number_of_bins must be a positive integer, got 0"),
        ({"number_of_bins": -2, "bucket_type": "quantiles"}, "number_of_bins must be a positive integer, got -2"),
    ],
)
def test_refusals_before_any_job(spark, jobs, kwargs, message):
    e, n = frame(spark, [1.0, 2.0]), frame(spark, [1.0])

    def call():
        with pytest.raises(ValueError) as info:
            handlers.spark_histogram_handler(e, n, **kwargs)
        return info

    info, count = jobs(call)
    assert str(info.value) == message
    assert count == 0


def test_a_numpy_integer_number_of_bins_is_taken(spark):
    e, n = frame(spark, [1.0, 2.0]), frame(spark, [1.0])
    assert handlers.spark_histogram_handler(e, n, number_of_bins=np.int32(2)) == ([0.5, 0.5], [1.0, 0.0])


def test_numeric_comparison_of_a_text_column_is_refused_before_any_job(spark, jobs):
    e, n = frame(spark, ["1", "2"], "string"), frame(spark, ["1"], "string")

    def call():
        with pytest.raises(ValueError) as info:
            handlers.spark_histogram_handler(e, n)
        return info

    info, count = jobs(call)
    assert str(info.value) == ("the numeric histogram comparison needs a numeric column, but 'x' is string; "
                               "pass is_categorical=True to compare its values")
    assert count == 0


def test_a_new_frame_without_the_column_is_spark_s_error(spark):
    e, n = frame(spark, [1.0]), frame(spark, [1.0], name="y")
    for categorical in (True, False):
        with pytest.raises(AnalysisException):
            handlers.spark_histogram_handler(e, n, is_categorical=categorical, number_of_bins=2)


# --- Kolmogorov-Smirnov --------------------------------------------------------------


def ks(spark, x, y, type_="double", name="x", parts=(None, None)):
    a, b = frame(spark, x, type_, name), frame(spark, y, type_, name)
    if parts[0]:
        a = a.repartition(parts[0])
    if parts[1]:
        b = b.repartition(parts[1])
    return handlers.spark_ks_2samp(a, b)


def p_value(n1, n2, d):
    en = np.sqrt(n1 * n2 / float(n1 + n2))
    return handlers.sp.stats.kstwobign.sf((en + 0.12 + 0.11 / en) * d)


# SciPy 1.18 evaluates each empirical distribution as count * (1 / n); older releases
# divide, and give samples of at most 10 000 values the statistic of their exact method
# (a multiple of 1 / lcm(n1, n2)); the package follows the installed one, to the bit.
def same_statistic(got, expected):
    return got == expected


def scipy_statistic(x, y):
    return scipy.stats.ks_2samp(present(x), present(y)).statistic


def draw(seed):
    """Two samples of random sizes: distinct, rounded (ties) or shifted, with nulls and NaN."""
    r = np.random.default_rng(seed)
    n1, n2 = (int(v) for v in r.integers(1, 4000, size=2))
    kind = seed % 4
    x, y = r.normal(size=n1), r.normal(0.05 * (seed % 3), size=n2)
    if kind == 1:
        x, y = np.round(x, 1), np.round(y, 1)
    elif kind == 2:
        x, y = np.round(x * 3), np.round(y * 3)  # few distinct values
    x, y = [float(v) for v in x], [float(v) for v in y]
    if kind == 3:
        x[::7] = [None] * len(x[::7])
        y[::5] = [NAN] * len(y[::5])
    return x, y, (int(r.integers(1, 6)), int(r.integers(1, 6)))


@pytest.mark.parametrize("seed", range(16))
def test_ks_matches_scipy(spark, seed):
    x, y, parts = draw(seed)
    d, p = ks(spark, x, y, parts=parts)
    assert same_statistic(d, scipy_statistic(x, y))
    assert type(d) is float
    n1, n2 = len(present(x)), len(present(y))
    assert p == p_value(n1, n2, d)


def test_ks_on_larger_samples_with_many_buckets(spark):
    r = np.random.default_rng(3)
    x = r.normal(size=60000)
    for y in (r.normal(size=45000), r.normal(0.02, size=45000), np.round(r.normal(size=45000), 2)):
        rows = [(float(v), 1) for v in x] + [(float(v), 2) for v in y]
        df = spark.createDataFrame(rows, "x double, s int").repartition(4)
        d, p = handlers.spark_ks_2samp(df.filter("s = 1"), df.filter("s = 2"))
        assert same_statistic(d, scipy.stats.ks_2samp(x, y).statistic)
        assert p == p_value(len(x), len(y), d)


def test_ks_does_not_depend_on_order_partitioning_or_which_sample_is_first(spark):
    x, y, _ = draw(1)
    first = ks(spark, x, y)
    assert ks(spark, x[::-1], y[::-1], parts=(3, 2)) == first
    d, p = ks(spark, y, x, parts=(4, 1))
    assert d == first[0] and p == first[1]


@pytest.mark.parametrize(
    "x, y, d",
    [
        ([2.0], [1.0], 1.0),  # separated samples
        ([1.0, 3.0], [2.0], 0.5),
        ([1.0, 1.0, None], [1.0], 0.0),
        ([1.0, 2.0], [1.0, 2.0], 0.0),
        ([1.0, 2.0], [1.0], 0.5),
        ([float("-inf"), 0.0, float("inf")], [0.0, 0.0], 1 / 3),
    ],
)
def test_ks_small_cases(spark, x, y, d):
    got = ks(spark, x, y)
    assert same_statistic(got[0], scipy_statistic(x, y)) and got[0] == pytest.approx(d)
    assert got[1] == p_value(len(present(x)), len(present(y)), d)


def test_ks_p_value_of_the_two_value_case(spark):
    d, p = ks(spark, [1.0, 2.0], [1.0])
    assert d == 0.5 and p == pytest.approx(0.93653, abs=1e-5)


@pytest.mark.parametrize("x, y", [([None, NAN], [1.0]), ([1.0], []), ([], []), ([None], [None])])
def test_ks_without_values_in_a_sample(spark, x, y):
    d, p = ks(spark, x, y)
    assert d is None and math.isnan(p)


@pytest.mark.parametrize(
    "type_, x, y",
    [
        ("int", [3, 1, 4, 1, 5, 9, 2, 6], [2, 7, 1, 8, 2, 8]),
        ("bigint", [2**62, -(2**62), 5], [5, 6]),
        ("decimal(20,3)", [Decimal("1.001"), Decimal("1.002"), Decimal("3.5")], [Decimal("1.002"), Decimal("3.5")]),
        ("float", [0.5, 0.25, 1.5], [0.25, 2.0]),
    ],
)
def test_ks_on_other_numeric_types(spark, type_, x, y):
    d, _ = ks(spark, x, y, type_)
    assert same_statistic(d, scipy.stats.ks_2samp([float(v) for v in x], [float(v) for v in y]).statistic)


def textbook_statistic(x, y):
    """SciPy's statistic over any ordered values: it depends only on their order, so each
    value stands as its rank among all of them."""
    rank = {v: i for i, v in enumerate(sorted(set(x) | set(y)))}
    return scipy.stats.ks_2samp([rank[v] for v in x], [rank[v] for v in y]).statistic


@pytest.mark.parametrize(
    "type_, x, y",
    [
        ("string", ["b", "a", "c", "b"], ["b", "d", "aa"]),
        ("date", [datetime.date(2020, 1, d) for d in (1, 3, 5, 5)], [datetime.date(2020, 1, d) for d in (2, 5)]),
        ("boolean", [True, False, False], [True]),
    ],
)
def test_ks_on_ordered_values_of_other_types(spark, type_, x, y):
    assert ks(spark, x, y, type_)[0] == textbook_statistic(x, y)


def test_ks_shares_are_evaluated_as_the_installed_scipy_does(spark):
    # 3/10 is 0.3 by division and 0.30000000000000004 as 3 * (1 / 10)
    x, y = [2.0] * 3, [0.0] * 3 + [2.0] * 7
    assert ks(spark, x, y)[0] == scipy_statistic(x, y)


@pytest.mark.parametrize("name", ["cdf_1", "cdf_2", "filled_cdf_1", "value", "in_first", "bucket", "range", "d"])
def test_ks_sample_columns_may_bear_any_name(spark, name):
    assert same_statistic(ks(spark, [1.0, 2.0, 3.0], [2.5, 9.0], name=name)[0], scipy_statistic([1.0, 2.0, 3.0], [2.5, 9.0]))


def test_ks_reads_the_second_frame_by_the_first_frame_s_column_name(spark):
    a = spark.createDataFrame([(1.0, 9.0), (2.0, 9.0)], "x double, y double")
    b = spark.createDataFrame([(0.0, 5.0)], "y double, x double")
    assert handlers.spark_ks_2samp(a, b)[0] == 1.0
    with pytest.raises(AnalysisException):
        handlers.spark_ks_2samp(a, frame(spark, [1.0], name="z"))


@pytest.mark.parametrize(
    "call, name",
    [
        (lambda e, x: handlers.spark_ks_2samp(e, x), "df1"),
        (lambda e, x: handlers.get_cdf(e, "cdf"), "df"),
        (lambda e, x: handlers.spark_histogram_handler(e, x), "expected_dist"),
        (lambda e, x: handlers.spark_histogram_handler(e, x, is_categorical=True), "expected_dist"),
    ],
    ids=["ks", "cdf", "histogram", "histogram-categorical"],
)
def test_a_frame_without_columns_has_no_first_column(spark, jobs, call, name):
    empty, x = spark.range(2).select(), frame(spark, [1.0])
    info, count = jobs(lambda: pytest.raises(IndexError, call, empty, x))
    assert str(info.value) == f"{name} has no columns: the first column of each frame is the one compared"
    assert count == 0


class NoStats:
    pass


class FailingStats:
    class stats:
        class kstwobign:
            @staticmethod
            def sf(x):
                raise FloatingPointError("boom")


@pytest.mark.parametrize("sp, error", [(NoStats(), AttributeError), (FailingStats(), FloatingPointError)])
def test_ks_p_value_errors_propagate(spark, monkeypatch, sp, error):
    monkeypatch.setattr(handlers, "sp", sp)
    with pytest.raises(error):
        ks(spark, [1.0, 2.0], [1.5])


@pytest.mark.parametrize(
    "expr1, expr2",
    [
        ("randn(21)", "randn(22) * 1.01"),  # more rows than the extremes alone cut: ranges from a sample
        ("exp(randn(23) * 4)", "exp(randn(24) * 4) + 0.001"),  # heavy tail
    ],
)
def test_ks_on_millions_of_rows(spark, expr1, expr2):
    a = spark.range(1_200_000).select(F.expr(expr1).alias("x"))
    b = spark.range(900_000).select(F.expr(expr2).alias("x"))
    d, p = handlers.spark_ks_2samp(a, b)
    x, y = a.toPandas()["x"].to_numpy(), b.toPandas()["x"].to_numpy()
    assert same_statistic(d, scipy.stats.ks_2samp(x, y).statistic)
    assert p == p_value(len(x), len(y), d)


# Frames over spark.range, large enough for each way to the statistic: all rows in the
# first look (few rows), counts per value or the rows themselves on the driver (more rows
# than the first look takes from a partition, fewer than the driver's share), or the
# distributed plan (more values than that).
NOISY = ("case when id % 101 = 0 then null when id % 103 = 0 then double('NaN') "
         "when id % 107 = 0 then double('inf') when id % 109 = 0 then double('-inf') "
         "when id % 113 = 0 then cast('-0.0' as double) when id % 127 = 0 then 0.0 else {} end")


def ranged(spark, rows, parts, expr, seed):
    return spark.range(0, rows, 1, parts).select(F.expr(expr.format(s=seed)).alias("x"))


def scipy_on(a, b, to_numbers=None):
    """SciPy's statistic on what toPandas() gives of the non-null, non-NaN values, and the sizes."""
    x, y = (df.na.drop().toPandas()["x"] for df in (a, b))
    if to_numbers:
        x, y = to_numbers(x), to_numbers(y)
    x, y = np.asarray(x), np.asarray(y)
    if x.dtype == np.float32:  # as the package reads floats: doubles
        x, y = x.astype(np.float64), y.astype(np.float64)
    return scipy.stats.ks_2samp(x, y).statistic, len(x), len(y)


def ordinals(dates):
    return np.array([d.toordinal() for d in dates], dtype=np.int64)


BELOW_THE_CAP = [
    ("first look", 3000, 2, 2500, 3, NOISY.format("randn({s})"), "randn({s}) * 1.1"),
    ("first look, ties", 3000, 1, 2500, 1, NOISY.format("round(randn({s}), 1)"), "round(randn({s}), 1)"),
    ("counts per value", 700_000, 1, 300_000, 3, NOISY.format("round(randn({s}) * 20)"), "round(randn({s}) * 20 + 0.5)"),
    ("rows", 700_000, 1, 300_000, 3, NOISY.format("randn({s})"), "randn({s}) * 1.01"),
    ("rows in descending order", 600_000, 2, 500_000, 1, "-id * 0.5d", "100000 - id * 0.25d"),
    # a small frame with one partition larger than the first look takes of each
    ("rows, one large partition", 400_000, 1, 20_000, 3, NOISY.format("randn({s})"), "randn({s}) + 0.01"),
    ("counts per value, one large partition", 400_000, 1, 20_000, 3, "round(randn({s}), 2)", "round(randn({s}), 2)"),
    # longs that doubles cannot tell apart
    ("counts per value, longs above 2**53", 700_000, 1, 300_000, 2,
     "4611686018427387904 + id % 977 * 3", "4611686018427387904 + id % 1013 * 2"),
    ("rows, longs above 2**53", 700_000, 1, 300_000, 2, "9007199254740993 + id * 2", "9007199254740993 + id * 3"),
    ("counts per value, ints", 700_000, 1, 300_000, 2, "cast(id % 1000 as int)", "cast(id * 7 % 1003 as int)"),
    ("counts per value, floats", 700_000, 1, 300_000, 2, "cast(round(randn({s}), 2) as float)",
     "cast(round(randn({s}), 2) + 0.01 as float)"),
]


@pytest.mark.parametrize("case", BELOW_THE_CAP, ids=[c[0] for c in BELOW_THE_CAP])
def test_ks_below_the_driver_cap_is_scipy_s_in_three_jobs_at_most(spark, jobs, case):
    _, n1, parts1, n2, parts2, expr1, expr2 = case
    a, b = ranged(spark, n1, parts1, expr1, 1), ranged(spark, n2, parts2, expr2, 2)
    (d, p), count = jobs(lambda: handlers.spark_ks_2samp(a, b))
    expected, m1, m2 = scipy_on(a, b)
    assert same_statistic(d, expected) and type(d) is float
    assert p == p_value(m1, m2, d)
    assert count <= 3


OTHER_TYPES = [
    ("decimals", "cast(round(randn({s}), 2) as decimal(10, 2))", "cast(round(randn({s}) * 1.1, 2) as decimal(10, 2))",
     lambda v: v.astype(float)),
    ("dates", "date_add('2020-01-01', cast(id % 400 as int))", "date_add('2020-02-01', cast(id * 3 % 500 as int))",
     ordinals),
    ("timestamps", "timestamp_micros(id * 7919)", "timestamp_micros(id * 10007 + 3)", None),
]


@pytest.mark.parametrize("case", OTHER_TYPES, ids=[c[0] for c in OTHER_TYPES])
def test_ks_below_the_driver_cap_on_other_types(spark, jobs, ansi, case):
    _, expr1, expr2, to_numbers = case
    a, b = ranged(spark, 700_000, 1, expr1, 3), ranged(spark, 300_000, 2, expr2, 4)
    (d, p), count = jobs(lambda: handlers.spark_ks_2samp(a, b))
    if to_numbers is None:  # timestamps: their microseconds
        a, b = (df.select(F.expr("unix_micros(x)").alias("x")) for df in (a, b))
    expected, m1, m2 = scipy_on(a, b, to_numbers)
    assert same_statistic(d, expected)
    assert p == p_value(m1, m2, d)
    assert count <= 3


@pytest.mark.parametrize(
    "n1, expr1, n2, expr2",
    [
        # values repeat, yet more of them than the driver takes: grouped before the buckets
        (3_000_000, "id % 1500000 * 0.5d", 600_000, "id % 1400000 * 0.5d + 0.25"),
        # the first rows repeat, the rest do not: more values than the driver takes
        (3_300_000, "case when id < 1048576 then id % 10 else id end", 200_000, "id * 9.5d"),
        # values in ascending order: the first rows cut poor buckets, bounds are sampled then
        (2_500_000, "id * 0.5d", 300_000, "id * 3.7d + 0.1"),
    ],
)
def test_ks_above_the_driver_cap(spark, n1, expr1, n2, expr2):
    a, b = ranged(spark, n1, 2, expr1, 5), ranged(spark, n2, 2, expr2, 6)
    d, p = handlers.spark_ks_2samp(a, b)
    expected, m1, m2 = scipy_on(a, b)
    assert same_statistic(d, expected)
    assert p == p_value(m1, m2, d)


def test_ks_on_many_strings(spark):
    r = np.random.default_rng(9)
    x = [f"v{v}" for v in r.integers(0, 5000, size=3000)]
    y = [f"v{v}" for v in r.integers(100, 6000, size=2500)]
    assert ks(spark, x, y, "string")[0] == textbook_statistic(x, y)


def test_ks_on_plans_of_any_estimated_size(spark):
    # Spark multiplies the estimates of joined frames made from lists: past the largest double.
    r = np.random.default_rng(4)
    x, y = [float(v) for v in r.normal(size=300)], [float(v) for v in r.normal(0.2, size=200)]
    keyed = [spark.createDataFrame([(k,) for k in range(300)], f"k{i} long") for i in range(20)]

    def joined(values):
        df = spark.createDataFrame(list(enumerate(values)), "k0 long, x double")
        for i, other in enumerate(keyed[1:], 1):
            df = df.join(other, df.k0 == other[f"k{i}"])
        return df.select("x")

    a, b = joined(x), joined(y)
    size = a._jdf.queryExecution().optimizedPlan().stats().sizeInBytes()
    assert int(str(size.toString()) if not isinstance(size, int) else size) > 2**1024  # no double holds it
    d, p = handlers.spark_ks_2samp(a, b)
    assert same_statistic(d, scipy_statistic(x, y))
    assert p == p_value(len(x), len(y), d)


def test_results_do_not_depend_on_ansi_mode(spark, ansi):
    x = [Decimal("1.50"), Decimal("2.25"), None, Decimal("2.25"), Decimal("-3.00")]
    y = [Decimal("2.25"), Decimal("9.99")]
    e, n = frame(spark, x, "decimal(6,2)"), frame(spark, y, "decimal(6,2)")
    assert handlers.spark_histogram_handler(e, n, number_of_bins=3) == numpy_bins(x, y, 3)
    assert handlers.spark_histogram_handler(e, n, breakpoints=[-3, 0, 10]) == (
        numpy_shares(x, [-3, 0, 10]), numpy_shares(y, [-3, 0, 10]))
    assert handlers.spark_histogram_handler(e, n, bucket_type="quantiles", number_of_bins=2)[1] != []
    assert pairs(handlers.spark_histogram_handler(e, n, is_categorical=True)) == [
        (0.0, 0.5), (0.25, 0.0), (0.25, 0.0), (0.5, 0.5)]
    d, p = handlers.spark_ks_2samp(e, n)
    assert same_statistic(d, scipy_statistic([float(v) for v in x if v is not None], [float(v) for v in y]))
    big = spark.range(300_000).select((F.col("id") * 7 % 1000).alias("x"))
    other = spark.range(200_000).select((F.col("id") * 3 % 1100).alias("x"))
    d, _ = handlers.spark_ks_2samp(big, other)
    assert same_statistic(d, scipy.stats.ks_2samp(big.toPandas()["x"], other.toPandas()["x"]).statistic)

// spark/calculation_handlers: histogram comparison and the Kolmogorov-Smirnov test.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "body.hpp"
#include "modules.hpp"
#include "ops.hpp"

namespace spark {
namespace {

py::object sql_functions() { return py::module_::import("pyspark.sql.functions"); }

// The name of the frame's first column, the one the drift tests compare; `what` names
// the frame in the error for a frame without columns.
py::object first_column_name(py::handle df, const char* what) {
    py::object schema = df.attr("schema");
    if (py::len(schema) == 0)
        raise_error(PyExc_IndexError, "{} has no columns: the first column of each frame is the one compared",
                    py::str(what));
    return item(schema, 0).attr("name");
}

// --- id_func, scale_range ----------------------------------------------------------

py::object id_func(const Params<"x">& a) { return a.own("x"); }

py::object scale_range(const Params<"input", "min", "max">& a) {
    py::object np = a.global("np");
    py::object input = a.own("input");
    py::handle min = a["min"], max = a["max"];
    input = in_place_plus(input, negative(np.attr("min")(input)));
    py::object span = minus(max, min);
    input = in_place_times(input, divided(span, np.attr("max")(input)));
    input = in_place_plus(input, min);
    return list_of(input);
}

// --- histogram comparison --------------------------------------------------------------

// The compared column of both frames as rows (tag, value): tag 0 for the expected
// frame, 1 for the new one. The column is read by name from both.
py::object tagged_values(py::handle expected, py::handle actual, py::handle column_name) {
    py::object F = sql_functions();
    py::object column = F.attr("col")(quoted(column_name));
    auto part = [&](py::handle df, int tag) {
        return df.attr("select")(F.attr("lit")(tag).attr("alias")("tag"), column.attr("alias")("value"));
    };
    return part(expected, 0).attr("union")(part(actual, 1));
}

// One share per distinct non-null value, in the order of the combined counter.
py::object categorical_comparison(const Args& a, py::handle expected, py::handle actual, py::handle column_name) {
    py::object F = sql_functions();
    py::object rows = tagged_values(expected, actual, column_name)
                          .attr("where")(F.attr("col")("value").attr("isNotNull")())
                          .attr("groupBy")("tag", "value")
                          .attr("count")()
                          .attr("collect")();
    // NaN is one category: every NaN that comes back is keyed by the first one.
    py::object nan_key = py::none();
    py::dict counts[2];
    for (int tag : {0, 1}) {
        for (py::handle row : rows) {
            if (compare(item(row, 0), py::int_(tag), Py_NE)) continue;
            py::object value = item(row, 1);
            if (PyFloat_Check(value.ptr()) && compare(value, value, Py_NE)) {
                if (nan_key.is_none()) nan_key = value;
                value = nan_key;
            }
            counts[tag][value] = item(row, 2);
        }
    }
    py::object Counter = a.global("Counter"), sum = a.global("sum");
    py::object expected_values_counter = Counter(counts[0]);
    py::object actual_values_counter = Counter(counts[1]);
    py::object expect_num_samples = sum(expected_values_counter.attr("values")());
    py::object new_num_samples = sum(actual_values_counter.attr("values")());
    py::object combined_counter = plus(expected_values_counter, actual_values_counter);
    auto shares = [&](py::handle counter, py::handle total) {
        py::list out;
        if (compare(total, py::int_(0), Py_GT))
            for (py::handle key : combined_counter) out.append(divided(py::object(counter[key]), total));
        return out;
    };
    return py::make_tuple(shares(expected_values_counter, expect_num_samples),
                          shares(actual_values_counter, new_num_samples));
}

// Breakpoints as floats: finite real numbers (Decimal included), in increasing order.
py::list checked_breakpoints(py::handle breakpoints) {
    py::object real = py::module_::import("numbers").attr("Real");
    py::object decimal = py::module_::import("decimal").attr("Decimal");
    py::object math = py::module_::import("math");
    PyObject* it = PyObject_GetIter(breakpoints.ptr());
    if (!it) {
        PyErr_Clear();
        raise_value_error("breakpoints must be a sequence of finite real numbers, got {!r}", breakpoints);
    }
    py::list edges;
    for (py::handle b : py::reinterpret_steal<py::iterator>(it)) {
        bool number = !PyBool_Check(b.ptr()) && (is_instance(b, real) || is_instance(b, decimal));
        bool finite = number && (is_instance(b, decimal) ? truth(b.attr("is_finite")()) : true);
        py::object value;
        if (finite) {
            PyObject* f = PyNumber_Float(b.ptr());
            if (!f) {
                if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw_python_error();
                PyErr_Clear();
                finite = false;
            } else {
                value = py::reinterpret_steal<py::object>(f);
                finite = truth(math.attr("isfinite")(value));
            }
        }
        if (!finite) raise_value_error("breakpoints must be finite real numbers, got {!r}", b);
        if (py::len(edges) > 0 && compare(value, item(edges, -1), Py_LT))
            raise_value_error("breakpoints must increase monotonically, got {!r}", breakpoints);
        edges.append(value);
    }
    return edges;
}

void check_number_of_bins(const Args& a, py::handle number_of_bins) {
    py::object np = a.global("np");
    bool integer = !PyBool_Check(number_of_bins.ptr()) &&
                   (PyLong_Check(number_of_bins.ptr()) || is_instance(number_of_bins, np.attr("integer")));
    if (!integer || compare(number_of_bins, py::int_(1), Py_LT))
        raise_value_error("number_of_bins must be a positive integer, got {!r}", number_of_bins);
}

// How many of the ascending `bounds` are <= value: a binary search written as a tree of
// `when`s of depth log2(len(bounds)), evaluated per row. `bounds[lo:hi]` are searched.
py::object rank_among(const py::object& F, const py::object& value, const py::list& bounds, Py_ssize_t lo,
                      Py_ssize_t hi) {
    Recursion level;
    if (lo == hi) return F.attr("lit")(lo);
    Py_ssize_t mid = (lo + hi + 1) / 2;
    py::object at_least = compared(value, F.attr("lit")(item(bounds, mid - 1)), Py_GE);
    return F.attr("when")(at_least, rank_among(F, value, bounds, mid, hi))
        .attr("otherwise")(rank_among(F, value, bounds, lo, mid - 1));
}

py::object rank_among(const py::object& F, const py::object& value, const py::list& bounds) {
    return rank_among(F, value, bounds, 0, py::len(bounds));
}

// An array<double> literal of the floats `values` in one call, whatever their number: JSON
// text (each double as repr writes it, so exactly) that Spark parses once, when it plans.
py::object doubles_literal(const py::object& F, py::handle values) {
    py::object text = py::module_::import("json").attr("dumps")(values);
    return F.attr("from_json")(F.attr("lit")(text), "array<double>");
}

// Counts per bucket of both frames in one job, as numpy.histogram counts: bucket i holds
// edges[i] <= v < edges[i+1], the last one edges[-2] <= v <= edges[-1]. A value's bucket
// is one expression whatever the number of buckets, over the edges as one array literal
// (`edges`, the driver's very doubles). Equal widths (numpy's own edges, finite, over a
// range above zero) take numpy's arithmetic: the index (v - first) / (last - first) * n
// truncated, the last edge in the last bucket, then one step down or up where v lies on
// the other side of an edge. Other edges: a binary search, the number of inner edges at
// or below v.
std::pair<py::list, py::list> bucket_counts(py::handle tagged, const py::list& edges, bool equal_widths) {
    Py_ssize_t buckets = py::len(edges) - 1;
    py::list counts[2];
    for (py::list& c : counts)
        for (Py_ssize_t i = 0; i < buckets; ++i) c.append(py::int_(0));
    if (buckets < 1) return {counts[0], counts[1]};
    std::vector<double> bounds;
    for (py::handle e : edges) bounds.push_back(e.cast<double>());
    bool arithmetic = equal_widths && bounds.front() < bounds.back() &&
                      std::all_of(bounds.begin(), bounds.end(), [](double e) { return std::isfinite(e); });

    // SQL text over the columns `value` and `edges`: {0} is the number of buckets, {1} the last one
    auto sql = [&](const char* text, py::handle steps = py::str()) {
        return py::str(text).format(buckets, buckets - 1, steps);
    };
    py::object F = sql_functions();
    py::object inside = tagged.attr("select")("tag", "value", doubles_literal(F, edges).attr("alias")("edges"))
                            .attr("where")(sql("value >= edges[0] and value <= edges[{0}]"));
    py::object bucketed;
    if (arithmetic) {
        py::str index = sql("least(cast((value - edges[0]) / (edges[{0}] - edges[0]) * {0} as bigint), {1}) as i");
        py::str bucket = sql("if(value < edges[i], i - 1, if(i < {1} and value >= edges[i + 1], i + 1, i)) as bucket");
        bucketed = inside.attr("selectExpr")("tag", "value", "edges", index).attr("selectExpr")("tag", bucket);
    } else {
        py::list steps;  // powers of two, from the largest below the number of buckets down to 1
        for (auto s = std::bit_floor(static_cast<std::size_t>(buckets - 1)); s >= 1; s /= 2)
            steps.append(py::str(std::to_string(s)));
        py::str search = py::len(steps) == 0
                             ? sql("0 as bucket")
                             : sql("aggregate(array({2}), 0, (i, s) -> "
                                   "if(i + s <= {1}, if(edges[i + s] <= value, i + s, i), i)) as bucket",
                                   py::str(", ").attr("join")(steps));
        bucketed = inside.attr("selectExpr")("tag", search);
    }
    py::object rows = bucketed.attr("groupBy")("tag", "bucket").attr("count")().attr("collect")();
    for (py::handle row : rows) {
        py::list& c = counts[item(row, 0).cast<int>()];
        Py_ssize_t i = item(row, 1).cast<Py_ssize_t>();
        c[i] = item(row, 2);
    }
    return {counts[0], counts[1]};
}

py::object empty_result() { return py::make_tuple(py::list(), py::list()); }

py::object as_floats(py::handle values) {
    py::list out;
    for (py::handle v : values) out.append(py::float_(py::reinterpret_borrow<py::object>(v)));
    return out;
}

using HistogramParams =
    Params<"expected_dist", "new_dist", "number_of_bins", "bucket_type", "is_categorical", "breakpoints", "kwargs">;

py::object numeric_comparison(const HistogramParams& a, py::handle expected, py::handle actual,
                              py::handle column_name) {
    py::object np = a.global("np");
    py::handle number_of_bins = a["number_of_bins"], bucket_type = a["bucket_type"], breakpoints = a["breakpoints"];
    py::object F = sql_functions();

    py::list edges;
    bool equal_widths = false;
    if (!breakpoints.is_none()) {
        edges = checked_breakpoints(breakpoints);
        if (py::len(edges) < 2)
            raise_value_error("breakpoints must hold at least two values, got {}", py::len(edges));
    } else if (!number_of_bins.is_none()) {
        check_number_of_bins(a, number_of_bins);
    }

    py::object tagged = tagged_values(expected, actual, column_name);
    py::object type = tagged.attr("schema")["value"].attr("dataType");
    if (!is_instance(type, py::module_::import("pyspark.sql.types").attr("NumericType")))
        raise_value_error("the numeric histogram comparison needs a numeric column, but {!r} is {}; pass "
                          "is_categorical=True to compare its values",
                          column_name, type.attr("simpleString")());
    tagged = tagged.attr("select")("tag", F.attr("col")("value").attr("cast")("double").attr("alias")("value"));

    if (breakpoints.is_none()) {
        bool bins = compare(bucket_type, py::str("bins"), Py_EQ);
        bool quantiles = !bins && compare(bucket_type, py::str("quantiles"), Py_EQ);
        py::object value = F.attr("col")("value");
        py::object valid = F.attr("when")(negated(F.attr("isnan")(value)), value);  // NaN counts nowhere
        auto percent_grid = [&](py::handle num_bins) {
            return times(divided(np.attr("arange")(0, plus(num_bins, py::int_(1))), num_bins), py::int_(100));
        };
        auto percentiles_of = [&](py::handle grid) {
            py::object fractions = divided(grid, py::int_(100)).attr("tolist")();
            return a.global("percentile_approx")(valid, doubles_literal(F, fractions));
        };
        // one aggregate: the row count when the number of bins derives from it, the
        // extremes, and the percentiles when their grid is known already
        py::list aggregates;
        if (number_of_bins.is_none()) aggregates.append(F.attr("count")(F.attr("lit")(1)));
        if (bins || quantiles) {
            aggregates.append(a.global("spark_min")(valid));
            aggregates.append(a.global("spark_max")(valid));
        }
        if (quantiles && !number_of_bins.is_none()) aggregates.append(percentiles_of(percent_grid(number_of_bins)));
        py::object row = py::len(aggregates) == 0 ? py::object(py::none())
                                                  : tagged.attr("select")(*aggregates).attr("first")();
        Py_ssize_t at = 0;
        py::object num_bins = own(number_of_bins);
        if (number_of_bins.is_none()) {
            py::object rows = item(row, at++);
            if (!compare(rows, py::int_(0), Py_GT)) return empty_result();
            py::object sturges = plus(py::int_(1), times(py::float_(3.322), np.attr("log10")(rows)));
            num_bins = a.global("max")(py::int_(10), a.global("round")(sturges));
        }
        py::object grid = percent_grid(num_bins);
        if (bins || quantiles) {
            py::object lo = item(row, at), hi = item(row, at + 1);
            if (lo.is_none() || hi.is_none()) return empty_result();  // no value to count
            if (bins) {
                // numpy's own edges: equal widths, and a range of width 1 around a single value
                py::object none = np.attr("array")(py::list(), py::arg("dtype") = "float64");
                edges = as_floats(np.attr("histogram_bin_edges")(none, py::arg("bins") = num_bins,
                                                                 py::arg("range") = py::make_tuple(lo, hi)));
                equal_widths = true;
            } else {
                py::object percentiles = number_of_bins.is_none()
                                             ? item(tagged.attr("select")(percentiles_of(grid)).attr("first")(), 0)
                                             : item(row, at + 2);
                edges = as_floats(percentiles);
            }
        } else {
            edges = as_floats(grid);
        }
    }

    auto [expected_percents, actual_percents] = bucket_counts(tagged, edges, equal_widths);
    py::object expect_num_samples = np.attr("sum")(expected_percents);
    py::object new_num_samples = np.attr("sum")(actual_percents);
    auto shares = [&](const py::list& counts, py::handle total) {
        if (!compare(total, py::int_(0), Py_GT)) return py::list();
        return py::list(list_of(divided(np.attr("array")(counts), total)));
    };
    return py::make_tuple(shares(expected_percents, expect_num_samples), shares(actual_percents, new_num_samples));
}

py::object spark_histogram_handler(const HistogramParams& a) {
    py::handle expected = a["expected_dist"], actual = a["new_dist"];
    require_frame(expected, "expected_dist");
    require_frame(actual, "new_dist");
    py::object column_name = first_column_name(expected, "expected_dist");
    if (truth(a["is_categorical"])) return categorical_comparison(a, expected, actual, column_name);
    return numeric_comparison(a, expected, actual, column_name);
}

// --- cumulative distributions ----------------------------------------------------------

py::object get_cdf(const Params<"df", "col_name">& a) {
    py::handle df = a["df"];
    require_frame(df, "df");
    py::object variable = quoted(first_column_name(df, "df"));
    py::object window = a.global("Window").attr("orderBy")(variable);
    return without_missing(df.attr("select")(variable))
        .attr("withColumn")(a["col_name"], a.global("cume_dist")().attr("over")(window))
        .attr("distinct")();
}

// --- two-sample Kolmogorov-Smirnov test ------------------------------------------------
//
// D = max |F1(x) - F2(x)| over the pooled non-null values, F_k(x) the share of sample k
// at or below x, evaluated as the installed scipy.stats.ks_2samp does (1.0 at n, else
// count * (1.0 / n) from 1.18 on, count / n before, whose statistic of at most 10 000
// values per sample is then rounded to a multiple of 1 / lcm(n1, n2)),
// so that the statistic is the same double. The plan follows what the data allows:
//   - the first rows are looked at; if they are all, the driver finishes;
//   - values the driver orders exactly (numbers, booleans, dates, timestamps) and whose
//     rows or per-value counts fit kDriverValues are brought to the driver, counted per
//     value in Spark where the first rows repeat, else as they are, through Arrow;
//   - otherwise no step moves all rows into one partition and only bucket totals and
//     at most kDriverValues rows reach the driver:
//     1. bounds from the first rows, sizes from the totals of step 3; where that leaves
//        too many rows to step 4: sizes, extremes, (an estimate of the distinct values)
//        and a sample of bounds in one aggregate; where values repeat, rows are counted
//        per value first;
//     2. buckets: ranges of values, cut at those bounds and, for numbers, into
//        equal widths; the bucket of a value is a nondecreasing function of it, so that
//        the counts before a bucket are the totals of the buckets below;
//     3. totals per bucket; the driver evaluates D at every bucket end and leaves out the
//        buckets whose counts cannot reach that value inside;
//     4. the rows of the remaining buckets, to the driver if they fit, else running sums
//        in a window partitioned by bucket, offset by the counts before each.

constexpr long long kProbe = 1 << 20;           // rows of the first look
constexpr long long kHint = 1 << 16;            // of them, looked at for repeats
constexpr double kProbeBytes = 8 << 20;         // frames planned larger: only the first rows
constexpr long long kDriverValues = 1 << 21;    // rows or per-value counts the driver takes
constexpr Py_ssize_t kCoarse = 64;              // sample ranges at most
constexpr Py_ssize_t kMaxBuckets = 16384;       // buckets in all
constexpr long long kRowsPerBucket = 256;       // fewer buckets for small inputs
constexpr double kSampleSize = 20000;           // values drawn for the bounds
constexpr long long kSampledAbove = 2000000;    // fewer rows: equal widths between the extremes
constexpr double kRepeating = 0.25;             // distinct values per row below which rows are grouped

using i128 = __int128;

// How the installed SciPy evaluates an empirical distribution: 1.18 and later as
// count * (1.0 / n), earlier releases as count / n. Set for the call on its thread.
thread_local bool scipy_divides = false;

bool divides() {
    py::object version = py::getattr(py::module_::import("scipy"), "__version__", py::none());
    if (!PyUnicode_Check(version.ptr())) return false;
    int major = 0, minor = 0;
    std::sscanf(version.cast<std::string>().c_str(), "%d.%d", &major, &minor);
    return major < 1 || (major == 1 && minor < 18);
}

// The empirical distribution at `count` of `n` values, as scipy computes it.
double cdf_at(long long count, long long n, double step) {
    if (count == n) return 1.0;
    return scipy_divides ? static_cast<double>(count) / static_cast<double>(n) : static_cast<double>(count) * step;
}

long long as_count(py::handle o) { return o.is_none() ? 0 : o.cast<long long>(); }

// The largest and the smallest F1 - F2 met so far.
struct Extremes {
    double high = -std::numeric_limits<double>::infinity(), low = std::numeric_limits<double>::infinity();
    void add(double d) {
        high = std::max(high, d);
        low = std::min(low, d);
    }
    // as scipy: the larger of max(d) and -min(d) clipped to [0, 1]
    double statistic() const {
        double min_s = std::clamp(-low, 0.0, 1.0);
        return min_s > high ? min_s : high;
    }
};

// How the driver orders the values: as doubles, as longs, or not at all.
enum class Order { none, real, integral };

// The value as a key whose order and equality are the value's: doubles for floating
// numbers and for decimals of up to 15 digits (distinct ones stay distinct), longs for
// integers, booleans, dates (days) and timestamps (microseconds).
std::pair<Order, py::object> exact_key(const py::object& F, py::handle type, const py::object& value) {
    py::object types = py::module_::import("pyspark.sql.types");
    auto is = [&](const char* name) { return is_instance(type, types.attr(name)); };
    if (is("FloatType") || is("DoubleType")) return {Order::real, value.attr("cast")("double")};
    if (is("DecimalType") && type.attr("precision").cast<int>() <= 15)
        return {Order::real, value.attr("cast")("double")};
    if (is("IntegralType") || is("BooleanType")) return {Order::integral, value.attr("cast")("long")};
    if (is("DateType")) return {Order::integral, F.attr("expr")("unix_date(value)").attr("cast")("long")};
    if (is("TimestampType")) return {Order::integral, F.attr("expr")("unix_micros(value)")};
    return {Order::none, py::none()};
}

// The columns of `df` collected through Arrow (one job), each as a contiguous NumPy
// array of the given dtype.
std::vector<py::object> arrow_columns(const py::object& df, std::initializer_list<const char*> dtypes) {
    py::object np = py::module_::import("numpy");
    py::object batches = df.attr("_collect_as_arrow")();
    std::vector<py::object> out;
    if (py::len(batches) == 0) {
        for (const char* dtype : dtypes) out.push_back(np.attr("empty")(0, py::arg("dtype") = dtype));
        return out;
    }
    py::object table = py::module_::import("pyarrow").attr("Table").attr("from_batches")(batches);
    int i = 0;
    for (const char* dtype : dtypes) {
        py::object column = table.attr("column")(i++).attr("to_numpy")();
        out.push_back(np.attr("ascontiguousarray")(column, py::arg("dtype") = dtype));
    }
    return out;
}

// A one-dimensional NumPy array of T, read in place.
template <class T>
struct View {
    py::buffer_info info;
    explicit View(const py::object& array) : info(py::buffer(array).request()) {
        if (info.ndim != 1 || info.itemsize != static_cast<Py_ssize_t>(sizeof(T)))
            raise(PyExc_TypeError, py::str("unexpected array layout"));
    }
    std::size_t size() const { return static_cast<std::size_t>(info.shape[0]); }
    const T& operator[](std::size_t i) const { return static_cast<const T*>(info.ptr)[i]; }
};

struct Finish {
    long long n1 = 0, n2 = 0;
    Extremes d;
};

// D over single rows (key, 1 for the first sample else 0): each sample sorted, then
// both walked in step, evaluated after the last row of every distinct key.
template <class T>
Finish finish_rows(const py::object& keys, const py::object& in_first) {
    View<T> k(keys);
    View<int64_t> tag(in_first);
    std::vector<T> x, y;
    for (std::size_t i = 0; i < k.size(); ++i) (tag[i] ? x : y).push_back(k[i]);
    Finish f;
    f.n1 = static_cast<long long>(x.size());
    f.n2 = static_cast<long long>(y.size());
    if (f.n1 == 0 || f.n2 == 0) return f;
    std::sort(x.begin(), x.end());
    std::sort(y.begin(), y.end());
    double step1 = 1.0 / static_cast<double>(f.n1), step2 = 1.0 / static_cast<double>(f.n2);
    std::size_t i = 0, j = 0;
    while (i < x.size() || j < y.size()) {
        T v = j == y.size() || (i < x.size() && x[i] < y[j]) ? x[i] : y[j];
        while (i < x.size() && x[i] == v) ++i;  // -0.0 == 0.0: one value
        while (j < y.size() && y[j] == v) ++j;
        f.d.add(cdf_at(static_cast<long long>(i), f.n1, step1) - cdf_at(static_cast<long long>(j), f.n2, step2));
    }
    return f;
}

template <class T>
struct Tally {
    T key;
    long long first, second, group;
};

// D over counts per key, in groups of keys whose counts before them are given
// (`before`: group -> counts of both samples below the group).
template <class T>
void walk_tallies(std::vector<Tally<T>>& t, long long n1, long long n2,
                  const std::unordered_map<long long, std::pair<long long, long long>>& before, Extremes& d) {
    std::sort(t.begin(), t.end(), [](const Tally<T>& a, const Tally<T>& b) { return a.key < b.key; });
    double step1 = 1.0 / static_cast<double>(n1), step2 = 1.0 / static_cast<double>(n2);
    long long c1 = 0, c2 = 0, group = 0;
    bool started = false;
    for (std::size_t i = 0; i < t.size();) {
        if (!started || t[i].group != group) {
            group = t[i].group;
            auto at = before.find(group);
            c1 = at == before.end() ? 0 : at->second.first;
            c2 = at == before.end() ? 0 : at->second.second;
            started = true;
        }
        T v = t[i].key;
        for (; i < t.size() && t[i].key == v; ++i) {
            c1 += t[i].first;
            c2 += t[i].second;
        }
        d.add(cdf_at(c1, n1, step1) - cdf_at(c2, n2, step2));
    }
}

// D over rows (key, rows of the first sample, rows of both) that hold every value once.
template <class T>
Finish finish_counts(const py::object& keys, const py::object& first, const py::object& all) {
    View<T> k(keys);
    View<int64_t> w1(first), w(all);
    std::vector<Tally<T>> t;
    t.reserve(k.size());
    Finish f;
    for (std::size_t i = 0; i < k.size(); ++i) {
        t.push_back({k[i], w1[i], w[i] - w1[i], 0});
        f.n1 += w1[i];
        f.n2 += w[i] - w1[i];
    }
    if (f.n1 > 0 && f.n2 > 0) walk_tallies(t, f.n1, f.n2, {}, f.d);
    return f;
}

// Up to coarse - 1 distinct bounds that cut the sorted array `sorted` into ranges of
// about equal size.
py::object picks_of(const py::object& F, const py::object& sorted, Py_ssize_t coarse) {
    py::object lit = F.attr("lit");
    py::object size = F.attr("size")(sorted);
    py::list picks;
    for (Py_ssize_t i = 1; i < coarse; ++i)
        picks.append(F.attr("get")(sorted, F.attr("floor")(times(size, lit(i)) / py::int_(coarse)).attr("cast")("int")));
    return F.attr("array_distinct")(F.attr("array_compact")(F.attr("array")(*picks)));
}

py::list as_list(py::handle bounds) { return bounds.is_none() ? py::list() : py::list(list_of(bounds)); }

// Bounds drawn from a sample of `key`, aggregated in Spark: one row comes back.
py::list sample_bounds(const py::object& F, const py::object& rows, const py::object& key, Py_ssize_t coarse,
                       double fraction) {
    py::object drawn = fraction < 1.0 ? rows.attr("sample")(py::arg("fraction") = fraction, py::arg("seed") = 0)
                                      : rows;
    // sorted once, then read: the aggregate and the picks are separate projections
    py::object row = drawn.attr("select")(F.attr("sort_array")(F.attr("collect_list")(key)).attr("alias")("drawn"))
                         .attr("select")(picks_of(F, F.attr("col")("drawn"), coarse))
                         .attr("first")();
    return row.is_none() ? py::list() : as_list(item(row, 0));
}

// At most `wanted` of the ascending bounds, evenly spread.
py::list thinned(const py::list& bounds, Py_ssize_t wanted) {
    Py_ssize_t have = py::len(bounds);
    if (have <= wanted) return bounds;
    py::list out;
    for (Py_ssize_t i = 0; i < wanted; ++i) out.append(item(bounds, (i + 1) * have / (wanted + 1)));
    return out;
}

// The bucket of each row: its range among `bounds`, and for numbers one of `parts`
// equal widths of that range (the outer ranges end at the extremes).
py::object bucket_of(const py::object& F, const py::object& key, const py::list& bounds, Py_ssize_t parts,
                     double lowest, double highest) {
    py::object lit = F.attr("lit");
    py::object range = rank_among(F, key, bounds);
    py::object bucket = range.attr("cast")("long");
    if (parts < 2) return bucket;
    Py_ssize_t ranges = py::len(bounds) + 1;
    py::list starts, scales;
    for (Py_ssize_t c = 0; c < ranges; ++c) {
        double lo = c == 0 ? lowest : item(bounds, c - 1).cast<double>();
        double hi = c == ranges - 1 ? highest : item(bounds, c).cast<double>();
        double scale = static_cast<double>(parts) / (hi - lo);
        bool usable = std::isfinite(lo) && std::isfinite(hi) && hi > lo && std::isfinite(scale);
        starts.append(lit(usable ? lo : 0.0));
        scales.append(lit(usable ? scale : 0.0));
    }
    py::object at = plus(range, lit(1));
    py::object start = F.attr("element_at")(F.attr("array")(*starts), at);
    py::object scale = F.attr("element_at")(F.attr("array")(*scales), at);
    py::object offset = F.attr("least")(F.attr("greatest")(times(minus(key, start), scale), lit(0.0)),
                                        lit(static_cast<double>(parts - 1)));
    py::object part = F.attr("when")(compared(scale, lit(0.0), Py_EQ), lit(0))
                          .attr("otherwise")(F.attr("floor")(offset))
                          .attr("cast")("long");
    return plus(times(bucket, lit(static_cast<long long>(parts))), part);
}

struct Bucket {
    long long id, first, all, rows;  // rows of the first sample, of both; rows of the frame
};

// The statistic's extremes so far and the buckets still to look into.
struct Scan {
    Extremes d;
    py::list open;  // (bucket, rows of the first sample before it, rows of the second before it)
    long long open_rows = 0;
};

// D at every bucket end; a bucket whose counts keep |c1 * n2 - c2 * n1| below the largest
// value at the ends (by more than what rounding can add) is not looked into.
Scan bucket_ends(std::vector<Bucket> counts, long long n1, long long n2) {
    std::sort(counts.begin(), counts.end(), [](const Bucket& x, const Bucket& y) { return x.id < y.id; });
    double step1 = 1.0 / static_cast<double>(n1), step2 = 1.0 / static_cast<double>(n2);
    Scan scan;
    i128 reached = 0;
    long long before1 = 0, before2 = 0;
    struct Open {
        long long id, before1, before2, rows;
        i128 bound;
    };
    std::vector<Open> open;
    for (const Bucket& b : counts) {
        long long end1 = before1 + b.first, end2 = before2 + (b.all - b.first);
        scan.d.add(cdf_at(end1, n1, step1) - cdf_at(end2, n2, step2));
        i128 exact = static_cast<i128>(end1) * n2 - static_cast<i128>(end2) * n1;
        reached = std::max(reached, exact < 0 ? -exact : exact);
        // inside the bucket c1 and c2 stay between the counts before it and at its end
        i128 bound = std::max(static_cast<i128>(end1) * n2 - static_cast<i128>(before2) * n1,
                              static_cast<i128>(end2) * n1 - static_cast<i128>(before1) * n2);
        open.push_back({b.id, before1, before2, b.rows, bound});
        before1 = end1;
        before2 = end2;
    }
    i128 margin = ((static_cast<i128>(n1) * n2) >> 49) + 1;
    for (const Open& o : open)
        if (o.bound >= reached - margin) {
            scan.open.append(py::make_tuple(py::int_(o.id), py::int_(o.before1), py::int_(o.before2)));
            scan.open_rows += o.rows;
        }
    return scan;
}

// Running counts inside the open buckets: the window of each bucket takes in the peers of
// a value, so every row sees the counts at or below its value.
void look_inside(const Args& a, const py::object& F, const py::object& bucketed, bool grouped, Scan& scan,
                 long long n1, long long n2) {
    py::object lit = F.attr("lit");
    py::object offsets = bucketed.attr("sparkSession").attr("createDataFrame")(
        scan.open, "bucket long, before_first long, before_second long");
    py::object rows = bucketed;
    if (!grouped)  // a value repeated in many rows is one row of the window
        rows = rows.attr("groupBy")("bucket", "value")
                   .attr("agg")(F.attr("sum")("w1").attr("alias")("w1"), F.attr("sum")("w").attr("alias")("w"));
    rows = rows.attr("join")(F.attr("broadcast")(offsets), "bucket");
    py::object window = a.global("Window").attr("partitionBy")("bucket").attr("orderBy")("value");
    py::object first_upto = F.attr("sum")("w1").attr("over")(window);
    py::object all_upto = F.attr("sum")("w").attr("over")(window);
    py::object c1 = plus(F.attr("col")("before_first"), first_upto);
    py::object c2 = plus(F.attr("col")("before_second"), minus(all_upto, first_upto));
    auto cdf = [&](const py::object& c, long long size) {
        return F.attr("when")(compared(c, lit(size), Py_EQ), lit(1.0))
            .attr("otherwise")(scipy_divides ? divided(c.attr("cast")("double"), lit(static_cast<double>(size)))
                                             : times(c, lit(1.0 / static_cast<double>(size))));
    };
    py::object d = minus(cdf(c1, n1), cdf(c2, n2)).attr("alias")("d");
    py::object extremes = rows.attr("select")(d)
                              .attr("select")(a.global("spark_max")("d"), a.global("spark_min")("d"))
                              .attr("first")();
    if (item(extremes, 0).is_none()) return;
    scan.d.add(item(extremes, 0).cast<double>());
    scan.d.add(item(extremes, 1).cast<double>());
}

// The open buckets' rows on the driver, walked per bucket from the counts before it.
template <class T>
void finish_open(const py::object& F, const py::object& bucketed, Scan& scan, long long n1, long long n2) {
    py::list ids;
    std::unordered_map<long long, std::pair<long long, long long>> before;
    for (py::handle o : scan.open) {
        long long id = item(o, 0).cast<long long>();
        ids.append(py::int_(id));
        before[id] = {item(o, 1).cast<long long>(), item(o, 2).cast<long long>()};
    }
    py::object rows = bucketed.attr("where")(F.attr("col")("bucket").attr("isin")(ids))
                          .attr("select")("value", "w1", "w", "bucket");
    auto columns = arrow_columns(rows, {std::is_same_v<T, double> ? "float64" : "int64", "int64", "int64", "int64"});
    View<T> k(columns[0]);
    View<int64_t> w1(columns[1]), w(columns[2]), bucket(columns[3]);
    std::vector<Tally<T>> t;
    t.reserve(k.size());
    for (std::size_t i = 0; i < k.size(); ++i) t.push_back({k[i], w1[i], w[i] - w1[i], bucket[i]});
    walk_tallies(t, n1, n2, before, scan.d);
}

// `rows` (value, w1, w): one row per value (`grouped`) or per input row, w1 of them in
// the first sample, w in all. `bounds_found` None: drawn here where needed.
std::optional<double> ks_statistic(const Args& a, const py::object& F, const py::object& rows, bool grouped,
                                   Order order, bool numeric, long long& n1, long long& n2, double lowest,
                                   double highest, long long weighted_rows, py::object bounds_found, bool sized = true,
                                   bool may_give_up = false) {
    py::object key = numeric ? F.attr("col")("value").attr("cast")("double") : F.attr("col")("value");
    Py_ssize_t buckets = std::clamp<long long>(weighted_rows / kRowsPerBucket, 1, kMaxBuckets);
    Py_ssize_t coarse = std::min(kCoarse, buckets);
    py::list bounds;
    if (!bounds_found.is_none())
        bounds = thinned(as_list(bounds_found), coarse - 1);
    else if (!numeric || weighted_rows > kSampledAbove)
        bounds = sample_bounds(F, rows, key, coarse, kSampleSize / static_cast<double>(weighted_rows));
    Py_ssize_t parts = numeric ? std::max<Py_ssize_t>(1, buckets / (py::len(bounds) + 1)) : 1;
    py::object bucketed = rows.attr("select")("value", "w1", "w",
                                              bucket_of(F, key, bounds, parts, lowest, highest).attr("alias")("bucket"));

    std::vector<Bucket> counts;
    py::object totals = bucketed.attr("groupBy")("bucket").attr("agg")(F.attr("sum")("w1"), F.attr("sum")("w"),
                                                                      F.attr("count")(F.attr("lit")(1)));
    for (py::handle row : totals.attr("collect")())
        counts.push_back({item(row, 0).cast<long long>(), as_count(item(row, 1)), as_count(item(row, 2)),
                          as_count(item(row, 3))});
    if (!sized) {  // the sizes are the sums of the totals
        n1 = n2 = 0;
        for (const Bucket& b : counts) {
            n1 += b.first;
            n2 += b.all - b.first;
        }
        if (n1 == 0 || n2 == 0) return 0.0;
    }
    Scan scan = bucket_ends(std::move(counts), n1, n2);
    if (py::len(scan.open) > 0) {
        bool fits = scan.open_rows <= kDriverValues;
        if (!fits && may_give_up) return std::nullopt;
        if (order == Order::real && fits)
            finish_open<double>(F, bucketed, scan, n1, n2);
        else if (order == Order::integral && fits)
            finish_open<int64_t>(F, bucketed, scan, n1, n2);
        else
            look_inside(a, F, bucketed, grouped, scan, n1, n2);
    }
    return scan.d.statistic();
}

// One row per value, kept while the statistic is computed from it, in as many
// partitions as there are cores.
double grouped_statistic(const Args& a, const py::object& F, const py::object& pooled, Order order, bool numeric,
                         long long n1, long long n2, double lowest, double highest, long long distinct,
                         const py::object& bounds) {
    py::object lit = F.attr("lit");
    py::object parallelism = pooled.attr("sparkSession").attr("sparkContext").attr("defaultParallelism");
    py::object grouped = pooled.attr("groupBy")("value")
                             .attr("agg")(F.attr("sum")("in_first").attr("alias")("w1"),
                                          F.attr("count")(lit(1)).attr("alias")("w"))
                             .attr("coalesce")(a.global("max")(parallelism, py::int_(2)))
                             .attr("persist")();
    double d;
    try {
        d = *ks_statistic(a, F, grouped, true, order, numeric, n1, n2, lowest, highest,
                          std::max<long long>(distinct, 1), bounds);
    } catch (py::error_already_set&) {
        PyObject* released = PyObject_CallMethod(grouped.ptr(), "unpersist", nullptr);
        if (released) Py_DECREF(released);
        else PyErr_Clear();  // the first error is the one to report
        throw;
    }
    grouped.attr("unpersist")();
    return d;
}

// The plan without a driver finish: sizes, extremes and the distinct estimate first.
double distributed_statistic(const Args& a, const py::object& F, const py::object& pooled, Order order,
                             bool numeric, long long& n1, long long& n2) {
    py::object lit = F.attr("lit");
    py::object key = numeric ? F.attr("col")("value").attr("cast")("double") : F.attr("col")("value");
    py::list aggregates;
    aggregates.append(F.attr("sum")("in_first"));
    aggregates.append(F.attr("count")(lit(1)));
    if (numeric) {
        aggregates.append(a.global("spark_min")(key));
        aggregates.append(a.global("spark_max")(key));
    }
    aggregates.append(F.attr("approx_count_distinct")("value"));
    py::object sizes = pooled.attr("select")(*aggregates).attr("first")();
    n1 = as_count(item(sizes, 0));
    n2 = as_count(item(sizes, 1)) - n1;
    if (n1 == 0 || n2 == 0) return 0.0;
    double lowest = numeric ? item(sizes, 2).cast<double>() : 0.0;
    double highest = numeric ? item(sizes, 3).cast<double>() : 0.0;
    long long distinct = as_count(item(sizes, numeric ? 4 : 2));
    if (static_cast<double>(distinct) < kRepeating * static_cast<double>(n1 + n2))
        return grouped_statistic(a, F, pooled, order, numeric, n1, n2, lowest, highest, distinct, py::none());
    py::object rows = pooled.attr("select")("value", F.attr("col")("in_first").attr("alias")("w1"),
                                            lit(1).attr("alias")("w"));
    return *ks_statistic(a, F, rows, false, order, numeric, n1, n2, lowest, highest, n1 + n2, py::none());
}

// The same for `rows` known rows whose first values did not repeat: bounds from those
// values first, else a sample of bounds in the aggregate of sizes; repeats are counted
// per value only in the buckets looked into.
double counted_statistic(const Args& a, const py::object& F, const py::object& pooled, Order order,
                         long long rows, const py::object& first_keys, long long& n1, long long& n2) {
    py::object lit = F.attr("lit");
    py::object tagged = pooled.attr("select")("value", F.attr("col")("in_first").attr("alias")("w1"),
                                              lit(1).attr("alias")("w"));
    if (py::len(first_keys) > 0) {
        // bounds and extremes from the first rows, sizes from the totals; where that leaves
        // more rows to look into than the driver takes, the bounds are sampled instead
        py::object np = py::module_::import("numpy");
        py::object sorted = np.attr("sort")(np.attr("asarray")(first_keys, py::arg("dtype") = "float64"));
        Py_ssize_t m = py::len(sorted);
        py::list picks;
        for (Py_ssize_t i = 1; i < kCoarse; ++i) {
            py::object v = py::float_(item(sorted, i * m / kCoarse));
            if (py::len(picks) == 0 || compare(v, item(picks, -1), Py_GT)) picks.append(v);
        }
        double lowest = item(sorted, 0).cast<double>(), highest = item(sorted, m - 1).cast<double>();
        auto d = ks_statistic(a, F, tagged, false, order, true, n1, n2, lowest, highest, rows, picks, false, true);
        if (d) return *d;
    }
    py::object value = F.attr("col")("value");
    py::object key = value.attr("cast")("double");
    double fraction = kSampleSize / static_cast<double>(std::max<long long>(rows, 1));
    py::object drawn = F.attr("when")(compared(F.attr("rand")(0), lit(fraction), Py_LT), key).attr("alias")("drawn");
    py::object row = pooled.attr("select")("value", "in_first", drawn)
                         .attr("select")(F.attr("sum")("in_first").attr("alias")("n1"),
                                         F.attr("count")(lit(1)).attr("alias")("n"),
                                         a.global("spark_min")(key).attr("alias")("lo"),
                                         a.global("spark_max")(key).attr("alias")("hi"),
                                         F.attr("sort_array")(F.attr("collect_list")("drawn")).attr("alias")("drawn"))
                         .attr("select")("n1", "n", "lo", "hi",
                                         picks_of(F, F.attr("col")("drawn"), kCoarse).attr("alias")("bounds"))
                         .attr("first")();
    n1 = as_count(item(row, 0));
    n2 = as_count(item(row, 1)) - n1;
    if (n1 == 0 || n2 == 0) return 0.0;
    double lowest = item(row, 2).cast<double>(), highest = item(row, 3).cast<double>();
    py::object bounds = item(row, 4);
    return *ks_statistic(a, F, tagged, false, order, true, n1, n2, lowest, highest, n1 + n2, bounds);
}

template <class T>
Finish finish_rows_of(const std::vector<py::object>& c) {
    return finish_rows<T>(c[0], c[1]);
}

// The physical rows of a frame, where the session exposes them: the partitions are
// known without a job, and counting them is one job without a shuffle.
py::object physical_rows(const py::object& df) {
    if (!PyObject_HasAttrString(df.ptr(), "_jdf")) return py::none();
    return df.attr("_jdf").attr("queryExecution")().attr("toRdd")();
}

long long row_count(const py::object& df, py::object physical) {
    if (physical.is_none()) physical = physical_rows(df);
    return (physical.is_none() ? df.attr("count")() : physical.attr("count")()).cast<long long>();
}

// What the planner expects the frame to take, in bytes (no job runs).
double planned_bytes(const py::object& df) {
    py::object size = df.attr("_jdf").attr("queryExecution")().attr("optimizedPlan")().attr("stats")().attr(
        "sizeInBytes")();
    if (!PyLong_Check(size.ptr())) size = py::int_(str_of(size.attr("toString")()));  // a BigInt not converted
    // Estimates multiply at each join: past the largest double the plan is just very large.
    double bytes = PyLong_AsDouble(size.ptr());
    if (bytes == -1.0 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw_python_error();
        PyErr_Clear();
        return HUGE_VAL;
    }
    return bytes;
}

// The first rows of every partition, about kProbe in all, in one job that moves no row
// between partitions, where the frame is planned small enough to be read whole for it;
// else the first kHint + 1 rows. `all` when that is every row.
struct Probe {
    std::vector<py::object> columns;
    bool all;
};

Probe first_rows(const py::object& F, const py::object& pooled, py::object& physical, const char* dtype) {
    if (!PyObject_HasAttrString(pooled.ptr(), "_jdf") || planned_bytes(pooled) > kProbeBytes) {
        auto c = arrow_columns(pooled.attr("limit")(kHint + 1), {dtype, "int64"});
        bool all = py::len(c[0]) <= kHint;
        return {std::move(c), all};
    }
    physical = physical_rows(pooled);
    long long partitions = physical.attr("getNumPartitions")().cast<long long>();
    long long each = std::max<long long>(1, kProbe / std::max<long long>(partitions, 1));
    // the row's place in its partition: the low 33 bits of the increasing id
    py::object place = modulo(F.attr("monotonically_increasing_id")(), py::int_(1LL << 33)).attr("alias")("place");
    py::object kept = pooled.attr("select")("value", "in_first", place)
                          .attr("where")(compared(F.attr("col")("place"), py::int_(each), Py_LT));
    auto c = arrow_columns(kept, {dtype, "int64", "int64"});
    py::object np = py::module_::import("numpy");
    bool all = py::len(c[2]) == 0 || compare(np.attr("max")(c[2]), py::int_(each - 1), Py_LT);
    c.pop_back();
    return {std::move(c), all};
}

// Repeats among the first values: fewer distinct keys than kRepeating of the kHint
// values spread over them.
bool repeats(const py::object& keys) {
    py::object np = py::module_::import("numpy");
    Py_ssize_t rows = py::len(keys);
    Py_ssize_t stride = std::max<Py_ssize_t>(1, rows / kHint);
    py::object spread = keys[py::slice(0, rows, stride)];
    Py_ssize_t distinct = py::len(np.attr("unique")(spread));
    return static_cast<double>(distinct) < kRepeating * static_cast<double>(py::len(spread));
}

py::object spark_ks_2samp(const Params<"df1", "df2">& a) {
    py::handle df1 = a["df1"], df2 = a["df2"];
    require_frame(df1, "df1");
    require_frame(df2, "df2");
    scipy_divides = divides();
    py::object np = a.global("np");
    py::object F = sql_functions();
    py::object lit = F.attr("lit");
    py::object var1 = first_column_name(df1, "df1");
    py::object var2 = var1;

    // the pooled samples: (value, in_first), nulls and NaN dropped as na.drop() does
    auto sample = [&](py::handle df, py::handle var, int in_first) {
        return df.attr("select")(F.attr("col")(quoted(var)).attr("alias")("value"),
                                 lit(in_first).attr("alias")("in_first"));
    };
    py::object pooled = sample(df1, var1, 1).attr("union")(sample(df2, var2, 0));
    py::object value = F.attr("col")("value");
    py::object type = pooled.attr("schema")["value"].attr("dataType");
    py::object types = py::module_::import("pyspark.sql.types");
    py::object present = value.attr("isNotNull")();
    if (is_instance(type, types.attr("FloatType")) || is_instance(type, types.attr("DoubleType")))
        present = both(present, negated(F.attr("isnan")(value)));
    pooled = pooled.attr("where")(present);
    auto [order, key] = exact_key(F, type, value);
    if (order != Order::none) pooled = pooled.attr("select")(key.attr("alias")("value"), "in_first");
    const char* dtype = order == Order::real ? "float64" : "int64";

    long long n1 = 0, n2 = 0;
    double ks_stat = 0.0;
    if (order != Order::none) {
        // the first rows: all of them, or whether values repeat
        py::object physical = py::none();  // made by the first look where it reads every partition
        auto [probe, all] = first_rows(F, pooled, physical, dtype);
        std::optional<Finish> done;
        if (all) {
            done = order == Order::real ? finish_rows_of<double>(probe) : finish_rows_of<int64_t>(probe);
        } else if (repeats(probe[0])) {
            // counts per value, if there are few enough values
            py::object counted = pooled.attr("groupBy")("value")
                                     .attr("agg")(F.attr("sum")("in_first").attr("alias")("w1"),
                                                  F.attr("count")(lit(1)).attr("alias")("w"))
                                     .attr("limit")(kDriverValues + 1);
            auto c = arrow_columns(counted, {dtype, "int64", "int64"});
            if (py::len(c[0]) <= kDriverValues)
                done = order == Order::real ? finish_counts<double>(c[0], c[1], c[2])
                                            : finish_counts<int64_t>(c[0], c[1], c[2]);
            else
                ks_stat = distributed_statistic(a, F, pooled, order, true, n1, n2);
        } else {
            // the rows themselves, if there are few enough
            long long rows = row_count(pooled, physical);
            if (rows <= kDriverValues) {
                auto c = arrow_columns(pooled, {dtype, "int64"});
                done = order == Order::real ? finish_rows_of<double>(c) : finish_rows_of<int64_t>(c);
            } else {
                ks_stat = counted_statistic(a, F, pooled, order, rows, probe[0], n1, n2);
            }
        }
        if (done) {
            n1 = done->n1;
            n2 = done->n2;
            ks_stat = done->d.statistic();
        }
    } else {
        bool numeric = is_instance(type, types.attr("NumericType"));
        ks_stat = distributed_statistic(a, F, pooled, order, numeric, n1, n2);
    }
    if (n1 == 0 || n2 == 0) return py::make_tuple(py::none(), np.attr("nan"));  // a sample without values

    if (scipy_divides && std::max(n1, n2) <= 10000) {
        // SciPy before 1.18 returns the statistic of its exact method for samples
        // of at most 10 000 values: a multiple of 1 / lcm(n1, n2)
        long long lcm = (n1 / std::gcd(n1, n2)) * n2;
        double h = std::nearbyint(ks_stat * static_cast<double>(lcm));  // half to even, as np.round
        ks_stat = h * 1.0 / static_cast<double>(lcm);
    }
    py::object d = py::float_(ks_stat);
    py::object en = np.attr("sqrt")(divided(py::int_(n1) * py::int_(n2), py::float_(static_cast<double>(n1 + n2))));
    py::object argument = times(plus(plus(en, py::float_(0.12)), divided(py::float_(0.11), en)), d);
    py::object prob = a.global("sp").attr("stats").attr("kstwobign").attr("sf")(argument);
    return py::make_tuple(d, prob);
}

}  // namespace

int calculation_handlers_body(PyObject* module) {
    return run_body(module, [](Module& m) {
        m.from_import("collections", {"Counter"});
        m.from_import("typing", {"List", "Optional", "Tuple"});
        m.import("numpy as np");
        m.import("scipy as sp");
        m.from_import("mirel.calculation_handlers", {"proxy_calculation_for_type"});
        m.from_import("pyspark.sql.dataframe", {"DataFrame as SparkDataframe"});
        m.from_import("pyspark.sql.functions", {"abs as spark_abs"});
        m.from_import("pyspark.sql.functions", {"col", "count", "cume_dist", "last", "percentile_approx"});
        m.from_import("pyspark.sql.functions", {"max as spark_max"});
        m.from_import("pyspark.sql.functions", {"min as spark_min"});
        m.from_import("pyspark.sql.window", {"Window"});
        // First load of spark.utils: it registers "predictions" before "ks_2samp" below.
        m.from_import(".utils", {"computeNumericHistogram2"});

        m.def<id_func>("id_func", "(x)");
        m.def<scale_range>("scale_range", "(input, min, max)");
        m.def<spark_histogram_handler>(
            "spark_histogram_handler",
            "(expected_dist: SparkDataframe, new_dist: SparkDataframe,"
            " number_of_bins: Optional[int] = None, bucket_type: str = 'bins',"
            " is_categorical: bool = False, breakpoints: Optional[List[float]] = None, **kwargs)"
            " -> Tuple[List[float], List[float]]");
        m.def<get_cdf>("get_cdf", "(df: SparkDataframe, col_name: str) -> SparkDataframe");

        m.decorated<spark_ks_2samp>("spark_ks_2samp", {m["proxy_calculation_for_type"]("ks_2samp", m["SparkDataframe"])},
                               "(df1: SparkDataframe, df2: SparkDataframe) -> Tuple[float, float]");
    });
}

}  // namespace spark

// spark/calculation_handlers: histogram comparison and the Kolmogorov-Smirnov test.
#include "body.hpp"
#include "modules.hpp"
#include "ops.hpp"

namespace spark {
namespace {

py::object sql_functions() { return py::module_::import("pyspark.sql.functions"); }

py::object first_column_name(py::handle df) { return item(df.attr("schema"), 0).attr("name"); }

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

// The index of the bucket of `value` among buckets lo..hi: the last i with edges[i] <= value,
// by binary search, so that a tree of depth log2(buckets) is evaluated per row.
py::object bucket_index(const py::object& F, const py::object& value, const py::list& edges, Py_ssize_t lo,
                        Py_ssize_t hi) {
    if (lo == hi) return F.attr("lit")(lo);
    Py_ssize_t mid = (lo + hi + 1) / 2;
    py::object at_least = check(PyObject_RichCompare(value.ptr(), F.attr("lit")(item(edges, mid)).ptr(), Py_GE));
    return F.attr("when")(at_least, bucket_index(F, value, edges, mid, hi))
        .attr("otherwise")(bucket_index(F, value, edges, lo, mid - 1));
}

// Counts per bucket of both frames in one job: bucket i holds edges[i] <= v < edges[i+1],
// the last one edges[-2] <= v <= edges[-1], as numpy.histogram counts.
std::pair<py::list, py::list> bucket_counts(py::handle tagged, const py::list& edges) {
    Py_ssize_t buckets = py::len(edges) - 1;
    py::list counts[2];
    for (py::list& c : counts)
        for (Py_ssize_t i = 0; i < buckets; ++i) c.append(py::int_(0));
    if (buckets < 1) return {counts[0], counts[1]};
    py::object F = sql_functions();
    py::object value = F.attr("col")("value");
    py::object inside = both(check(PyObject_RichCompare(value.ptr(), F.attr("lit")(item(edges, 0)).ptr(), Py_GE)),
                             check(PyObject_RichCompare(value.ptr(), F.attr("lit")(item(edges, -1)).ptr(), Py_LE)));
    py::object bucket = bucket_index(F, value, edges, 0, buckets - 1).attr("alias")("bucket");
    py::object rows = tagged.attr("where")(inside).attr("groupBy")("tag", bucket).attr("count")().attr("collect")();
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
    if (!breakpoints.is_none()) {
        edges = checked_breakpoints(breakpoints);
        if (py::len(edges) == 0) item(breakpoints, -1);  // no breakpoint at all: IndexError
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
            return a.global("percentile_approx")(valid, divided(grid, py::int_(100)).attr("tolist")());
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

    auto [expected_percents, actual_percents] = bucket_counts(tagged, edges);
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
    py::object column_name = first_column_name(expected);
    if (truth(a["is_categorical"])) return categorical_comparison(a, expected, actual, column_name);
    return numeric_comparison(a, expected, actual, column_name);
}

// --- cumulative distributions ----------------------------------------------------------

py::object get_cdf(const Params<"df", "col_name">& a) {
    py::handle df = a["df"];
    py::object variable = quoted(first_column_name(df));
    py::object window = a.global("Window").attr("orderBy")(variable);
    return df.attr("select")(variable)
        .attr("na")
        .attr("drop")()
        .attr("withColumn")(a["col_name"], a.global("cume_dist")().attr("over")(window))
        .attr("distinct")();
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

        m.decorated<not_built>("spark_ks_2samp", {m["proxy_calculation_for_type"]("ks_2samp", m["SparkDataframe"])},
                               "(df1: SparkDataframe, df2: SparkDataframe) -> Tuple[float, float]");
    });
}

}  // namespace spark

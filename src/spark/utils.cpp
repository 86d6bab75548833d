// spark/utils: DataFrame hash, numeric histograms, column kind guess, model predictions.
#include "body.hpp"

#include <algorithm>
#include <vector>
#include "modules.hpp"
#include "ops.hpp"

namespace spark {
namespace {

// Works on Spark DataFrames from the driver: hashes a frame, builds numeric histograms, splits
// columns into categorical and continuous, and adds a model's predictions as a column. Both
// histogram functions check their numbers before bucket_counts writes them into SQL text, and both
// take their edges from edges_of. guess_cont_cat_col decides by schema type where it can and
// leaves integral and decimal columns to categorical_by_count. The functions look up their helpers
// in the module's globals when called, so utils_body has to import those names.
py::object sql_functions() { return py::module_::import("pyspark.sql.functions"); }

// --- numbers that enter SQL text ---------------------------------------------

// int, float, Decimal or a NumPy integer or floating scalar, not bool, finite.
void require_finite(const Args& a, py::handle value, const py::str& what) {
    py::object np = a.global("np");
    py::object decimal = py::module_::import("decimal").attr("Decimal");
    // bool is a subclass of int, so PyLong_Check alone would let True through, and it would be
    // written into the SQL as the word True.
    bool number = !PyBool_Check(value.ptr()) &&
                  (PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr()) || is_instance(value, decimal) ||
                   is_instance(value, np.attr("integer")) || is_instance(value, np.attr("floating")));
    bool finite = number;
    // Integers skip the test because they are always finite, and np.isfinite raises TypeError for
    // a Python int too large for a NumPy integer, such as 2**70. It does not take a Decimal
    // either, which has its own is_finite().
    if (number && !PyLong_Check(value.ptr()) && !is_instance(value, np.attr("integer"))) {
        finite = is_instance(value, decimal) ? truth(value.attr("is_finite")())
                                            : truth(np.attr("isfinite")(value));
    }
    if (!finite) raise_value_error("{} must be a finite number, got {}", what, repr_of(value));
}

// The histograms take a column by its name: anything else would be read as an expression.
void require_name(py::handle value_col) {
    if (!PyUnicode_Check(value_col.ptr()))
        raise_error(PyExc_TypeError, "value_col must be the name of a column (a str), got {}", type_name(value_col));
}

// The column's type, by analysis alone (no job), refused unless numeric. `text_too`:
// strings and a column of nulls as well, which width_bucket reads as doubles.
void require_numeric(py::handle df, py::handle column, py::handle value_col, const char* function,
                     bool text_too) {
    py::object type = item(df.attr("select")(column).attr("schema"), 0).attr("dataType");
    bool numeric = is_instance(type, py::module_::import("pyspark.sql.types").attr("NumericType"));
    if (!numeric && text_too) {
        py::object kind = type.attr("typeName")();
        for (const char* t : {"string", "char", "varchar", "void"})
            numeric = numeric || compare(kind, py::str(t), Py_EQ);
    }
    if (!numeric)
        raise_error(PyExc_TypeError, "{} needs a numeric column, but {!r} is {}", py::str(function), value_col,
                    type.attr("simpleString")());
}

void require_bins(const Args& a, py::handle bins) {
    py::object np = a.global("np");
    // A float is refused even when it is whole, such as 10.0: bins also goes to Python's range()
    // in edges_of, which takes integers only.
    bool integer = !PyBool_Check(bins.ptr()) && (PyLong_Check(bins.ptr()) || is_instance(bins, np.attr("integer")));
    if (!integer) raise_value_error("bins must be an integer, got {}", repr_of(bins));
}

// --- hash_df -------------------------------------------------------------------

// Spark's sum of 64-bit hashes overflows (and raises under ANSI mode), so the
// hashes are summed in three slices of at most 22 bits, each sum exact up to
// 2^42 rows, and put together and wrapped to 64 bits here. One job.
py::object sliced_hash_sum(const Args& a, py::handle df, py::handle columns);

py::object hash_df(const Params<"df">& a) {
    py::handle df = a["df"];
    require_frame(df, "df");
    py::object columns = df.attr("columns");
    py::object zero = py::int_(0);
    try {
        return sliced_hash_sum(a, df, columns);
    } catch (py::error_already_set& e) {
        // A frame without rows hashes to 0 even where xxhash64 refuses its columns
        // (none at all, or a map column): only then does the count run.
        if (!e.matches(PyExc_Exception)) throw;
        Handling handling(e);
        if (!compare(df.attr("count")(), zero, Py_GT)) return zero;
        throw;
    }
}

py::object sliced_hash_sum(const Args& a, py::handle df, py::handle columns) {
    py::object zero = py::int_(0);
    py::list names;
    // Quoting makes Spark take a name such as "a.b" as one column, not as field b of a column a.
    for (py::handle name : columns) names.append(quoted(name));
    py::object hashed = df.attr("select")(a.global("xxhash64")(*names).attr("alias")("hash"));

    py::object F = sql_functions();
    py::object spark_sum = a.global("spark_sum");
    py::object h = a.global("col")("hash");
    // Each hash h is split as low + mid * 2^21 + high * 2^42. low and mid are masked to 0..2^21-1,
    // and high keeps the sign because shiftright is arithmetic. For h = -1 the slices are 2097151,
    // 2097151 and -1, which add up to (2^42 - 1) - 2^42 = -1.
    py::int_ mask((1 << 21) - 1);
    py::object row = hashed.attr("select")(spark_sum(h.attr("bitwiseAND")(mask)),
                                           spark_sum(F.attr("shiftright")(h, 21).attr("bitwiseAND")(mask)),
                                           spark_sum(F.attr("shiftright")(h, 42)))
                         .attr("first")();
    if (row.is_none()) return zero;
    py::object low = item(row, 0);
    if (low.is_none()) return zero;  // no rows: Spark's sum is null
    // These are Python integers, so the recombined sum cannot overflow before it is wrapped.
    py::object total = low + item(row, 1) * py::int_(1 << 21) + item(row, 2) * py::int_(1LL << 42);
    // 2^63 needs the unsigned constructor because it exceeds a signed 64-bit integer. 2^64 fits no
    // 64-bit type at all, so it is made by a Python multiplication.
    py::object half = check(PyLong_FromUnsignedLongLong(1ULL << 63));
    py::object full = half * py::int_(2);
    // Python's remainder is never negative for a positive divisor, so the result lies in
    // -2^63..2^63-1. A total of 5 stays 5, and a total of 2^63 becomes -2^63.
    return modulo(total + half, full) - half;
}

// --- numeric histograms ------------------------------------------------------------

// Counts per bucket 1..n of width_bucket(value_col, min_val, max_val, bins).
py::object bucket_counts(const Args& a, py::handle df, py::handle column, py::handle min_val,
                         py::handle max_val, py::handle bins, py::handle step, py::handle n) {
    // The list of buckets comes from the frame's own session because the two are joined below.
    // range(n) counts from 0, so n = 3 gives buckets 1, 2 and 3.
    py::object spark = df.attr("sparkSession");
    // str.format writes each value as format(value, '') does
    py::object df_buckets = spark.attr("sql")(py::str("select id+1 as bucket from range({})").format(n));
    // With min 0, max 10 and 5 bins, the value 3 lands in bucket 2 and the value 10 in bucket 6,
    // since the upper bound is exclusive. Values below the minimum get bucket 0 and nulls get a
    // null bucket; neither matches a listed bucket, so the join drops them.
    py::str bucket = py::str("width_bucket({}, {}, {}, {}) as bucket").format(column, min_val, max_val, bins);
    py::str value = py::str("{} + (bucket - 0.5) * {} as value").format(min_val, step);
    // The right outer join keeps each listed bucket even when no row fell into it, and nvl turns
    // its null count into 0. The result therefore has exactly n rows.
    py::object histdf = df.attr("selectExpr")(bucket)
                            .attr("groupBy")("bucket")
                            .attr("count")()
                            .attr("join")(df_buckets, "bucket", "right_outer")
                            .attr("selectExpr")("bucket", value, "nvl(count, 0) as count");
    // One row per bucket comes back: ordering them here spares Spark the sampling
    // job and the exchange of an orderBy.
    py::object by_bucket = py::module_::import("operator").attr("itemgetter")(0);
    py::object rows = a.global("sorted")(histdf.attr("collect")(), py::arg("key") = by_bucket);
    py::list values;
    // Position 2 is the count. As the rows are sorted by bucket, index i of the list belongs to
    // bucket i + 1.
    for (py::handle row : rows) values.append(item(row, 2));
    return values;
}

// Gives bins + 1 edges: min 0, step 2 and 5 bins give 0, 2, 4, 6, 8, 10. Each edge is computed
// from the minimum, so rounding errors do not add up from edge to edge.
py::object edges_of(const Args& a, py::handle min_val, py::handle step, py::handle bins) {
    py::list edges;
    for (py::handle i : a.global("range")(plus(bins, py::int_(1)))) edges.append(plus(min_val, times(i, step)));
    return edges;
}

py::object compute_numeric_histogram(const Params<"df", "value_col", "bins">& a) {
    py::handle df = a["df"], value_col = a["value_col"], bins = a["bins"];
    require_name(value_col);
    require_bins(a, bins);
    require_frame(df, "df");
    py::object np = a.global("np");
    py::object max_val = np.attr("nan"), min_val = np.attr("nan");
    py::object present = py::int_(0);
    py::object column = quoted(value_col);
    require_numeric(df, column, value_col, "computeNumericHistogram", false);
    // both extremes and the non-null count in one aggregate
    py::object first = df.attr("select")(a.global("spark_min")(column), a.global("spark_max")(column),
                                         sql_functions().attr("count")(column))
                           .attr("first")();
    if (!first.is_none()) {
        min_val = item(first, 0);
        max_val = item(first, 1);
        present = item(first, 2);
    }
    if (min_val.is_none() || max_val.is_none())
        raise_error(PyExc_TypeError,
                    "computeNumericHistogram needs at least one non-null value, but column {!r} has none", value_col);
    py::object step = (max_val - min_val) / bins;
    py::str of = py::str(" of column {}").format(repr_of(value_col));
    require_finite(a, min_val, py::str("the minimum") + of);
    require_finite(a, max_val, py::str("the maximum") + of);
    require_finite(a, step, py::str("the bucket width") + of);

    py::object values = bucket_counts(a, df, column, min_val, max_val, bins, step,
                                      plus(bins, py::int_(1)));
    py::object last = item(values, -1);
    if (compare(min_val, max_val, Py_EQ)) {
        // width_bucket gives no bucket when the bounds are equal: every value is the maximum
        last = last + present;
        py::int_ index(-1);
        if (PyObject_SetItem(values.ptr(), index.ptr(), last.ptr()) < 0) throw_python_error();
    }
    if (compare(last, py::int_(0), Py_NE)) {
        py::int_ index(-2);
        py::object merged = check(PyNumber_InPlaceAdd(item(values, -2).ptr(), last.ptr()));
        if (PyObject_SetItem(values.ptr(), index.ptr(), merged.ptr()) < 0) throw_python_error();
    }
    py::object all_but_last = check(PySlice_New(Py_None, py::int_(-1).ptr(), Py_None));
    values = check(PyObject_GetItem(values.ptr(), all_but_last.ptr()));
    py::object edges = edges_of(a, min_val, step, bins);
    return py::make_tuple(edges, values);
}

py::object compute_numeric_histogram2(const Params<"df", "value_col", "max_val", "min_val", "bins">& a) {
    py::handle df = a["df"], value_col = a["value_col"], max_val = a["max_val"], min_val = a["min_val"];
    py::handle bins = a["bins"];
    require_name(value_col);
    require_finite(a, max_val, py::str("max_val"));
    require_finite(a, min_val, py::str("min_val"));
    require_bins(a, bins);
    require_frame(df, "df");
    py::object column = quoted(value_col);
    require_numeric(df, column, value_col, "computeNumericHistogram2", true);
    py::object step = divided(minus(max_val, min_val), bins);
    require_finite(a, step, py::str("the bucket width (max_val - min_val) / bins"));
    py::object values = bucket_counts(a, df, column, min_val, max_val, bins, step, bins);
    py::object edges = edges_of(a, min_val, step, bins);
    return py::make_tuple(edges, values);
}

// --- column kind guess ---------------------------------------------------------------

// `distinct / rows < 0.001`, as the guess decides a column.
bool few_distinct(py::handle distinct, py::handle rows) {
    // The comparison is strict, so 10 distinct values in 10000 rows are not few and 9 are. A
    // single value in 1000 rows gives exactly 0.001, so a column needs more than 1000 rows to
    // pass. Zero integer rows raise ZeroDivisionError.
    py::float_ threshold(0.001);
    return compare(divided(distinct, rows), threshold, Py_LT);
}

constexpr Py_ssize_t kFirstRows = 10000;  // read to the driver

// Which integral or decimal columns have few distinct values, each answer that of
// `select(c).distinct().count()` over all rows:
//   1. the first rows on the driver: for a small frame all of it, so exact; else
//      a lower bound of each column's count;
//   2. one aggregate over all rows: the row count, and per column its extremes and
//      non-null count (so a value that fails to compute fails here as in its own
//      count); the values between the extremes, and a null if there is one, bound the
//      count from above. A lower bound that is already too many values for a category,
//      or an upper bound that is still few enough, settles its column;
//   3. the columns still open with a small upper bound counted in one aggregate of
//      their sets (of bounded size); the others each with its own
//      `distinct().count()`: an aggregate of several distinct counts makes Spark
//      expand every row once per column, which is slower.
// The row count runs on every call, also without a column to count.
std::vector<bool> categorical_by_count(py::handle data, const py::list& names, const py::list& scales) {
    std::size_t n = py::len(names);
    std::vector<bool> few(n, false);
    if (n == 0) {
        data.attr("count")();
        return few;
    }
    py::list selected;
    for (py::handle name : names) selected.append(quoted(name));
    py::list first = data.attr("select")(*selected).attr("limit")(kFirstRows + 1).attr("collect")();
    std::vector<py::object> lower(n);
    for (std::size_t i = 0; i < n; ++i) {
        py::set values;
        for (py::handle row : first) values.add(item(row, static_cast<Py_ssize_t>(i)));
        lower[i] = py::int_(py::len(values));
    }
    if (py::len(first) <= static_cast<std::size_t>(kFirstRows)) {
        py::int_ rows(py::len(first));
        for (std::size_t i = 0; i < n; ++i) few[i] = few_distinct(lower[i], rows);
        return few;
    }

    py::object F = sql_functions();
    py::list aggregates;
    aggregates.append(F.attr("count")(F.attr("lit")(1)));
    for (py::handle name : selected) {
        py::object c = F.attr("col")(name);
        aggregates.append(F.attr("min")(c));
        aggregates.append(F.attr("max")(c));
        aggregates.append(F.attr("count")(c));
    }
    py::object totals = data.attr("agg")(*aggregates).attr("first")();
    py::object rows = item(totals, 0);
    py::object fraction = py::module_::import("fractions").attr("Fraction");
    std::vector<std::size_t> in_sets, alone;
    std::vector<bool> null(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        if (!few_distinct(lower[i], rows)) continue;
        Py_ssize_t at = 1 + 3 * static_cast<Py_ssize_t>(i);
        py::object lo = item(totals, at), hi = item(totals, at + 1);
        null[i] = compare(item(totals, at + 2), rows, Py_LT);
        if (lo.is_none()) {  // nothing but nulls: one value
            few[i] = few_distinct(py::int_(1), rows);
            continue;
        }
        // steps of the column's scale between the extremes, exactly
        py::object span = minus(fraction(hi), fraction(lo));
        span = times(span, check(PyNumber_Power(py::int_(10).ptr(), scales[i].ptr(), Py_None)));
        py::object upper = plus(py::int_(span), py::int_(null[i] ? 2 : 1));
        if (few_distinct(upper, rows)) few[i] = true;
        else if (compare(upper, py::int_(kSmallSet), Py_LE)) in_sets.push_back(i);
        else alone.push_back(i);
    }
    if (!in_sets.empty()) {
        py::list sizes;
        for (std::size_t i : in_sets) sizes.append(F.attr("size")(F.attr("collect_set")(F.attr("col")(selected[i]))));
        py::object counted = data.attr("agg")(*sizes).attr("first")();
        for (std::size_t j = 0; j < in_sets.size(); ++j) {
            std::size_t i = in_sets[j];
            few[i] = few_distinct(plus(item(counted, j), py::int_(null[i] ? 1 : 0)), rows);
        }
    }
    for (std::size_t i : alone) {
        py::object distinct = data.attr("select")(selected[i]).attr("distinct")().attr("count")();
        few[i] = few_distinct(distinct, rows);
    }
    return few;
}

py::object guess_cont_cat_col(const Params<"data">& a) {
    py::handle data = a["data"];
    require_frame(data, "data");
    py::object columns = data.attr("columns");
    py::list categorical;
    py::list numeric_types;
    for (const char* t : {"ByteType", "ShortType", "IntegerType", "LongType", "FloatType", "DoubleType",
                          "DecimalType"})
        numeric_types.append(a.global(t)().attr("typeName")());
    py::list float_types;
    for (const char* t : {"FloatType", "DoubleType"}) float_types.append(a.global(t)().attr("typeName")());
    py::object schema = data.attr("schema");
    py::list counted, scales;
    for (py::handle field : schema) {
        py::object name = field.attr("name");
        py::object data_type = field.attr("dataType");
        py::object type_name = data_type.attr("typeName")();
        if (!contains(numeric_types, type_name)) categorical.append(name);
        else if (!contains(float_types, type_name)) {
            counted.append(name);
            // the step between a decimal's values; a negative scale bounds with step 1
            py::object scale = py::getattr(data_type, "scale", py::int_(0));
            scales.append(compare(scale, py::int_(0), Py_GT) ? scale : py::int_(0));
        }
    }
    std::vector<bool> few = categorical_by_count(data, counted, scales);
    for (std::size_t i = 0; i < few.size(); ++i)
        if (few[i]) categorical.append(counted[i]);
    py::object set = a.global("set"), sorted = a.global("sorted");
    py::object first = sorted(set(categorical));
    py::object second = sorted(set(columns) - set(categorical));
    return py::make_tuple(first, second);
}

// --- model predictions ---------------------------------------------------------------

py::object predict_pandas_udf(const Params<"cols">& a) {
    // Runs on Spark's Python workers, once per batch, with one pandas Series for each UDF
    // argument.
    py::handle cols = a["cols"];
    py::object clf_model = a.captured(0), feature_cols = a.captured(1);
    py::object pd = a.global("pd");
    py::object X = pd.attr("concat")(cols, py::arg("axis") = 1);
    // The names are assigned by position, so feature_cols must be in the same order as the
    // arguments given to the UDF.
    py::setattr(X, "columns", feature_cols);
    // clf_model is the broadcast handle, and its value is the model itself. The wrapping Series is
    // what a scalar pandas UDF has to return, with one prediction per input row.
    return pd.attr("Series")(clf_model.attr("value").attr("predict")(X));
}

py::object predictions_from_sklearn(const Params<"model", "df", "feature_cols", "prediction_label", "target_label",
                                                 "exclude_labels">& a) {
    py::handle model = a["model"];
    py::object df = a.own("df");
    py::object feature_cols = a.own("feature_cols");
    py::object prediction_label = a.own("prediction_label");
    py::handle target_label = a["target_label"];
    py::object exclude_labels = a.own("exclude_labels");

    py::object model_type = type_of(model);
    if (compare(model_type, a.global("SparkPrecalculatedModel"), Py_EQ)) {
        py::object predicted = model.attr("predict")(df);
        return py::make_tuple(predicted, model.attr("prediction_label"));
    }
    require_frame(df, "df");
    if (prediction_label.is_none()) prediction_label = py::str("predictions");
    if (exclude_labels.is_none()) exclude_labels = py::list();
    py::list arguments;
    if (feature_cols.is_none()) {
        py::list derived;
        py::object schema = df.attr("schema");
        for (py::handle field : schema) {
            py::object name = field.attr("name");
            if (compare(name, target_label, Py_NE) && !contains(exclude_labels, name)) {
                derived.append(name);
                arguments.append(quoted(name));  // names from the schema, as identifiers
            }
        }
        feature_cols = std::move(derived);
    } else {
        py::object columns = df.attr("columns");
        for (py::handle name : feature_cols) arguments.append(column_path(columns, name));
    }
    py::object clf_model = df.attr("sparkSession").attr("sparkContext").attr("broadcast")(model);
    py::object per_batch = a.captured(0)(clf_model, feature_cols);  // def predict_pandas_udf(*cols)
    py::object udf = a.global("pandas_udf")("double")(per_batch);
    df = df.attr("withColumn")(prediction_label, udf(*arguments));
    if (!target_label.is_none()) {
        py::object label_datatype = df.attr("schema")[target_label].attr("dataType");
        py::object predicted = a.global("col")(addressed(df, prediction_label));
        py::object prediction = predicted.attr("cast")(label_datatype);
        df = df.attr("withColumn")(prediction_label, prediction);
    }
    return py::make_tuple(df, prediction_label);
}

// The end of both histogram docstrings.
const char* const kHistogramDocTail =
    "        as long as the column is numeric.\n"
    "        Parameters\n"
    "        ----------\n"
    "        df: the dataframe with the data to compute\n"
    "        value_col: column name on which to compute the histogram\n"
    "        min_val: minimum value in the histogram\n"
    "        max_val: maximum value in the histogram\n"
    "        bins: number of histogram buckets to compute\n"
    "\n"
    "        Output Tuple\n"
    "        ----------------\n"
    "        edges: The bucket edges\n"
    "        counts: The count for the corresponding buckets\n"
    "    ";

}  // namespace

int utils_body(PyObject* module) {
    return run_body(module, [](Module& m) {
        m.from_import("typing", {"List", "Optional", "Tuple"});
        m.import("numpy as np");
        m.import("pandas as pd");
        m.from_import("mirel.calculation_handlers", {"proxy_calculation_for_type"});
        m.from_import("pyspark.sql", {"DataFrame as SparkDataFrame"});
        m.from_import("pyspark.sql.functions", {"col", "pandas_udf", "xxhash64"});
        // The aliases keep Spark's max, min and sum from hiding Python's built-ins of the same
        // names in this module.
        m.from_import("pyspark.sql.functions", {"max as spark_max"});
        m.from_import("pyspark.sql.functions", {"min as spark_min"});
        m.from_import("pyspark.sql.functions", {"sum as spark_sum"});
        m.from_import("pyspark.sql.types", {"ByteType", "DecimalType", "DoubleType", "FloatType", "IntegerType",
                                            "LongType", "ShortType"});
        m.from_import(".model", {"SparkPrecalculatedModel"});

        m.def<hash_df>("hash_df", "(df: SparkDataFrame) -> int");
        m.def<compute_numeric_histogram>(
            "computeNumericHistogram",
            "(df: SparkDataFrame, value_col: str, bins: int) -> Tuple[List[float], List[int]]",
            (" This is a function to compute the count/frequency histogram of a given DataFrame column\n" +
             std::string(kHistogramDocTail)).c_str());
        m.def<compute_numeric_histogram2>(
            "computeNumericHistogram2",
            "(df: SparkDataFrame, value_col: str, max_val: float, min_val: float, bins: int)"
            " -> Tuple[List[float], List[int]]",
            (" This is a function to compute the count/frequency histogram of a\n"
             "        given DataFrame column\n" +
             std::string(kHistogramDocTail)).c_str());
        m.def<guess_cont_cat_col>(
            "guess_cont_cat_col", "(data: SparkDataFrame) -> Tuple[List[str], List[str]]",
            "\n"
            "    Function attempts to guess which columns have categorical data and which    ones have continuous data\n"
            "\n"
            "    :param data: input data\n"
            "    :type data: numpy array or pandas Dataframe\n"
            "    :param names_col: a list of all the column names in data\n"
            "    :type names_col: numpy array of strings\n"
            "    :return: A tuple of Numpy arrays. The first array has column names\n"
            "        that we assume are categorical features. The second array has column\n"
            "        names that we assume are continuous features.\n"
            "\n"
            "    test to implemnet: there is no column name that is not categorized as\n"
            "    continuous or categorical\n"
            "\n"
            "    ");

        // predictions_from_sklearn receives this factory as captured(0). Calling it with the
        // broadcast model and the feature names gives the function its captured(0) and
        // captured(1), in that order.
        py::object per_batch =
            m.nested<predict_pandas_udf>("predictions_from_sklearn", "predict_pandas_udf", "(*cols)");
        // The decorator is built from names read back from the module, so both imports must
        // already have run.
        m.decorated<predictions_from_sklearn>(
            "predictions_from_sklearn", {m["proxy_calculation_for_type"]("predictions", m["SparkDataFrame"])},
            "(model, df: SparkDataFrame, feature_cols: Optional[List[str]] = None,"
            " prediction_label: Optional[str] = None, target_label: Optional[str] = None,"
            " exclude_labels: Optional[List[str]] = None)",
            nullptr, py::make_tuple(per_batch));
    });
}

}  // namespace spark

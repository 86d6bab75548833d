// spark/metrics: accuracy and fairness metrics on Spark DataFrames.
#include "body.hpp"
#include "modules.hpp"
#include "ops.hpp"

namespace spark {
namespace {

// --- rate metrics ------------------------------------------------------------------

// The mean of a 0/1 indicator of `condition()` over `frame`, in one aggregation, rounded
// to two decimals; NaN when the frame has no rows. Steps in the order of the expression
// `frame.select(avg(spark_when(<condition>, 1).otherwise(0))).first()`, so is the first error.
template <class Condition>
py::object share(const Args& a, py::handle frame, Condition condition) {
    // `select` is looked up before `condition()` runs, and the callers' lambdas resolve their
    // column names inside that call. A frame without `select` therefore fails before a bad column
    // name does.
    py::object select = frame.attr("select");
    py::object avg = a.global("avg"), when = a.global("spark_when");
    // A comparison with a null on either side is null in Spark, so it falls to `otherwise(0)`: the
    // row counts as a miss but stays in the denominator. Predictions 1, null, 0 against labels 1,
    // 1, 1 give 1/3, returned as 0.33.
    py::object indicator = when(condition(), 1).attr("otherwise")(0);
    // `first()` is the action that starts the Spark job; everything before it only builds the
    // plan.
    py::object avg_row = select(avg(indicator)).attr("first")();
    if (avg_row.is_none()) return a.global("math").attr("nan");
    py::object avg_value = item(avg_row, 0);
    if (avg_value.is_none()) return a.global("math").attr("nan");  // no rows: Spark's average is null
    // The module body imports no `round` from PySpark, so this name reaches Python's builtin,
    // which works on the fetched number. Importing Spark's `round` into the module would shadow it
    // and break this line.
    return a.global("round")(avg_value, 2);
}

// The share of correct predictions among the rows labelled `outcome`. Column names
// that are top-level columns of `data` are addressed as such (column_path).
py::object rate(const Args& a, py::handle pred, py::handle label, py::handle outcome, py::handle data) {
    require_frame(data, "data");
    // The columns are read once, and both names are resolved against that list. Filtering keeps
    // the columns as they are, so the resolved names also hold for `narrowed`.
    py::object columns = data.attr("columns");
    py::object pred_col = column_path(columns, pred), label_name = column_path(columns, label);
    py::object filter = data.attr("filter");
    py::object label_col = a.global("col")(label_name);
    // Rows with a null label do not pass this filter, so they count neither as hits nor in the
    // denominator.
    py::object narrowed = filter(comparison(label_col, a.global("lit")(outcome), Py_EQ));
    return share(a, narrowed, [&] {
        py::object predicted = narrowed[pred_col];
        // Every label left equals `outcome`, so this counts predictions of `outcome`. With labels
        // 1, 1, 1, 0, predictions 1, 0, 1, 1 and outcome 1, three rows remain and two match: 0.67.
        return comparison(predicted, narrowed[label_name], Py_EQ);
    });
}

py::object spark_accuracy(const Params<"pred", "label", "data", "kwargs">& a) {
    py::handle data = a["data"];
    require_frame(data, "data");
    py::object columns = data.attr("columns");
    // Capturing by reference is sound here because `share` calls the lambda before it returns and
    // does not keep it.
    return share(a, data, [&] {
        py::object predicted = data[column_path(columns, a["pred"])];
        return comparison(predicted, data[column_path(columns, a["label"])], Py_EQ);
    });
}

py::object spark_true_pos_rate(const Params<"pred", "label", "positive_outcome_label", "data", "kwargs">& a) {
    return rate(a, a["pred"], a["label"], a["positive_outcome_label"], a["data"]);
}

// The same computation as the positive rate, over the rows with the negative label. Labels 0, 0, 1
// with predictions 0, 1, 1 and outcome 0 give 0.5.
py::object spark_true_neg_rate(const Params<"pred", "label", "negative_outcome_label", "data", "kwargs">& a) {
    return rate(a, a["pred"], a["label"], a["negative_outcome_label"], a["data"]);
}

// No label column is involved and no row is filtered out, so the denominator is the whole frame.
// Predictions 1, 0, 1, 1 with positive label 1 give 0.75.
py::object spark_demographic_parity(const Params<"pred", "positive_outcome_label", "data", "kwargs">& a) {
    py::handle data = a["data"];
    require_frame(data, "data");
    py::object columns = data.attr("columns");
    return share(a, data, [&] {
        py::object predicted = data[column_path(columns, a["pred"])];
        return comparison(predicted, a.global("lit")(a["positive_outcome_label"]), Py_EQ);
    });
}

// --- composites: one call of a registered rate, its result unchanged -------------------

template <class P>
py::object positive_rate(const P& a) {
    // The rate is looked up by its Python name at call time, so the call goes through the
    // decorated function bound in the module, not straight to the C++ one. Renaming that
    // registration would break this call.
    return a.global("spark_true_pos_rate")(py::arg("pred") = a["pred"], py::arg("label") = a["label"],
                                           py::arg("positive_outcome_label") = a["positive_outcome_label"],
                                           py::arg("data") = a["data"]);
}

py::object spark_equal_odds_tpr(const Params<"pred", "label", "positive_outcome_label", "data", "kwargs">& a) {
    return positive_rate(a);
}

py::object spark_equal_odds_tnr(const Params<"pred", "label", "negative_outcome_label", "data", "kwargs">& a) {
    return a.global("spark_true_neg_rate")(py::arg("pred") = a["pred"], py::arg("label") = a["label"],
                                           py::arg("negative_outcome_label") = a["negative_outcome_label"],
                                           py::arg("data") = a["data"]);
}

py::object spark_equal_opportunity(const Params<"pred", "label", "positive_outcome_label", "data", "kwargs">& a) {
    return positive_rate(a);
}

py::object spark_individual_fairness(const Params<"data", "pred", "args", "kwargs">&) {
    // `raise` leaves by exception, which is why no return follows.
    raise(PyExc_NotImplementedError, py::str("Individual fairness not implemented for spark datasets."));
}

// --- metric difference ---------------------------------------------------------------

using MetricDiffParams = Params<"metric", "pred", "label", "protected", "data", "privileged", "unprivileged",
                                "positive_outcome_label", "negative_outcome_label", "args", "kwargs">;

// metric(...)[metric.__name__] on one group's frame.
py::object group_result(const MetricDiffParams& a, py::handle group) {
    py::handle metric = a["metric"];
    // Both outcome labels and `label` are passed whatever the metric needs. A metric that uses
    // fewer must take the rest through `**kwargs`, as `spark_demographic_parity` does with `label`
    // and the negative label.
    py::object result = metric(py::arg("data") = group, py::arg("pred") = a["pred"], py::arg("label") = a["label"],
                               py::arg("positive_outcome_label") = a["positive_outcome_label"],
                               py::arg("negative_outcome_label") = a["negative_outcome_label"]);
    // The result must be indexable by the metric's own `__name__`; a bare number, such as `share`
    // returns, would raise a TypeError here.
    return result[metric.attr("__name__")];
}

// The privileged result minus the unprivileged one, whatever the two are (an
// unprivileged 0 included); the two group frames are lazy filters of `data`.
py::object spark_metric_diff(const MetricDiffParams& a) {
    // This test precedes the frame check, so this metric yields NaN whatever `data` is, and is
    // never called.
    if (compare(a["metric"].attr("__name__"), py::str("individual_fairness_cf"), Py_EQ))
        return a.global("math").attr("nan");
    py::handle data = a["data"];
    require_frame(data, "data");
    // data.filter(col(protected).isin(group)), the method read before its argument is made
    py::object protected_col = addressed(data, a["protected"]);
    // A null protected value matches neither list, so such rows fall out of both groups. A value
    // present in both lists puts its rows in both groups.
    auto group = [&](py::handle members) {
        py::object filter = data.attr("filter");
        return filter(a.global("col")(protected_col).attr("isin")(members));
    };
    py::object priv_data = group(a["privileged"]);
    py::object unpriv_data = group(a["unprivileged"]);
    py::object res_priv = group_result(a, priv_data);
    py::object res_unpriv = group_result(a, unpriv_data);
    // Results of 0.8 and 0.5 give about 0.3; a negative value means the unprivileged group scored
    // higher. A NaN on either side makes the difference NaN, and the difference is not rounded
    // again.
    return minus(res_priv, res_unpriv);
}

// @proxy_calculation_for_type(calculation, SparkDataframe) over a def: the decorator
// is made before the function, its result bound under the name.
template <auto F>
void registered(const Module& m, const char* calculation, const char* name, const char* signature,
                const char* doc = nullptr) {
    // `m[...]` reads both names at registration, so their imports must already have run.
    m.decorated<F>(name, {m["proxy_calculation_for_type"](calculation, m["SparkDataframe"])}, signature, doc);
}

}  // namespace

int metrics_body(PyObject* module) {
    return run_body(module, [](Module& m) {
        m.set("__doc__", py::str("\nMetric calculations for spark dataframes\n\n"));
        m.import("math");
        m.from_import("typing", {"Any", "Callable"});
        m.from_import("mirel.calculation_handlers", {"proxy_calculation_for_type"});
        m.from_import("pyspark.sql.dataframe", {"DataFrame as SparkDataframe"});
        m.from_import("pyspark.sql.functions", {"col", "lit", "avg"});
        // `share` looks this function up as `spark_when`, so the alias has to stay in step with
        // it.
        m.from_import("pyspark.sql.functions", {"when as spark_when"});

        registered<spark_accuracy>(m, "accuracy", "spark_accuracy",
                                   "(pred: str, label: str, data: SparkDataframe, **kwargs)");
        registered<spark_true_pos_rate>(
            m, "true_pos_rate", "spark_true_pos_rate",
            "(pred: str, label: str, positive_outcome_label: str, data: SparkDataframe, **kwargs)");
        registered<spark_true_neg_rate>(
            m, "true_neg_rate", "spark_true_neg_rate",
            "(pred: str, label: str, negative_outcome_label: str, data: SparkDataframe, **kwargs)");
        registered<spark_demographic_parity>(m, "demographic_parity", "spark_demographic_parity",
                                             "(pred: str, positive_outcome_label: Any, data: SparkDataframe, **kwargs)",
                                             " Demographic parity = nr of predicted positive labels /\n"
                                             "                             nr of predictions\n"
                                             "    ");
        registered<spark_equal_odds_tpr>(
            m, "equal_odds_tpr", "spark_equal_odds_tpr",
            "(pred: str, label: str, positive_outcome_label: Any, data: SparkDataframe, **kwargs)");
        registered<spark_equal_odds_tnr>(
            m, "equal_odds_tnr", "spark_equal_odds_tnr",
            "(pred: str, label: str, negative_outcome_label: Any, data: SparkDataframe, **kwargs)");
        // `spark_true_pos_rate` is needed only when this function is called, so the order of the
        // registrations does not matter to it.
        registered<spark_equal_opportunity>(
            m, "equal_opportunity", "spark_equal_opportunity",
            "(pred: str, label: str, positive_outcome_label: Any, data: SparkDataframe, **kwargs) -> dict",
            " Equal opportunity metric is the same as true_pos_rate\n"
            "    ");
        registered<spark_individual_fairness>(
            m, "individual_fairness", "spark_individual_fairness", "(data, pred, *args, **kwargs)",
            "Individual fairness is not available for spark dataframes: always raises\n"
            "NotImplementedError.");
        // The parameter names here match those of `MetricDiffParams`, in the same order.
        registered<spark_metric_diff>(
            m, "metric_diff", "spark_metric_diff",
            "(metric: Callable, pred: str, label: str, protected: str, data: SparkDataframe,"
            " privileged: str, unprivileged: str, positive_outcome_label: str,"
            " negative_outcome_label: str, *args, **kwargs) -> float",
            "Difference of a metric between two groups of a protected column.\n"
            "\n"
            "`metric` is computed on the rows of `data` whose `protected` value is in\n"
            "`privileged` and on those whose value is in `unprivileged`; each result is\n"
            "indexed by `metric.__name__`. Returns the privileged result minus the\n"
            "unprivileged one, or NaN when the metric is individual_fairness_cf.");
    });
}

}  // namespace spark

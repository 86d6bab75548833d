// spark/metrics: accuracy and fairness metrics on Spark DataFrames.
#include "body.hpp"
#include "modules.hpp"

namespace spark {

int metrics_body(PyObject* module) {
    return run_body(module, [](Module& m) {
        m.set("__doc__", py::str("\nMetric calculations for spark dataframes\n\n"));
        m.import("math");
        m.from_import("typing", {"Any", "Callable"});
        m.from_import("mirel.calculation_handlers", {"proxy_calculation_for_type"});
        m.from_import("pyspark.sql.dataframe", {"DataFrame as SparkDataframe"});
        m.from_import("pyspark.sql.functions", {"col", "lit", "avg"});
        m.from_import("pyspark.sql.functions", {"when as spark_when"});

        // @proxy_calculation_for_type(calculation, SparkDataframe) over a def: the
        // decorator is made before the function, its result bound under the name.
        auto registered = [&](const char* calculation, const char* name, const char* signature,
                              const char* doc = nullptr) {
            m.decorated<not_built>(name, {m["proxy_calculation_for_type"](calculation, m["SparkDataframe"])},
                                   signature, doc);
        };
        registered("accuracy", "spark_accuracy", "(pred: str, label: str, data: SparkDataframe, **kwargs)");
        registered("true_pos_rate", "spark_true_pos_rate",
                   "(pred: str, label: str, positive_outcome_label: str, data: SparkDataframe, **kwargs)");
        registered("true_neg_rate", "spark_true_neg_rate",
                   "(pred: str, label: str, negative_outcome_label: str, data: SparkDataframe, **kwargs)");
        registered("demographic_parity", "spark_demographic_parity",
                   "(pred: str, positive_outcome_label: Any, data: SparkDataframe, **kwargs)",
                   " Demographic parity = nr of predicted positive labels /\n"
                   "                             nr of predictions\n"
                   "    ");
        registered("equal_odds_tpr", "spark_equal_odds_tpr",
                   "(pred: str, label: str, positive_outcome_label: Any, data: SparkDataframe, **kwargs)");
        registered("equal_odds_tnr", "spark_equal_odds_tnr",
                   "(pred: str, label: str, negative_outcome_label: Any, data: SparkDataframe, **kwargs)");
        registered("equal_opportunity", "spark_equal_opportunity",
                   "(pred: str, label: str, positive_outcome_label: Any, data: SparkDataframe, **kwargs)"
                   " -> dict",
                   " Equal opportunity metric is the same as true_pos_rate\n"
                   "    ");
        registered("individual_fairness", "spark_individual_fairness", "(data, pred, *args, **kwargs)",
                   "Individual fairness is not available for spark dataframes: always raises\n"
                   "NotImplementedError.");
        registered("metric_diff", "spark_metric_diff",
                   "(metric: Callable, pred: str, label: str, protected: str, data: SparkDataframe,"
                   " privileged: str, unprivileged: str, positive_outcome_label: str,"
                   " negative_outcome_label: str, *args, **kwargs) -> float",
                   "Difference of a metric between two groups of a protected column.\n"
                   "\n"
                   "`metric` is computed on the rows of `data` whose `protected` value is in\n"
                   "`privileged` and on those whose value is in `unprivileged`; each result is\n"
                   "indexed by `metric.__name__`. Returns the privileged result minus the\n"
                   "unprivileged one, or NaN when the unprivileged result is 0 or the metric is\n"
                   "individual_fairness_cf.");
    });
}

}  // namespace spark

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

        auto registered = [&](const char* calculation, const char* name, const char* signature) {
            py::object decorator = m["proxy_calculation_for_type"](calculation, m["SparkDataframe"]);
            m.set(name, decorator(m.function<not_built>(name, signature)));
        };
        registered("accuracy", "spark_accuracy", "(pred: str, label: str, data: SparkDataframe, **kwargs)");
        registered("true_pos_rate", "spark_true_pos_rate",
                   "(pred: str, label: str, positive_outcome_label: Any, data: SparkDataframe, **kwargs)");
        registered("true_neg_rate", "spark_true_neg_rate",
                   "(pred: str, label: str, negative_outcome_label: Any, data: SparkDataframe, **kwargs)");
        registered("demographic_parity", "spark_demographic_parity",
                   "(pred: str, positive_outcome_label: Any, data: SparkDataframe, **kwargs)");
        registered("equal_odds_tpr", "spark_equal_odds_tpr",
                   "(pred: str, label: str, positive_outcome_label: Any, data: SparkDataframe, **kwargs)");
        registered("equal_odds_tnr", "spark_equal_odds_tnr",
                   "(pred: str, label: str, negative_outcome_label: Any, data: SparkDataframe, **kwargs)");
        registered("equal_opportunity", "spark_equal_opportunity",
                   "(pred: str, label: str, positive_outcome_label: Any, data: SparkDataframe, **kwargs)");
        registered("individual_fairness", "spark_individual_fairness", "(data, pred, *args, **kwargs)");
        registered("metric_diff", "spark_metric_diff",
                   "(metric: Callable, pred: str, label: str, protected: str, data: SparkDataframe,"
                   " privileged: Any, unprivileged: Any, positive_outcome_label: Any,"
                   " negative_outcome_label: Any, *args, **kwargs)");
    });
}

}  // namespace spark

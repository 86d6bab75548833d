// spark/__init__
#include "body.hpp"
#include "modules.hpp"

namespace spark {

// Fills the package's namespace and hooks it into mirel. Once the names are imported,
// spark_histogram_handler is registered with mirel for PySpark's DataFrame type, so importing the
// package is enough to make that registration happen. The lambda reads the names back from the
// module, so the imports have to come first.
int package_body(PyObject* module) {
    return run_body(module, [](Module& m) {
        m.from_import("mirel", {"register_histogram_handler"});
        m.from_import("pyspark.sql.dataframe", {"DataFrame as SparkDataFrame"});
        m.from_import(".calculation_handlers", {"spark_histogram_handler", "spark_ks_2samp"});
        m.from_import(".datasets", {"BiasSparkDataset", "BiasSparkDatasetBuilder", "SimpleSparkDataset",
                                    "SimpleSparkDatasetBuilder"});
        m.from_import(".metrics", {"spark_accuracy", "spark_demographic_parity", "spark_equal_odds_tnr",
                                   "spark_equal_odds_tpr", "spark_equal_opportunity", "spark_metric_diff",
                                   "spark_true_neg_rate", "spark_true_pos_rate"});
        m.from_import(".model", {"SparkPrecalculatedModel"});
        m.from_import(".utils", {"predictions_from_sklearn"});

        py::object register_histogram_handler = m["register_histogram_handler"];
        py::object data_type = m["SparkDataFrame"];
        py::object handler = m["spark_histogram_handler"];
        register_histogram_handler(data_type, handler);

        // The metric functions, the handlers and predictions_from_sklearn stay reachable as
        // attributes, but a star import brings in just these five names.
        m.set("__all__", py::list(py::make_tuple("SimpleSparkDataset", "BiasSparkDataset",
                                                 "SimpleSparkDatasetBuilder", "BiasSparkDatasetBuilder",
                                                 "SparkPrecalculatedModel")));
    });
}

}  // namespace spark

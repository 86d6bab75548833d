// spark/calculation_handlers: histogram comparison and the Kolmogorov-Smirnov test.
#include "body.hpp"
#include "modules.hpp"

namespace spark {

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

        m.def<not_built>("id_func", "(x)");
        m.def<not_built>("scale_range", "(input, min, max)");
        m.def<not_built>("spark_histogram_handler",
                         "(expected_dist: SparkDataframe, new_dist: SparkDataframe,"
                         " number_of_bins: Optional[int] = None, bucket_type: str = 'bins',"
                         " is_categorical: bool = False, breakpoints: Optional[List[float]] = None, **kwargs)"
                         " -> Tuple[List[float], List[float]]");
        m.def<not_built>("get_cdf", "(df: SparkDataframe, col_name: str) -> SparkDataframe");

        m.decorated<not_built>("spark_ks_2samp", {m["proxy_calculation_for_type"]("ks_2samp", m["SparkDataframe"])},
                               "(df1: SparkDataframe, df2: SparkDataframe) -> Tuple[float, float]");
    });
}

}  // namespace spark

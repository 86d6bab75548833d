// spark/utils: DataFrame hash, numeric histograms, column kind guess, model predictions.
#include "body.hpp"
#include "modules.hpp"

namespace spark {

int utils_body(PyObject* module) {
    return run_body(module, [](Module& m) {
        m.from_import("typing", {"List", "Optional", "Tuple"});
        m.import("numpy as np");
        m.import("pandas as pd");
        m.from_import("mirel.calculation_handlers", {"proxy_calculation_for_type"});
        m.from_import("pyspark.sql", {"DataFrame as SparkDataFrame"});
        m.from_import("pyspark.sql.functions", {"col", "pandas_udf", "xxhash64"});
        m.from_import("pyspark.sql.functions", {"max as spark_max"});
        m.from_import("pyspark.sql.functions", {"min as spark_min"});
        m.from_import("pyspark.sql.functions", {"sum as spark_sum"});
        m.from_import("pyspark.sql.types", {"ByteType", "DecimalType", "DoubleType", "FloatType", "IntegerType",
                                            "LongType", "ShortType"});
        m.from_import(".model", {"SparkPrecalculatedModel"});

        m.def<not_built>("hash_df", "(df: SparkDataFrame) -> int");
        m.def<not_built>("computeNumericHistogram",
                         "(df: SparkDataFrame, value_col: str, bins: int) -> Tuple[List[float], List[int]]");
        m.def<not_built>("computeNumericHistogram2",
                         "(df: SparkDataFrame, value_col: str, max_val: float, min_val: float, bins: int)"
                         " -> Tuple[List[float], List[int]]");
        m.def<not_built>("guess_cont_cat_col", "(data: SparkDataFrame) -> Tuple[List[str], List[str]]");

        py::object register_predictions = m["proxy_calculation_for_type"]("predictions", m["SparkDataFrame"]);
        m.set("predictions_from_sklearn",
              register_predictions(m.function<not_built>(
                  "predictions_from_sklearn",
                  "(model, df: SparkDataFrame, feature_cols: Optional[List[str]] = None,"
                  " prediction_label: Optional[str] = None, target_label: Optional[str] = None,"
                  " exclude_labels: Optional[List[str]] = None)")));
    });
}

}  // namespace spark

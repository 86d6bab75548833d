// spark/datasets/base_spark_dataset: BaseSparkDatasetMixin, the Spark half of every dataset.
#include "../body.hpp"
#include "../modules.hpp"

namespace spark {

int base_spark_dataset_body(PyObject* module) {
    return run_body(module, [](Module& m) {
        m.from_import("functools", {"lru_cache"});
        m.from_import("typing", {"Any", "Dict", "Iterable", "List", "Optional", "Sequence", "Tuple"});
        m.import("pandas as pd");
        m.from_import("mirel.datasets", {"AbstractDataset", "DataBackend", "DatasetSegment"});
        m.from_import("mirel.utils", {"ensure_mutual_exclusion"});
        m.from_import("pyspark.sql", {"SparkSession"});
        m.from_import("pyspark.sql.dataframe", {"DataFrame"});
        m.from_import("pyspark.sql.types", {"StructType"});
        m.from_import("..utils", {"computeNumericHistogram"});

        ClassBody c(m, "BaseSparkDatasetMixin", "");
        c.def<not_built>("__init__", "(self)");
        c.finish();
    });
}

}  // namespace spark

// spark/datasets/bias_spark_dataset: BiasSparkDataset.
#include "../body.hpp"
#include "../modules.hpp"

namespace spark {

int bias_spark_dataset_body(PyObject* module) {
    return run_body(module, [](Module& m) {
        m.from_import("functools", {"lru_cache"});
        m.from_import("mirel.datasets", {"BiasDataset"});
        m.from_import("pyspark.sql.dataframe", {"DataFrame"});
        m.from_import("..utils", {"hash_df"});
        m.from_import(".base_spark_dataset", {"BaseSparkDatasetMixin"});

        ClassBody c(m, "BiasSparkDataset", "BaseSparkDatasetMixin, BiasDataset[DataFrame, DataFrame]");
        c.def<not_built>("__init__", "(self, *args, **kwargs)");
        c.finish();
    });
}

}  // namespace spark

// spark/datasets/simple_spark_dataset: SimpleSparkDataset.
#include "../body.hpp"
#include "../modules.hpp"

namespace spark {

int simple_spark_dataset_body(PyObject* module) {
    return run_body(module, [](Module& m) {
        m.from_import("mirel.datasets", {"SimpleDataset"});
        m.from_import("pyspark.sql.dataframe", {"DataFrame"});
        m.from_import("..utils", {"hash_df"});
        m.from_import(".base_spark_dataset", {"BaseSparkDatasetMixin"});

        ClassBody c(m, "SimpleSparkDataset", "BaseSparkDatasetMixin, SimpleDataset[DataFrame, DataFrame]");
        c.def<not_built>("__init__", "(self, *args, **kwargs)");
        c.finish();
    });
}

}  // namespace spark

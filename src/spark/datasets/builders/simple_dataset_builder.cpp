// spark/datasets/builders/simple_dataset_builder: SimpleSparkDatasetBuilder and DatasetError.
#include "../../body.hpp"
#include "../../modules.hpp"

namespace spark {

int simple_dataset_builder_body(PyObject* module) {
    return run_body(module, [](Module& m) {
        m.from_import("mirel.config", {"use_config_for_missing_args", "use_config_section_for_missing_args"});
        m.from_import("mirel.datasets", {"SimpleDataset"});
        m.from_import("pyspark.sql.dataframe", {"DataFrame as SparkDataFrame"});
        m.from_import("...utils", {"guess_cont_cat_col as spark_guess_cont_cat_col"});
        m.from_import("..", {"SimpleSparkDataset"});

        ClassBody e(m, "DatasetError", "Exception");
        e.finish();

        ClassBody c(m, "SimpleSparkDatasetBuilder", "");
        py::object config = c["use_config_for_missing_args"];
        c.set("dataset", c["classmethod"](config(c.function<not_built>("dataset", "(cls, **kwargs)"))));
        py::object section = c["use_config_section_for_missing_args"](py::arg("section_name") = "dataset");
        c.set("datasets", c["classmethod"](section(c.function<not_built>("datasets", "(cls, **kwargs)"))));
        c.finish();
    });
}

}  // namespace spark

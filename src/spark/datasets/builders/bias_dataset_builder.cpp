// spark/datasets/builders/bias_dataset_builder: BiasSparkDatasetBuilder.
#include "../../body.hpp"
#include "../../modules.hpp"

namespace spark {

int bias_dataset_builder_body(PyObject* module) {
    return run_body(module, [](Module& m) {
        m.from_import("mirel.config", {"use_config_for_missing_args", "use_config_section_for_missing_args"});
        m.from_import("..", {"BiasSparkDataset"});
        m.from_import(".simple_dataset_builder", {"DatasetError", "SimpleSparkDatasetBuilder"});

        ClassBody c(m, "BiasSparkDatasetBuilder", "SimpleSparkDatasetBuilder");
        py::object config = c["use_config_for_missing_args"];
        c.set("dataset", c["classmethod"](config(c.function<not_built>("dataset", "(cls, **kwargs)"))));
        c.finish();
    });
}

}  // namespace spark

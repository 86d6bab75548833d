// spark/datasets/__init__
#include "../body.hpp"
#include "../modules.hpp"

namespace spark {

// Binds the classes of three submodules as names of the package; a class added to an import here
// reaches a star import only when `__all__` lists it too.
int datasets_body(PyObject* module) {
    return run_body(module, [](Module& m) {
        m.from_import(".simple_spark_dataset", {"SimpleSparkDataset"});
        m.from_import(".bias_spark_dataset", {"BiasSparkDataset"});
        m.from_import(".builders", {"SimpleSparkDatasetBuilder", "BiasSparkDatasetBuilder"});
        m.set("__all__", py::list(py::make_tuple("SimpleSparkDataset", "BiasSparkDataset",
                                                 "SimpleSparkDatasetBuilder", "BiasSparkDatasetBuilder")));
    });
}

}  // namespace spark

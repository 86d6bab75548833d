// spark/datasets/builders/__init__
#include "../../body.hpp"
#include "../../modules.hpp"

namespace spark {

// Imports the two builder classes from their own modules and lists exactly those two names in
// __all__, so a star import yields nothing else.
int builders_body(PyObject* module) {
    return run_body(module, [](Module& m) {
        m.from_import(".simple_dataset_builder", {"SimpleSparkDatasetBuilder"});
        m.from_import(".bias_dataset_builder", {"BiasSparkDatasetBuilder"});
        m.set("__all__", py::list(py::make_tuple("SimpleSparkDatasetBuilder", "BiasSparkDatasetBuilder")));
    });
}

}  // namespace spark

// spark/model: a model over predictions stored in a Spark DataFrame.
#include "body.hpp"
#include "modules.hpp"

namespace spark {

int model_body(PyObject* module) {
    return run_body(module, [](Module& m) {
        m.import("uuid");
        m.from_import("typing", {"Optional"});
        m.from_import("mirel.model", {"BaseModel"});
        m.from_import("pyspark.sql", {"DataFrame as SparkDataFrame"});

        ClassBody c(m, "SparkPrecalculatedModel", "BaseModel");
        c.set("NAME", py::str("SparkPrecalculated"));
        c.def<not_built>("__init__",
                         "(self, features: SparkDataFrame, prediction_label: str, model_label: Optional[str] = None)"
                         " -> None");
        c.def<not_built>("fit", "(self, x, y)");
        c.def<not_built>("predict", "(self, x: SparkDataFrame)");
        c.finish();
    });
}

}  // namespace spark

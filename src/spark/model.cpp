// spark/model: a model over predictions stored in a Spark DataFrame.
#include "body.hpp"
#include "modules.hpp"
#include "ops.hpp"

namespace spark {
namespace {

py::object init(const Args& a) {
    py::handle self = a[0], features = a[1], prediction_label = a[2], model_label = a[3];
    py::object stored = features.attr("persist")();
    py::setattr(self, "features", stored);
    py::setattr(self, "prediction_label", prediction_label);
    py::setattr(self, "model_fitted", self);
    if (model_label.is_none()) {
        py::handle cls(reinterpret_cast<PyObject*>(Py_TYPE(self.ptr())));
        py::object uuid1 = a.global("uuid").attr("uuid1")();
        py::object name = cls.attr("NAME");
        py::object label = name + py::str("_") + py::str(uuid1);
        py::setattr(self, "model_label", label);
    } else {
        py::setattr(self, "model_label", model_label);
    }
    return py::none();
}

py::object fit(const Args&) { return py::none(); }

py::object predict(const Args& a) {
    py::handle self = a[0], x = a[1];
    int is_frame = PyObject_IsInstance(x.ptr(), a.global("SparkDataFrame").ptr());
    if (is_frame < 0) throw_python_error();
    if (!is_frame) {
        py::str spec("");
        py::object name = check(PyObject_Format(self.attr("NAME").ptr(), spec.ptr()));
        py::object message = name + py::str(" can only predict on a spark dataframe");
        PyErr_SetObject(PyExc_ValueError, message.ptr());
        throw_python_error();
    }
    py::object features = self.attr("features");
    py::object feature_cols = features.attr("columns");
    py::object set = a.global("set"), list = a.global("list");
    py::object join_cols = list(set(self.attr("features").attr("columns")) & set(x.attr("columns")));
    py::object distinct = self.attr("features").attr("dropDuplicates")(py::arg("subset") = feature_cols);
    py::object df_with_predictions = x.attr("join")(distinct, py::arg("on") = join_cols, py::arg("how") = "left");
    // names from the schemas, selected as identifiers
    py::list selected;
    for (py::handle name : x.attr("columns")) selected.append(quoted(name));
    selected.append(self.attr("prediction_label"));
    return df_with_predictions.attr("select")(selected);
}

}  // namespace

int model_body(PyObject* module) {
    return run_body(module, [](Module& m) {
        m.import("uuid");
        m.from_import("typing", {"Optional"});
        m.from_import("mirel.model", {"BaseModel"});
        m.from_import("pyspark.sql", {"DataFrame as SparkDataFrame"});

        ClassBody c(m, "SparkPrecalculatedModel", "BaseModel");
        c.set("NAME", py::str("SparkPrecalculated"));
        c.def<init>("__init__",
                    "(self, features: SparkDataFrame, prediction_label: str, model_label: Optional[str] = None)"
                    " -> None");
        c.def<fit>("fit", "(self, x, y)");
        c.def<predict>("predict", "(self, x: SparkDataFrame)");
        c.finish();
    });
}

}  // namespace spark

// spark/model: a model over predictions stored in a Spark DataFrame.
#include "body.hpp"
#include "modules.hpp"
#include "ops.hpp"

namespace spark {
namespace {

// Leaves the instance ready for predict at once: the frame that persist() returns is the one kept
// and joined against later.
py::object init(const Params<"self", "features", "prediction_label", "model_label">& a) {
    py::handle self = a["self"], features = a["features"], prediction_label = a["prediction_label"];
    py::handle model_label = a["model_label"];
    // AttributeError, as persist() of anything else raises, with a message that says what is wanted
    require_frame(features, "features", false, PyExc_AttributeError);
    py::object stored = features.attr("persist")();
    py::setattr(self, "features", stored);
    py::setattr(self, "prediction_label", prediction_label);
    // The instance refers to itself here, so reference counting alone does not free it; Python's
    // cycle collector has to.
    py::setattr(self, "model_fitted", self);
    // Only None asks for a generated label, such as "SparkPrecalculated_" followed by a UUID; an
    // empty string is kept as given.
    if (model_label.is_none()) {
        // type(self).NAME + "_" + str(uuid.uuid1()), left to right
        py::object head = plus(type_of(self).attr("NAME"), py::str("_"));
        py::object uuid1 = a.global("uuid").attr("uuid1")();
        py::setattr(self, "model_label", plus(head, str_of(uuid1)));
    } else {
        py::setattr(self, "model_label", model_label);
    }
    return py::none();
}

// The predictions already exist, so the arguments are ignored and None, not the model, is
// returned.
py::object fit(const Args&) { return py::none(); }

// Looks predictions up with a left join instead of computing them: a row of x without a match
// stays, with a null prediction.
py::object predict(const Params<"self", "x">& a) {
    py::handle self = a["self"], x = a["x"];
    if (!is_instance(x, a.global("SparkDataFrame")))
        raise(PyExc_ValueError, format_of(self.attr("NAME")) + py::str(" can only predict on a spark dataframe"));
    py::object features = self.attr("features");
    py::object feature_cols = features.attr("columns");
    py::object set = a.global("set"), list = a.global("list");
    // Join keys are the names both frames share, matched exactly: stored a, b, p and incoming a,
    // b, c join on a and b.
    py::object join_cols = list(set(self.attr("features").attr("columns")) & set(x.attr("columns")));
    // Rows equal in every stored column collapse to one, so exact repeats do not multiply the rows
    // of x in the join.
    py::object distinct = self.attr("features").attr("dropDuplicates")(py::arg("subset") = feature_cols);
    // Joining on names rather than on a condition leaves one copy of each key column, so the plain
    // names selected below are not ambiguous.
    py::object df_with_predictions = x.attr("join")(distinct, py::arg("on") = join_cols, py::arg("how") = "left");
    // names from the schemas, selected as identifiers; the prediction label as a column of the join
    py::list selected;
    py::object columns = x.attr("columns");
    for (py::handle name : columns) selected.append(quoted(name));
    selected.append(addressed(df_with_predictions, self.attr("prediction_label")));
    return df_with_predictions.attr("select")(selected);
}

}  // namespace

int model_body(PyObject* module) {
    return run_body(module, [](Module& m) {
        // The members find uuid and SparkDataFrame by these global names when they run, so
        // renaming an import here breaks init or predict.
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

// spark/datasets/builders/bias_dataset_builder: BiasSparkDatasetBuilder.
#include "../../body.hpp"
#include "../../modules.hpp"
#include "../../ops.hpp"
#include "builder.hpp"

namespace spark {
namespace {

// This text and the two below become the docstrings of their methods when the class body registers
// them; the line breaks and leading blanks are part of the Python string.
constexpr const char* reset_doc =
    "Reset the builder.\n"
    "\n"
    "        Returns:\n"
    "            BiasSparkDatasetBuilder: this instance of the builder with data reset\n"
    "        ";

constexpr const char* build_doc =
    "Builds and returns a BiasDataset object\n"
    "\n"
    "        Returns:\n"
    "            BiasDataset: a dataset built using data and parameters passed to the builder\n"
    "        ";

constexpr const char* add_protected_name_doc =
    "Adds the specified name for the dataset protected feature.\n"
    "\n"
    "        Args:\n"
    "            protected_name (str): name of the protected feature\n"
    "\n"
    "        Returns:\n"
    "            BiasSparkDatasetBuilder: this instance of the builder with the protected feature name set\n"
    "        ";


// --- state, setters and build -----------------------------------------------------

py::object reset(const Params<"self">& a) {
    py::handle self = a["self"];
    // The parent goes first and this class then sets its own two attributes. A builder that is
    // reset and given no name holds None as protected name, which the constructor of
    // BiasSparkDataset refuses with a ValueError.
    super_of(a).attr("reset")();
    py::setattr(self, "protected_name", py::none());
    py::setattr(self, "retain_protected_feature", py::bool_(false));
    // Like the setters below, returns the builder itself so that calls can be chained.
    return own(self);
}

py::object build(const Params<"self">& a) {
    py::handle self = a["self"];
    // Runs before the keywords are gathered, so a builder without usable data stops here and not
    // inside the dataset constructor.
    split_and_require_data(a, self);
    // The names double as keyword arguments of BiasSparkDataset, so each must match a parameter of
    // its constructor; an unknown one would end in a TypeError at the call below. A new
    // constructor option that the builder should carry has to be added to this list.
    py::dict kw = dataset_keywords(self, {"feature_names", "categorical_features", "continuous_features",
                                          "id_features", "date_features", "target_name", "prediction_name",
                                          "target_categorical", "protected_name", "retain_protected_feature",
                                          "name"});
    return a.global("BiasSparkDataset")(**kw);
}

py::object add_protected_name(const Params<"self", "protected_name">& a) {
    // Only stores the name. Whether the column exists is checked in the two factories and again by
    // the dataset constructor, so the name may be set before there is any data.
    py::setattr(a["self"], "protected_name", a["protected_name"]);
    return own(a["self"]);
}

py::object set_retain_protected_feature(const Params<"self", "retain_protected_feature">& a) {
    // Stored as given; the dataset constructor decides by its truth value whether the protected
    // column stays among the features.
    py::setattr(a["self"], "retain_protected_feature", a["retain_protected_feature"]);
    return own(a["self"]);
}

// --- factories ----------------------------------------------------------------------

void require_protected(const Args& a, py::handle protected_feature) {
    // Only None counts as unspecified. An empty name passes here, and from_spark_dataframe then
    // rejects it like any other name that is not a column.
    if (protected_feature.is_none())
        dataset_error(a, "No protected feature specified. You might want to use a SimpleDataset.");
}

// The caller's categorical list, copied, without the protected column unless it is retained.
py::object categorical_for_parent(py::handle cat_features, py::handle protected_feature, py::handle retain) {
    // None is passed on as None, not as an empty list, so the parent can still tell "not given"
    // from "no categorical columns".
    if (cat_features.is_none()) return py::none();
    // The removal below works in place, so without the copy the caller's own list would lose the
    // protected column.
    py::object names = cat_features.attr("copy")();
    // With [sex, region] and protected column sex the parent gets [region], or the full list when
    // the column is retained. The membership test is needed because a list's remove raises
    // ValueError for a name it does not hold, as when the protected column is numeric.
    if (!truth(retain) && contains(names, protected_feature)) names.attr("remove")(protected_feature);
    return names;
}

// The prediction name, the protected name and the retain flag on the parent's builder.
py::object finish_builder(const Args& a, py::object builder, py::handle predicted, py::handle protected_feature,
                          py::handle retain) {
    // The parent factory is not told about the prediction column, so it is set here. The setter's
    // return value replaces the builder, and with no prediction the parent's builder goes on
    // unchanged.
    if (!predicted.is_none()) builder = builder.attr("add_prediction_name")(predicted);
    // The two setters called below are defined on this class. A parent factory that returned some
    // other kind of builder is reported here rather than as a missing attribute.
    if (!is_instance(builder, a.global("BiasSparkDatasetBuilder")))
        raise(PyExc_Exception, py::str("Problem with the builder"));
    return builder.attr("add_protected_name")(protected_feature).attr("set_retain_protected_feature")(retain);
}

// super(BiasSparkDatasetBuilder, cls)
py::object parent_of(const Args& a, py::handle cls) {
    // The first argument is this class by name and not `cls`: for a subclass, super(cls, cls)
    // would find the factory of this class again and recurse without end. Passing `cls` second
    // binds the parent's classmethods to the caller's class, so the parent factory still receives
    // the subclass. The nullptr ends the argument list.
    return check(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PySuper_Type),
                                              a.global("BiasSparkDatasetBuilder").ptr(), cls.ptr(), nullptr));
}

using FromDataFrameParams =
    Params<"cls", "spark_df", "splits", "target_feature", "predicted_feature", "cat_features", "cont_features",
           "id_features", "date_features", "dataset_name", "convert_date_cols", "datetime_format", "random_seed",
           "protected_feature", "retain_protected_feature">;

py::object from_spark_dataframe(const FromDataFrameParams& a) {
    py::handle cls = a["cls"], spark_df = a["spark_df"];
    py::handle protected_feature = a["protected_feature"], retain = a["retain_protected_feature"];
    // Held as an owned object, since it may be replaced below by the name of the last column.
    py::object target = a.own("target_feature");
    require_frame(spark_df, "spark_df");
    // Tested by truth value, so both None and an empty name select the default. With columns [age,
    // sex, approved] and no target, the target becomes approved; a name that was given must be one
    // of the columns.
    if (truth(target)) {
        if (!contains(spark_df.attr("columns"), target))
            dataset_error(a, "Target feature {} not present in dataframe.", target);
    } else {
        target = item(spark_df.attr("columns"), -1);
    }
    // The protected column has no default, unlike the target. Its checks, like those above, run
    // before the parent factory is called, so a wrong name fails before any builder is made.
    require_protected(a, protected_feature);
    if (!contains(spark_df.attr("columns"), protected_feature))
        dataset_error(a, "Protected feature {} not present in dataframe.", protected_feature);
    // Worked out only after the protected name is known to be a column, as the result depends on
    // it.
    py::object cat_features_mod = categorical_for_parent(a["cat_features"], protected_feature, retain);

    // The parent gets the resolved target, never an empty one, and the shortened categorical list.
    // It is not given the prediction, the protected name or the retain flag; finish_builder adds
    // these to the builder it returns.
    py::object abuilder = parent_of(a, cls).attr("from_spark_dataframe")(
        py::arg("spark_df") = spark_df, py::arg("splits") = a["splits"], py::arg("target_feature") = target,
        py::arg("cat_features") = cat_features_mod, py::arg("cont_features") = a["cont_features"],
        py::arg("id_features") = a["id_features"], py::arg("date_features") = a["date_features"],
        py::arg("dataset_name") = a["dataset_name"], py::arg("convert_date_cols") = a["convert_date_cols"],
        py::arg("datetime_format") = a["datetime_format"], py::arg("random_seed") = a["random_seed"]);
    return finish_builder(a, abuilder, a["predicted_feature"], protected_feature, retain);
}

using FromSplitParams =
    Params<"cls", "training", "validation", "testing", "target_feature", "predicted_feature", "cat_features",
           "cont_features", "id_features", "date_features", "convert_date_cols", "datetime_format", "dataset_name",
           "protected_feature", "retain_protected_feature">;

py::object from_split_spark_dataframes(const FromSplitParams& a) {
    py::handle cls = a["cls"];
    py::handle protected_feature = a["protected_feature"], retain = a["retain_protected_feature"];
    // Asked first, since each of the column checks below needs the name.
    require_protected(a, protected_feature);
    require_frame(a["training"], "training", true);
    require_frame(a["validation"], "validation", true);
    require_frame(a["testing"], "testing", true);
    // The handles do not own their frames; the table relies on the call's arguments staying alive
    // until the loop is done.
    struct Part {
        py::handle frame;
        const char* message;
    };
    const Part parts[] = {
        {a["training"], "Protected feature {} not present in training dataframe."},
        {a["validation"], "Protected feature {} not present in validation dataframe."},
        {a["testing"], "Protected feature {} not present in testing dataframe."},
    };
    // A part left out is None and is skipped, so training and testing alone are enough for this
    // check. Every part that is given must have the protected column, and the message names the
    // first one that does not.
    for (const Part& p : parts)
        if (!p.frame.is_none() && !contains(p.frame.attr("columns"), protected_feature))
            dataset_error(a, p.message, protected_feature);
    py::object cat_features_mod = categorical_for_parent(a["cat_features"], protected_feature, retain);

    // Unlike the single-frame factory, this one passes the target on as it came, None included,
    // without looking for it in the frames. There are no splits and no seed either, because the
    // caller has already divided the data.
    py::object abuilder = parent_of(a, cls).attr("from_split_spark_dataframes")(
        py::arg("training") = a["training"], py::arg("validation") = a["validation"],
        py::arg("testing") = a["testing"], py::arg("target_feature") = a["target_feature"],
        py::arg("cat_features") = cat_features_mod, py::arg("cont_features") = a["cont_features"],
        py::arg("id_features") = a["id_features"], py::arg("date_features") = a["date_features"],
        py::arg("dataset_name") = a["dataset_name"], py::arg("convert_date_cols") = a["convert_date_cols"],
        py::arg("datetime_format") = a["datetime_format"]);
    return finish_builder(a, abuilder, a["predicted_feature"], protected_feature, retain);
}

// --- entries -------------------------------------------------------------------------

py::object protected_of(py::handle bias_params) {
    // Missing parameters give None, which require_protected in the factory turns into its error,
    // so the callers need no check of their own. Of the whole object only `protected` is read
    // here.
    return bias_params.is_none() ? py::object(py::none()) : bias_params.attr("protected");
}

using DatasetParams =
    Params<"cls", "features", "label", "prediction", "cat_col", "cont_col", "train_valid_test_splits", "id_col",
           "date_col", "bias_params", "convert_date_cols", "datetime_format", "remove_protected_from_features",
           "random_seed", "name", "register_creation">;

py::object dataset(const DatasetParams& a) {
    // The name clash between prediction and label is looked for before anything else, ahead of the
    // work on the frame.
    require_prediction_not_target(a, a["prediction"], a["label"]);
    require_frame(a["features"], "features");
    py::object protected_feature = protected_of(a["bias_params"]);
    // The public flag says "remove" while the builder's says "retain", so it is inverted once
    // here. The default of True gives retain false, and the protected column is then left out of
    // the model features.
    py::bool_ retain(!truth(a["remove_protected_from_features"]));
    // Renames the public arguments to those of the factory, for example label to target_feature
    // and cat_col to cat_features. The class is looked up in the module and `cls` is not used, so
    // calling this on a subclass still works with a BiasSparkDatasetBuilder.
    py::object builder = a.global("BiasSparkDatasetBuilder")
                             .attr("from_spark_dataframe")(
                                 py::arg("spark_df") = a["features"], py::arg("splits") = a["train_valid_test_splits"],
                                 py::arg("target_feature") = a["label"], py::arg("predicted_feature") = a["prediction"],
                                 py::arg("cat_features") = a["cat_col"], py::arg("cont_features") = a["cont_col"],
                                 py::arg("id_features") = a["id_col"], py::arg("date_features") = a["date_col"],
                                 py::arg("random_seed") = a["random_seed"],
                                 py::arg("protected_feature") = protected_feature,
                                 py::arg("retain_protected_feature") = retain,
                                 py::arg("convert_date_cols") = a["convert_date_cols"],
                                 py::arg("datetime_format") = a["datetime_format"], py::arg("dataset_name") = a["name"]);
    // register_creation is used only in this last step; the factory is not given it.
    return build_and_report(a, builder, a["prediction"], a["register_creation"]);
}

using DatasetsParams =
    Params<"cls", "training_features", "validation_features", "testing_features", "label", "prediction", "cat_col",
           "cont_col", "bias_params", "remove_protected_from_features", "id_col", "date_col", "convert_date_cols",
           "datetime_format", "name", "register_creation">;

py::object datasets(const DatasetsParams& a) {
    require_prediction_not_target(a, a["prediction"], a["label"]);
    // The three parts are judged together before the factory looks at each one on its own.
    require_parts(a["training_features"], a["validation_features"], a["testing_features"]);
    py::object protected_feature = protected_of(a["bias_params"]);
    // The same inversion as in `dataset`: the default of removing the protected column becomes
    // retain false.
    py::bool_ retain(!truth(a["remove_protected_from_features"]));
    // As in `dataset`, the class comes from the module and not from `cls`. A None for a part is
    // handed on as it is, and the factory leaves that part out of its column check.
    py::object builder =
        a.global("BiasSparkDatasetBuilder")
            .attr("from_split_spark_dataframes")(
                py::arg("training") = a["training_features"], py::arg("validation") = a["validation_features"],
                py::arg("testing") = a["testing_features"], py::arg("target_feature") = a["label"],
                py::arg("predicted_feature") = a["prediction"], py::arg("cat_features") = a["cat_col"],
                py::arg("cont_features") = a["cont_col"], py::arg("id_features") = a["id_col"],
                py::arg("date_features") = a["date_col"], py::arg("protected_feature") = protected_feature,
                py::arg("retain_protected_feature") = retain, py::arg("convert_date_cols") = a["convert_date_cols"],
                py::arg("datetime_format") = a["datetime_format"], py::arg("dataset_name") = a["name"]);
    return build_and_report(a, builder, a["prediction"], a["register_creation"]);
}

py::object bias_params(const Params<"cls", "bias_params", "protected", "privileged", "unprivileged",
                                    "positive_outcome_label", "negative_outcome_label">& a) {
    // A ready object wins: it is returned as the same object, and the other five arguments are
    // ignored even when they are set.
    if (!a["bias_params"].is_none()) return a.own("bias_params");
    // Otherwise the object is made from the single values. Those still missing are passed as None,
    // so it is left to BiasParams to accept or refuse them.
    return a.global("BiasParams")(py::arg("protected") = a["protected"], py::arg("privileged") = a["privileged"],
                                  py::arg("unprivileged") = a["unprivileged"],
                                  py::arg("positive_outcome_label") = a["positive_outcome_label"],
                                  py::arg("negative_outcome_label") = a["negative_outcome_label"]);
}

}  // namespace

int bias_dataset_builder_body(PyObject* module) {
    return run_body(module, [](Module& m) {
        m.from_import("typing", {"List", "Optional", "Tuple"});
        // Needed at run time as well as in the signatures, because the `bias_params` method looks
        // this class up by name in the module.
        m.from_import("mirel.biasparams", {"BiasParams"});
        m.from_import("mirel.db.events", {"Events", "handle_event"});
        // Both decorators must be imported before the class body, where they are fetched by name
        // and applied while the methods are being defined.
        m.from_import("mirel.config", {"use_config_for_missing_args", "use_config_section_for_missing_args"});
        // The alias has to match the name written in the signature strings of the factories.
        m.from_import("pyspark.sql", {"DataFrame as SparkDataFrame"});
        // Taken from the enclosing package, which must therefore be able to supply
        // BiasSparkDataset by the time this module runs. The `build` method finds it later under
        // this name.
        m.from_import("..", {"BiasSparkDataset"});
        // The base class must be in the module before the class body below is opened, as that
        // names it.
        m.from_import(".simple_dataset_builder", {"DatasetError", "SimpleSparkDatasetBuilder"});

        // The methods refer to this class by its module name when they are called, in parent_of,
        // finish_builder and the two entries, so renaming it here means changing those lookups
        // too.
        ClassBody c(m, "BiasSparkDatasetBuilder", "SimpleSparkDatasetBuilder");
        c.def<reset>("reset", "(self)", reset_doc);
        c.def<build>("build", "(self)", build_doc);
        c.def<add_protected_name>("add_protected_name", "(self, protected_name: str) -> 'BiasSparkDatasetBuilder'",
                         add_protected_name_doc);
        c.def<set_retain_protected_feature>("set_retain_protected_feature",
                         "(self, retain_protected_feature: bool) -> 'BiasSparkDatasetBuilder'");

        // @classmethod
        c.decorated<from_spark_dataframe>("from_spark_dataframe", {c["classmethod"]},
                               "(cls, spark_df: SparkDataFrame,"
                               " splits: Tuple[float, float, float] = (0.6, 0.2, 0.2),"
                               " target_feature: Optional[str] = None,"
                               " predicted_feature: Optional[str] = None,"
                               " cat_features: Optional[List[str]] = None,"
                               " cont_features: Optional[List[str]] = None,"
                               " id_features: Optional[List[str]] = None,"
                               " date_features: Optional[List[str]] = None,"
                               " dataset_name: Optional[str] = None,"
                               " convert_date_cols=False,"
                               " datetime_format: str = '',"
                               " random_seed: int = 2,"
                               " protected_feature: Optional[str] = None,"
                               " retain_protected_feature: bool = False) -> 'BiasSparkDatasetBuilder'");
        // @classmethod
        c.decorated<from_split_spark_dataframes>("from_split_spark_dataframes", {c["classmethod"]},
                               "(cls, training: Optional[SparkDataFrame] = None,"
                               " validation: Optional[SparkDataFrame] = None,"
                               " testing: Optional[SparkDataFrame] = None,"
                               " target_feature: Optional[str] = None,"
                               " predicted_feature: Optional[str] = None,"
                               " cat_features: Optional[List[str]] = None,"
                               " cont_features: Optional[List[str]] = None,"
                               " id_features: Optional[List[str]] = None,"
                               " date_features: Optional[List[str]] = None,"
                               " convert_date_cols=False,"
                               " datetime_format: str = '',"
                               " dataset_name: Optional[str] = None,"
                               " protected_feature: Optional[str] = None,"
                               " retain_protected_feature: bool = False) -> 'BiasSparkDatasetBuilder'");

        // @classmethod over @use_config_for_missing_args
        c.decorated<dataset>("dataset", {c["classmethod"], c["use_config_for_missing_args"]},
                               "(cls, features: SparkDataFrame,"
                               " label: Optional[str] = None,"
                               " prediction: Optional[str] = None,"
                               " cat_col: Optional[List[str]] = None,"
                               " cont_col: Optional[List[str]] = None,"
                               " train_valid_test_splits=(0.8, 0.2, 0.0),"
                               " id_col: Optional[List[str]] = None,"
                               " date_col: Optional[List[str]] = None,"
                               " bias_params: Optional[BiasParams] = None,"
                               " convert_date_cols: bool = False,"
                               " datetime_format: str = '',"
                               " remove_protected_from_features: bool = True,"
                               " random_seed=2,"
                               " name=None,"
                               " register_creation: bool = True) -> BiasSparkDataset");
        // @classmethod over @use_config_section_for_missing_args(section_name="dataset")
        c.decorated<datasets>("datasets",
                               {c["classmethod"],
                                c["use_config_section_for_missing_args"](py::arg("section_name") = "dataset")},
                               "(cls, training_features: Optional[SparkDataFrame] = None,"
                               " validation_features: Optional[SparkDataFrame] = None,"
                               " testing_features: Optional[SparkDataFrame] = None,"
                               " label: Optional[str] = None,"
                               " prediction: Optional[str] = None,"
                               " cat_col: Optional[List[str]] = None,"
                               " cont_col: Optional[List[str]] = None,"
                               " bias_params: Optional[BiasParams] = None,"
                               " remove_protected_from_features: bool = True,"
                               " id_col: Optional[List[str]] = None,"
                               " date_col: Optional[List[str]] = None,"
                               " convert_date_cols=False,"
                               " datetime_format: str = '',"
                               " name: Optional[str] = None,"
                               " register_creation: bool = True) -> BiasSparkDataset");
        // The order of the decorators counts, as for `datasets`: the config decorator wraps the
        // plain function and classmethod goes around the result. Both methods read the section
        // "dataset", so arguments left out here can come from the same settings.
        c.decorated<bias_params>("bias_params",
                               {c["classmethod"],
                                c["use_config_section_for_missing_args"](py::arg("section_name") = "dataset")},
                               "(cls, bias_params: Optional[BiasParams] = None, protected=None, privileged=None,"
                               " unprivileged=None, positive_outcome_label=None, negative_outcome_label=None)");
        c.finish();
    });
}

}  // namespace spark

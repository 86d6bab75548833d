// PyInit_spark: the package and the table of its module bodies.
#include <pybind11/pybind11.h>

#include <cxxabi.h>

#include "modules.hpp"

namespace {

const native::ModuleEntry kModules[] = {
    {"spark", true, spark::package_body},
    {"spark.calculation_handlers", false, spark::calculation_handlers_body},
    {"spark.datasets", true, spark::datasets_body},
    {"spark.datasets.base_spark_dataset", false, spark::base_spark_dataset_body},
    {"spark.datasets.bias_spark_dataset", false, spark::bias_spark_dataset_body},
    {"spark.datasets.simple_spark_dataset", false, spark::simple_spark_dataset_body},
    {"spark.datasets.builders", true, spark::builders_body},
    {"spark.datasets.builders.bias_dataset_builder", false, spark::bias_dataset_builder_body},
    {"spark.datasets.builders.simple_dataset_builder", false, spark::simple_dataset_builder_body},
    {"spark.metrics", false, spark::metrics_body},
    {"spark.model", false, spark::model_body},
    {"spark.utils", false, spark::utils_body},
    {"spark._testing", false, spark::testing_body},
};

int exec_spark(PyObject* module) {
    // pybind11 makes its internal state on first use; made then with the
    // recursion limit exhausted, its error handling recursed without end. It
    // exists before any body runs.
    try {
        pybind11::detail::get_internals();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, "pybind11 could not start");
        return -1;
    }
    return native::exec_package(module, kModules, sizeof kModules / sizeof kModules[0]);
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_spark)},
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {0, nullptr},
};

PyModuleDef kDef = {
    PyModuleDef_HEAD_INIT, "spark", nullptr, 0, nullptr, kSlots, nullptr, nullptr, nullptr,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_spark() {
    return PyModuleDef_Init(&kDef);
}

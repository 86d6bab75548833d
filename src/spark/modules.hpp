// The module bodies of the package, one per file.
#pragma once

#include "../py/native.hpp"

namespace spark {

int package_body(PyObject* m);
int calculation_handlers_body(PyObject* m);
int datasets_body(PyObject* m);
int base_spark_dataset_body(PyObject* m);
int bias_spark_dataset_body(PyObject* m);
int simple_spark_dataset_body(PyObject* m);
int builders_body(PyObject* m);
int bias_dataset_builder_body(PyObject* m);
int simple_dataset_builder_body(PyObject* m);
int metrics_body(PyObject* m);
int model_body(PyObject* m);
int utils_body(PyObject* m);
int testing_body(PyObject* m);  // spark._testing, private to the tests

}  // namespace spark

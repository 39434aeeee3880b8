/*
 * Declares the function that adds this part's bindings to `m`.
 */
#pragma once

#include "convert.hpp"

namespace zephryn::python {

void bind_prefix_table(py::module_& m);

}  // namespace zephryn::python

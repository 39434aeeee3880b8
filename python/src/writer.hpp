#pragma once

#include "convert.hpp"

namespace zephryn::python {

// _database_bytes: the file that zephryn_net.write_database writes.
void bind_writer(py::module_& m);

}  // namespace zephryn::python

#pragma once

#include "convert.hpp"

namespace zephryn::python {

// Database and open_database: MaxMind DB files read by the library, with
// the interface of maxminddb.Reader; InvalidDatabaseError for a bad file.
void bind_database(py::module_& m);

}  // namespace zephryn::python

#pragma once

#include <memory>
#include <string>

#include "convert.hpp"
#include "zephryn/net/mmdb.hpp"

namespace zephryn::python {

namespace mmdb = net::mmdb;

// Database and open_database: MaxMind DB files read by the library, with
// the interface of maxminddb.Reader; InvalidDatabaseError for a bad file.
void bind_database(py::module_& m);

// An open file: its mapping and the database over it. Shared by the calls
// that read it without the GIL, so that close() in another thread frees
// nothing they read; the last of them lets it go, with the GIL.
struct Open {
  std::shared_ptr<const mmdb::MappedFile> file;
  mmdb::Database db;
};

// The file at `path` mapped and checked whole (the tables of `index`
// built): an OSError of the errno's subclass for a file that does not
// open, an InvalidDatabaseError that names the file for a bad one.
[[nodiscard]] std::shared_ptr<const Open> open_checked(const std::string& path, mmdb::Index index);

// A path argument: str, bytes or os.PathLike, as os.fsdecode takes it.
[[nodiscard]] std::string path_arg(py::handle path);

}  // namespace zephryn::python

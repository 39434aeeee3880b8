/*
 * Does the reading and writing through C stdio, turning a failed open, read, write or flush into a
 * Failure with the system's reason. Source closes only what it opened, never standard input.
 * Sink's finish empties its own buffer first, then stdio's.
 */
#include "io.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace zephryn::net_tool {
namespace {

std::string reason() { return std::strerror(errno); }

// Opens a file for reading bytes by its UTF-8 name: on Windows through the
// wide-character call, so that any name opens.
std::FILE* open_for_reading(const std::string& path) {
#ifdef _WIN32
  // The first call only measures; the length passed excludes the terminator, which the wstring
  // supplies.
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), n);
  return ::_wfopen(wide.c_str(), L"rb");
#else
  return std::fopen(path.c_str(), "rb");
#endif
}

}  // namespace

Source::Source(const std::string& path)
    : file_{path == "-" ? stdin : open_for_reading(path)},
      owned_{path != "-"},
      name_{path == "-" ? "standard input" : path} {
  // Throwing here skips the destructor, so fclose never gets a null file.
  if (file_ == nullptr) throw Failure{name_ + ": " + reason()};
}

Source::~Source() {
  if (owned_) (void)std::fclose(file_);
}

std::size_t Source::read(char* to, std::size_t n) {
  const std::size_t got = std::fread(to, 1, n, file_);
  // A short count alone may just be the end of the file.
  if (got < n && std::ferror(file_) != 0) throw Failure{name_ + ": " + reason()};
  return got;
}

void Sink::put(std::string_view text) {
  if (text.empty()) return;
  wrote_ = true;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    throw Failure{"standard output: " + reason()};
  }
}

void Sink::finish() {
  flush();
  if (std::fflush(stdout) != 0) throw Failure{"standard output: " + reason()};
}

}  // namespace zephryn::net_tool

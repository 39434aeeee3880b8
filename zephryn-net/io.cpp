/*
 * Moves bytes between the commands and files or the standard streams, turning a failed open, read,
 * write or commit into a thrown Failure that names the file or stream and the system's reason. An
 * OutputFile collects its bytes under a temporary name, and only commit() renames that to the
 * wanted path. Destroyed without a finished commit, it deletes the temporary. The path "-" selects
 * standard input or output, and for output an empty temporary_ marks that case from then on.
 */
#include "io.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace zephryn::net_tool {
namespace {

// Reads errno as it stands, so call it right after the failing call, before another library call
// can change it.
std::string reason() { return std::strerror(errno); }

#ifdef _WIN32
std::wstring wide(const std::string& path) {
  // The first call has no buffer and only returns the length in wide characters. The byte count is
  // passed explicitly, so no terminator is counted: a 6-byte UTF-8 "é.txt" gives 5.
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), out.data(), n);
  return out;
}
#endif

// Opens a file for reading bytes by its UTF-8 name: on Windows through the
// wide-character call, so that any name opens.
std::FILE* open_for_reading(const std::string& path) {
#ifdef _WIN32
  return ::_wfopen(wide(path).c_str(), L"rb");
#else
  return std::fopen(path.c_str(), "rb");
#endif
}

}  // namespace

Source::Source(const std::string& path)
    : file_{path == "-" ? stdin : open_for_reading(path)},
      owned_{path != "-"},
      name_{path == "-" ? "standard input" : path} {
  // Throwing here means the destructor never runs, so fclose never sees a null file.
  if (file_ == nullptr) throw Failure{name_ + ": " + reason()};
}

Source::~Source() {
  if (owned_) (void)std::fclose(file_);
}

std::size_t Source::read(char* to, std::size_t n) {
  const std::size_t got = std::fread(to, 1, n, file_);
  // A short count alone may just be the end of the input; ferror tells a real error from it.
  if (got < n && std::ferror(file_) != 0) throw Failure{name_ + ": " + reason()};
  return got;
}

#ifdef _WIN32

namespace {

std::string system_message(DWORD code) {
  // Starts empty so that a failed lookup leaves "", which ends as "error N" below.
  char text[256] = "";
  ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   text, sizeof text, nullptr);
  std::string why{text};
  while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == '.')) {
    why.pop_back();
  }
  return why.empty() ? "error " + std::to_string(code) : why;
}

}  // namespace

// A name of this process's beside the file: a second writer of the same
// file is another process, and CREATE_NEW refuses a name that is there.
OutputFile::OutputFile(std::string path) : path_{std::move(path)} {
  if (path_ == "-") return;
  temporary_ = path_ + ".partial-" + std::to_string(::GetCurrentProcessId());
  file_ = ::CreateFileW(wide(temporary_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) {
    file_ = nullptr;
    throw Failure{path_ + ": " + system_message(::GetLastError())};
  }
}

OutputFile::~OutputFile() {
  if (file_ != nullptr) (void)::CloseHandle(file_);
  // The handle is closed first, as a file opened with share mode 0 cannot be deleted while it is
  // held.
  if (!done_ && !temporary_.empty()) (void)::DeleteFileW(wide(temporary_).c_str());
}

void OutputFile::fail() {
  // The code is taken before any string is built, since building one could overwrite it.
  const DWORD code = ::GetLastError();
  throw Failure{path_ + ": " + system_message(code)};
}

void OutputFile::write(std::span<const std::uint8_t> bytes) {
  if (temporary_.empty()) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
      throw Failure{"standard output: " + reason()};
    }
    return;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile counts in 32 bits, so a piece is at most 1 GiB: 2.5 GiB goes out as 1, 1 and 0.5.
    const auto n = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1U << 30));
    DWORD wrote = 0;
    if (!::WriteFile(file_, bytes.data() + done, n, &wrote, nullptr)) fail();
    done += wrote;
  }
}

void OutputFile::commit() {
  if (temporary_.empty()) {
    if (std::fflush(stdout) != 0) throw Failure{"standard output: " + reason()};
    done_ = true;
    return;
  }
  const HANDLE file = file_;
  // Cleared before the close, so that if fail() throws the destructor does not close the handle
  // again.
  file_ = nullptr;
  if (!::CloseHandle(file)) fail();
  if (!::MoveFileExW(wide(temporary_).c_str(), wide(path_).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    fail();
  }
  done_ = true;
}

#else

// A new name beside the file (mkstemp's), so that the rename stays in one
// file system.
OutputFile::OutputFile(std::string path) : path_{std::move(path)} {
  if (path_ == "-") return;
  const std::size_t slash = path_.rfind('/');
  const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
  // "out/geo.mmdb" becomes "out/.geo.mmdb.XXXXXX", whose X's mkstemp replaces in place.
  temporary_ = path_.substr(0, name) + "." + path_.substr(name) + ".XXXXXX";
  fd_ = ::mkstemp(temporary_.data());
  if (fd_ < 0) {
    temporary_.clear();
    throw Failure{path_ + ": " + reason()};
  }
  // mkstemp's file is 0600; a file written is as the umask says.
  const mode_t mask = ::umask(0);
  (void)::umask(mask);
  // With a umask of 022 this gives 0644.
  if (::fchmod(fd_, 0666 & ~mask) != 0) fail();
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) (void)::close(fd_);
  if (!done_ && !temporary_.empty()) (void)::unlink(temporary_.c_str());
}

void OutputFile::fail() { throw Failure{path_ + ": " + reason()}; }

void OutputFile::write(std::span<const std::uint8_t> bytes) {
  if (temporary_.empty()) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
      throw Failure{"standard output: " + reason()};
    }
    return;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // Interrupted by a signal before writing anything: the same bytes are tried again.
      if (errno == EINTR) continue;
      fail();
    }
    done += static_cast<std::size_t>(n);
  }
}

void OutputFile::commit() {
  if (temporary_.empty()) {
    if (std::fflush(stdout) != 0) throw Failure{"standard output: " + reason()};
    done_ = true;
    return;
  }
  // The data reaches the disk before the rename, so that the final name does not come to stand for
  // unwritten content.
  if (::fsync(fd_) != 0) fail();
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) fail();
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) fail();
  // Set only after the rename; until then the destructor still removes the temporary.
  done_ = true;
}

#endif

void Sink::put(std::string_view text) {
  if (text.empty()) return;
  // Empty text returns above, so it does not count as something written.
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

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

std::string reason() { return std::strerror(errno); }

#ifdef _WIN32
std::wstring wide(const std::string& path) {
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
  if (file_ == nullptr) throw Failure{name_ + ": " + reason()};
}

Source::~Source() {
  if (owned_) (void)std::fclose(file_);
}

std::size_t Source::read(char* to, std::size_t n) {
  const std::size_t got = std::fread(to, 1, n, file_);
  if (got < n && std::ferror(file_) != 0) throw Failure{name_ + ": " + reason()};
  return got;
}

void write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  if (path == "-") {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
        std::fflush(stdout) != 0) {
      throw Failure{"standard output: " + reason()};
    }
    return;
  }
#ifdef _WIN32
  // A name of this process's beside the file: a second writer of the same
  // file is another process, and CREATE_NEW refuses a name that is there.
  const std::wstring to = wide(path);
  const std::wstring temporary = to + L".partial-" + std::to_wstring(::GetCurrentProcessId());
  const auto fail = [&](bool remove) {
    const DWORD code = ::GetLastError();
    if (remove) (void)::DeleteFileW(temporary.c_str());
    char text[256] = "";
    ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                     text, sizeof text, nullptr);
    std::string why{text};
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == '.')) {
      why.pop_back();
    }
    throw Failure{path + ": " + (why.empty() ? "error " + std::to_string(code) : why)};
  };
  const HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail(false);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1U << 30));
    DWORD wrote = 0;
    if (!::WriteFile(file, bytes.data() + done, n, &wrote, nullptr)) {
      (void)::CloseHandle(file);
      fail(true);
    }
    done += wrote;
  }
  if (!::CloseHandle(file)) fail(true);
  if (!::MoveFileExW(temporary.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    fail(true);
  }
#else
  // A new name beside the file (mkstemp's), so that the rename stays in
  // one file system.
  const std::size_t slash = path.rfind('/');
  std::string temporary = (slash == std::string::npos ? std::string{} : path.substr(0, slash + 1)) +
                          "." + path.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) throw Failure{path + ": " + reason()};
  const auto fail = [&] {
    const std::string why = reason();
    (void)::unlink(temporary.c_str());
    throw Failure{path + ": " + why};
  };
  // mkstemp's file is 0600; a file written is as the umask says.
  const mode_t mask = ::umask(0);
  (void)::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0) {
    (void)::close(fd);
    fail();
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      (void)::close(fd);
      fail();
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    (void)::close(fd);
    fail();
  }
  if (::close(fd) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) fail();
#endif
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

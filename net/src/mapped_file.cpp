// The read-only mapping of a whole file, for the MaxMind DB reader: the
// one place in the library that asks the OS for anything.
#include <utility>

#include "zephryn/net/mmdb.hpp"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace zephryn::net::mmdb {

#ifdef _WIN32

namespace {
std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }
}  // namespace

// The path is UTF-8 and is widened in two calls, the first for the size, where -1 makes the count
// include the terminating null. An empty file gives an empty mapping, not an error.
std::expected<MappedFile, std::error_code> MappedFile::open(const std::string& path) {
  const int wide_size =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, nullptr, 0);
  if (wide_size == 0) return std::unexpected{last_error()};
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  (void)MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, wide.data(),
                            wide_size);
  const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected{last_error()};
  MappedFile mapped;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) {
    const auto e = last_error();
    CloseHandle(file);
    return std::unexpected{e};
  }
  // Windows refuses to map a file of no bytes, so an empty one skips this and keeps the null view.
  if (size.QuadPart > 0) {
    const HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) {
      const auto e = last_error();
      CloseHandle(file);
      return std::unexpected{e};
    }
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    // The error is read before CloseHandle can replace it, and used only if the view is null. The
    // handles are closed on success too, as the view keeps the mapping alive.
    const auto e = last_error();
    CloseHandle(mapping);
    if (view == nullptr) {
      CloseHandle(file);
      return std::unexpected{e};
    }
    mapped.data_ = static_cast<const std::uint8_t*>(view);
    mapped.size_ = static_cast<std::size_t>(size.QuadPart);
  }
  CloseHandle(file);
  return mapped;
}

void MappedFile::release() noexcept {
  if (data_ != nullptr) UnmapViewOfFile(data_);
  data_ = nullptr;
  size_ = 0;
}

#else

std::expected<MappedFile, std::error_code> MappedFile::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected{std::error_code{errno, std::system_category()}};
  MappedFile mapped;
  struct stat st{};
  if (fstat(fd, &st) != 0) {
    const std::error_code e{errno, std::system_category()};
    (void)close(fd);
    return std::unexpected{e};
  }
  // A directory can also be opened for reading, so the kind is tested. fstat succeeded and errno
  // says nothing, hence an error code of its own.
  if (!S_ISREG(st.st_mode)) {
    (void)close(fd);
    return std::unexpected{std::make_error_code(std::errc::invalid_argument)};
  }
  // mmap fails on a length of 0, so an empty file keeps null and 0. The pages stay mapped after
  // the descriptor is closed.
  if (st.st_size > 0) {
    void* view = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (view == MAP_FAILED) {
      const std::error_code e{errno, std::system_category()};
      (void)close(fd);
      return std::unexpected{e};
    }
    mapped.data_ = static_cast<const std::uint8_t*>(view);
    mapped.size_ = static_cast<std::size_t>(st.st_size);
  }
  (void)close(fd);
  return mapped;
}

// The length has to reach munmap before it is cleared. Null makes a second call do nothing, which
// the destructor relies on after a move.
void MappedFile::release() noexcept {
  if (data_ != nullptr) (void)munmap(const_cast<std::uint8_t*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

#endif

}  // namespace zephryn::net::mmdb

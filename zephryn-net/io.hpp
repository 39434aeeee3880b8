// Reading files and standard input a line at a time, and writing standard
// output through one buffer, every failure of either reported as the
// command's error: a read error is never taken for the end of a file, nor
// a write error (a full disk, a closed pipe) for success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zephryn/net/text.hpp"

namespace zephryn::net_tool {

// The error a command ends with: its message, without the program's name.
class Failure {
 public:
  explicit Failure(std::string message) : message_{std::move(message)} {}
  [[nodiscard]] const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

// A file, or standard input for "-", open for reading bytes.
class Source {
 public:
  // Throws a Failure that names the file and the system's reason.
  explicit Source(const std::string& path);
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  ~Source();

  // Up to `n` bytes into `to`; 0 at the end. Throws on a read error.
  std::size_t read(char* to, std::size_t n);

  // The name messages give it: the path, or "standard input".
  [[nodiscard]] const std::string& name() const noexcept { return name_; }

 private:
  std::FILE* file_;
  bool owned_;
  std::string name_;
};

// Calls `line(text, number)` for each line of `source`, numbered from 1,
// without its line feed (a CR before it is the caller's to strip); a last
// line without a line feed counts too. The source is read 128 KiB at a time,
// so that memory holds the lines' results, not their text.
template <class Line>
void for_each_line(Source& source, Line line) {
  std::vector<char> buffer(std::size_t{1} << 17);
  std::size_t held = 0;  // the start of a line that the last read cut off
  std::size_t number = 1;
  while (true) {
    const std::size_t n = source.read(buffer.data() + held, buffer.size() - held);
    std::string_view text{buffer.data(), held + n};
    while (true) {
      const void* end = std::memchr(text.data(), '\n', text.size());
      if (end == nullptr) break;
      const auto length = static_cast<std::size_t>(static_cast<const char*>(end) - text.data());
      line(text.substr(0, length), number++);
      text.remove_prefix(length + 1);
    }
    if (n == 0) {
      if (!text.empty()) line(text, number);
      return;
    }
    // The cut-off line moves to the front; one that fills the whole
    // buffer makes it grow, so that the next read has room.
    held = text.size();
    std::memmove(buffer.data(), text.data(), held);
    if (held == buffer.size()) buffer.resize(2 * buffer.size());
  }
}

// Standard output, through a buffer of 64 KiB. Throws a Failure when a
// write fails; `finish` writes what is left and checks that it went out.
class Sink {
 public:
  Sink() = default;
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  void write(std::string_view text) {
    if (buffer_.size() - used_ < text.size()) {
      flush();
      if (text.size() > buffer_.size()) return put(text);
    }
    std::memcpy(buffer_.data() + used_, text.data(), text.size());
    used_ += text.size();
  }

  void write(char c) {
    if (used_ == buffer_.size()) flush();
    buffer_[used_++] = c;
  }

  // The canonical text of an address or prefix.
  template <class T>
  void write_text(const T& value) {
    if (buffer_.size() - used_ < net::max_text_length<T>) flush();
    char* const at = buffer_.data() + used_;
    used_ +=
        static_cast<std::size_t>(net::to_chars(at, at + net::max_text_length<T>, value).ptr - at);
  }

  void flush() {
    put({buffer_.data(), used_});
    used_ = 0;
  }

  // Flushes standard output itself; throws if anything failed to go out.
  void finish();

  // Whether anything was written.
  [[nodiscard]] bool wrote() const noexcept { return wrote_ || used_ != 0; }

 private:
  void put(std::string_view text);

  std::vector<char> buffer_ = std::vector<char>(std::size_t{1} << 16);
  std::size_t used_ = 0;
  bool wrote_ = false;
};

// A file written whole or not at all: into a new file beside `path`,
// renamed over it by commit() once every byte is out, and removed if it
// never is (an error, an exception), so that a failure never leaves part
// of a file nor spoils the one that was there. "-" is standard output.
// Each call throws a Failure that names the file.
class OutputFile {
 public:
  explicit OutputFile(std::string path);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  void write(std::span<const std::uint8_t> bytes);
  void commit();

 private:
  [[noreturn]] void fail();

  std::string path_;
  std::string temporary_;  // empty for standard output
#ifdef _WIN32
  void* file_ = nullptr;  // a HANDLE
#else
  int fd_ = -1;
#endif
  bool done_ = false;
};

}  // namespace zephryn::net_tool

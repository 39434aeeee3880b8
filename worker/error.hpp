// The worker's error value: owned, move-only and type-erased. Each kind of
// failure is a plain value type; the handle boxes it behind one virtual that
// writes its diagnostic form, which is what the report line prints.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "zephryn/net/socket_address.hpp"
#include "zephryn/tensor/device.hpp"

namespace zephryn::worker {

// A failure described by text alone, such as the usage error. Its
// diagnostic form is the text as a quoted, escaped string literal.
struct TextError {
  std::string text;

  friend bool operator==(const TextError&, const TextError&) = default;
};

// The diagnostic form of each kind of error value, appended to `out`.
void append_diagnostic(std::string& out, const TextError& error);
void append_diagnostic(std::string& out, net::AddrParseError error);
void append_diagnostic(std::string& out, const tensor::Error& error);

class ErrorBase {
 public:
  ErrorBase() = default;
  ErrorBase(const ErrorBase&) = delete;
  ErrorBase& operator=(const ErrorBase&) = delete;
  virtual ~ErrorBase() = default;

  virtual void write_diagnostic(std::string& out) const = 0;
};

template <class T>
class ErrorOf final : public ErrorBase {
 public:
  explicit ErrorOf(T value) : value_(std::move(value)) {}

  [[nodiscard]] const T& value() const noexcept { return value_; }

  void write_diagnostic(std::string& out) const override { append_diagnostic(out, value_); }

 private:
  T value_;
};

class Error {
 public:
  // Takes ownership of a copy of `value`, unchanged.
  template <class T>
  explicit Error(T value) : impl_(std::make_unique<ErrorOf<T>>(std::move(value))) {}

  Error(Error&&) noexcept = default;
  Error& operator=(Error&&) noexcept = default;
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  ~Error() = default;

  void write_diagnostic(std::string& out) const { impl_->write_diagnostic(out); }

  [[nodiscard]] std::string diagnostic() const {
    std::string out;
    write_diagnostic(out);
    return out;
  }

  // The boxed value if it is a T, else null.
  template <class T>
  [[nodiscard]] const T* get() const noexcept {
    const auto* boxed = dynamic_cast<const ErrorOf<T>*>(impl_.get());
    return boxed != nullptr ? &boxed->value() : nullptr;
  }

 private:
  std::unique_ptr<ErrorBase> impl_;
};

}  // namespace zephryn::worker

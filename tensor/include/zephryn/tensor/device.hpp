// The compute-device layer: names a device (the CPU, or a CUDA or Metal GPU
// by index) and hands it out if this build has a backend for it.
//
// This build carries the CPU backend only. A request for a GPU fails at
// once, before any device is touched, with an error that names the missing
// backend.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

namespace zephryn::tensor {

enum class DeviceKind : std::uint8_t {
  Cpu,
  Cuda,
  Metal,
};

[[nodiscard]] constexpr std::string_view name(DeviceKind kind) noexcept {
  switch (kind) {
    case DeviceKind::Cpu: return "CPU";
    case DeviceKind::Cuda: return "CUDA";
    case DeviceKind::Metal: return "Metal";
  }
  return {};
}

// Whether this build was compiled with a backend for the kind.
[[nodiscard]] constexpr bool has_backend(DeviceKind kind) noexcept {
  switch (kind) {
    case DeviceKind::Cpu: return true;
    // No GPU backend is compiled in.
    case DeviceKind::Cuda:
    case DeviceKind::Metal: return false;
  }
  return false;
}

// A device by kind and GPU index; the CPU has index 0.
class Device {
 public:
  [[nodiscard]] static constexpr Device cpu() noexcept { return Device{DeviceKind::Cpu, 0}; }
  [[nodiscard]] static constexpr Device cuda(std::uint32_t index) noexcept {
    return Device{DeviceKind::Cuda, index};
  }
  [[nodiscard]] static constexpr Device metal(std::uint32_t index) noexcept {
    return Device{DeviceKind::Metal, index};
  }

  [[nodiscard]] constexpr DeviceKind kind() const noexcept { return kind_; }
  [[nodiscard]] constexpr std::uint32_t index() const noexcept { return index_; }

  friend constexpr bool operator==(Device, Device) noexcept = default;

 private:
  constexpr Device(DeviceKind kind, std::uint32_t index) noexcept : kind_{kind}, index_{index} {}

  DeviceKind kind_;
  std::uint32_t index_;
};

// Why a device could not be had. Its message is constant text, one line.
class Error {
 public:
  enum class Code : std::uint8_t {
    NoBackend,  // the build has no backend for the requested kind
  };

  [[nodiscard]] static constexpr Error no_backend(DeviceKind kind) noexcept {
    return Error{Code::NoBackend, kind};
  }

  [[nodiscard]] constexpr Code code() const noexcept { return code_; }
  [[nodiscard]] constexpr DeviceKind kind() const noexcept { return kind_; }

  [[nodiscard]] constexpr std::string_view message() const noexcept {
    switch (code_) {
      case Code::NoBackend:
        switch (kind_) {
          case DeviceKind::Cpu: return "the tensor library was built without CPU support";
          case DeviceKind::Cuda: return "the tensor library was built without CUDA support";
          case DeviceKind::Metal: return "the tensor library was built without Metal support";
        }
    }
    return {};
  }

  friend constexpr bool operator==(Error, Error) noexcept = default;

 private:
  constexpr Error(Code code, DeviceKind kind) noexcept : code_{code}, kind_{kind} {}

  Code code_;
  DeviceKind kind_;
};

// Hands out `device` if this build can drive it. Without a backend for its
// kind the request fails straight away and has no other effect.
[[nodiscard]] constexpr std::expected<Device, Error> select_device(Device device) noexcept {
  if (!has_backend(device.kind())) return std::unexpected(Error::no_backend(device.kind()));
  return device;
}

static_assert(select_device(Device::cpu()) == Device::cpu());
static_assert(select_device(Device::metal(0)).error() == Error::no_backend(DeviceKind::Metal));

}  // namespace zephryn::tensor

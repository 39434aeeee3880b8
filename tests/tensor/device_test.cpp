/*
 * Pins down device selection in a build without GPU backends: the CPU is handed out, while a Metal
 * or CUDA request comes back as an error value.
 */
#include "zephryn/tensor/device.hpp"

#include <gtest/gtest.h>

namespace zephryn::tensor {
namespace {

TEST(SelectDevice, HandsOutTheCpu) {
  const auto device = select_device(Device::cpu());
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ(device->kind(), DeviceKind::Cpu);
}

TEST(SelectDevice, FailsForEveryGpuWithTheMissingBackendNamed) {
  struct Row {
    Device device;
    std::string_view message;
  };
  for (const Row& row :
       {Row{Device::metal(0), "the tensor library was built without Metal support"},
        Row{Device::metal(3), "the tensor library was built without Metal support"},
        Row{Device::cuda(0), "the tensor library was built without CUDA support"}}) {
    const auto device = select_device(row.device);
    ASSERT_FALSE(device.has_value());
    EXPECT_EQ(device.error(), Error::no_backend(row.device.kind()));
    EXPECT_EQ(device.error().message(), row.message);
    // The worker prints this message as its one report line, which a line feed would split.
    EXPECT_EQ(device.error().message().find('\n'), std::string_view::npos);
  }
}

TEST(Device, IsNamedByKindAndIndex) {
  EXPECT_EQ(Device::metal(1), Device::metal(1));
  // This pair differs in index alone, the next in kind alone, so equality must compare both.
  EXPECT_NE(Device::metal(0), Device::metal(1));
  EXPECT_NE(Device::metal(0), Device::cuda(0));
}

}  // namespace
}  // namespace zephryn::tensor

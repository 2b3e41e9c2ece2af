// The graphics-adapter probe against a fake /sys tree and a small pci.ids file.
#include "platform/graphics_adapters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/test_support.h"

namespace veldoran::platform {
namespace {

namespace fs = std::filesystem;
using veldoran::testing::spit;
using veldoran::testing::TempDir;

void add_device(const fs::path& sys, const std::string& address, const std::string& pci_class,
                const std::string& vendor, const std::string& device) {
  const fs::path dir = sys / "bus" / "pci" / "devices" / address;
  spit(dir / "class", pci_class + "\n");
  spit(dir / "vendor", vendor + "\n");
  spit(dir / "device", device + "\n");
}

constexpr const char* kPciIds =
    "# pci.ids excerpt\n"
    "10de  NVIDIA Corporation\n"
    "\t2504  GA106 [GeForce RTX 3060 Lite Hash Rate]\n"
    "\t\t1462 397d  RTX 3060 Ventus\n"
    "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
    "\t1636  Renoir [Radeon Vega Series / Radeon Vega Mobile Series]\n"
    "8086  Intel Corporation\n"
    "\t3ea0  WhiskeyLake-U GT2 [UHD Graphics 620]\n"
    "\t5917  UHD Graphics 620\n"
    "C 03  Display controller\n";

TEST(GraphicsAdapters, ReadsDisplayControllersInBusOrder) {
  TempDir dir;
  const fs::path sys = dir.path() / "sys";
  add_device(sys, "0000:01:00.0", "0x030000", "0x10de", "0x2504");
  add_device(sys, "0000:00:02.0", "0x030000", "0x8086", "0x5917");
  add_device(sys, "0000:00:1f.3", "0x040300", "0x8086", "0x9dc8");  // audio: not a display
  add_device(sys, "0000:05:00.0", "0x038000", "0x1002", "0x1636");
  add_device(sys, "0000:06:00.0", "0x030200", "0x1af4", "0x1050");  // unknown to the ids
  add_device(sys, "0000:07:00.0", "0x030000", "0x8086", "0xffff");  // known vendor only
  add_device(sys, "0000:08:00.0", "0x030000", "0x8086", "0x3ea0");
  spit(dir.path() / "pci.ids", kPciIds);

  EXPECT_EQ(
      display_adapter_names(sys, {dir.path() / "missing.ids", dir.path() / "pci.ids"}),
      (std::vector<std::string>{"Intel UHD Graphics 620", "NVIDIA GeForce RTX 3060 Lite Hash Rate",
                                "AMD Radeon Vega Series / Radeon Vega Mobile Series", "1af4:1050",
                                "8086:ffff", "Intel UHD Graphics 620"}));
  // Without a readable ids file the adapters are named by their ids.
  EXPECT_EQ(display_adapter_names(sys, {dir.path() / "missing.ids"}),
            (std::vector<std::string>{"8086:5917", "10de:2504", "1002:1636", "1af4:1050",
                                      "8086:ffff", "8086:3ea0"}));
}

TEST(GraphicsAdapters, MissingOrBrokenTreeGivesNothing) {
  TempDir dir;
  EXPECT_TRUE(display_adapter_names(dir.path() / "none", {}).empty());
  const fs::path sys = dir.path() / "sys";
  add_device(sys, "0000:00:02.0", "garbage", "0x8086", "0x5917");
  add_device(sys, "0000:00:03.0", "0x030000", "", "0x5917");
  EXPECT_TRUE(display_adapter_names(sys, {}).empty());
}

TEST(GraphicsAdapters, TheSystemReportsItsProcessors) {
  EXPECT_GE(logical_processor_count(), 1u);
}

}  // namespace
}  // namespace veldoran::platform

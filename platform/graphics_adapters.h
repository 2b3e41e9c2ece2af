// The machine's graphics adapters and processor threads, for the light-profile prompt.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace veldoran::platform {

// The pci.ids files tried in order: /usr/share/hwdata/pci.ids, then /usr/share/misc/pci.ids.
std::vector<std::filesystem::path> default_pci_ids_files();

// One text per display controller (PCI class 0x03) under `sys_root`/bus/pci/devices, in bus
// address order: the vendor's short name and the product name from the first readable pci.ids
// file ("Intel UHD Graphics 620", "NVIDIA GeForce RTX 3060"), or "vendor:device" in hexadecimal
// when the ids are not known there. Nothing when the tree cannot be read.
std::vector<std::string> display_adapter_names(
    const std::filesystem::path& sys_root = "/sys",
    const std::vector<std::filesystem::path>& pci_ids_files = default_pci_ids_files());

// The number of logical processors the system reports; 0 when it cannot tell.
unsigned logical_processor_count();

}  // namespace veldoran::platform

#include "platform/graphics_adapters.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

namespace veldoran::platform {
namespace {

namespace fs = std::filesystem;

// The first line of a sysfs attribute, trimmed, lower-cased hexadecimal without "0x".
std::optional<std::string> read_hex_attribute(const fs::path& file) {
  std::ifstream in(file);
  std::string value;
  if (!in || !std::getline(in, value)) return std::nullopt;
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ' || value.back() == '\r')) {
    value.pop_back();
  }
  if (value.starts_with("0x") || value.starts_with("0X")) value.erase(0, 2);
  for (char& c : value) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  if (value.empty() || !std::ranges::all_of(value, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
      })) {
    return std::nullopt;
  }
  return value;
}

bool is_hex4(std::string_view text) {
  return text.size() >= 4 && std::ranges::all_of(text.substr(0, 4), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// "Advanced Micro Devices, Inc. [AMD/ATI]" → "AMD"; "Intel Corporation" → "Intel".
std::string short_vendor(std::string_view vendor) {
  const auto open = vendor.rfind('[');
  const auto close = vendor.rfind(']');
  if (open != std::string_view::npos && close != std::string_view::npos && close > open + 1) {
    std::string_view inner = vendor.substr(open + 1, close - open - 1);
    return std::string(inner.substr(0, inner.find('/')));
  }
  std::string_view first = vendor.substr(0, vendor.find(' '));
  while (!first.empty() && (first.back() == ',' || first.back() == '.')) first.remove_suffix(1);
  return std::string(first);
}

// pci.ids gives the chip first and the product in brackets ("GA106 [GeForce RTX 3060]",
// "Coffee Lake-U GT2 [UHD Graphics 620]"); the product is what players and the weak-GPU
// markers know.
std::string marketing_name(std::string_view device) {
  const auto open = device.rfind('[');
  const auto close = device.rfind(']');
  if (open != std::string_view::npos && close != std::string_view::npos && close > open + 1) {
    return std::string(device.substr(open + 1, close - open - 1));
  }
  return std::string(device);
}

struct PciName {
  std::optional<std::string> vendor;
  std::optional<std::string> device;
};

// Vendor lines are "vvvv  Name", device lines "\tdddd  Name" under their vendor.
PciName look_up(const fs::path& pci_ids, std::string_view vendor_id, std::string_view device_id) {
  PciName found;
  std::ifstream in(pci_ids);
  std::string line;
  bool in_vendor = false;
  while (std::getline(in, line)) {
    if (line.empty() || line.front() == '#') continue;
    if (line.front() != '\t') {
      if (in_vendor) break;
      if (is_hex4(line) && line.size() > 6 && std::string_view(line).substr(0, 4) == vendor_id) {
        found.vendor = line.substr(6);
        in_vendor = true;
      }
      continue;
    }
    if (!in_vendor || line.size() < 2 || line[1] == '\t') continue;
    std::string_view entry = std::string_view(line).substr(1);
    if (is_hex4(entry) && entry.size() > 6 && entry.substr(0, 4) == device_id) {
      found.device = std::string(entry.substr(6));
      break;
    }
  }
  return found;
}

std::string adapter_text(std::string_view vendor_id, std::string_view device_id,
                         const std::vector<fs::path>& pci_ids_files) {
  for (const auto& file : pci_ids_files) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) continue;
    const PciName name = look_up(file, vendor_id, device_id);
    if (name.vendor && name.device) {
      return short_vendor(*name.vendor) + " " + marketing_name(*name.device);
    }
    break;
  }
  return std::string(vendor_id) + ":" + std::string(device_id);
}

}  // namespace

std::vector<fs::path> default_pci_ids_files() {
  return {"/usr/share/hwdata/pci.ids", "/usr/share/misc/pci.ids"};
}

std::vector<std::string> display_adapter_names(const fs::path& sys_root,
                                               const std::vector<fs::path>& pci_ids_files) {
  std::vector<fs::path> devices;
  std::error_code ec;
  for (fs::directory_iterator it(sys_root / "bus" / "pci" / "devices", ec), end; !ec && it != end;
       it.increment(ec)) {
    devices.push_back(it->path());
  }
  std::ranges::sort(devices);
  std::vector<std::string> names;
  for (const auto& device : devices) {
    auto pci_class = read_hex_attribute(device / "class");
    if (!pci_class || pci_class->size() != 6 || !pci_class->starts_with("03")) continue;
    auto vendor = read_hex_attribute(device / "vendor");
    auto id = read_hex_attribute(device / "device");
    if (!vendor || !id) continue;
    names.push_back(adapter_text(*vendor, *id, pci_ids_files));
  }
  return names;
}

unsigned logical_processor_count() {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online > 0) return static_cast<unsigned>(online);
  return std::thread::hardware_concurrency();
}

}  // namespace veldoran::platform

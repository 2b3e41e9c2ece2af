#include "platform/file_system.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace veldoran::platform {

std::optional<std::string> file_system_id(const std::filesystem::path& path) {
  struct statfs fs {};
  struct stat st {};
  if (::statfs(path.c_str(), &fs) != 0 || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  std::uint32_t words[2];
  static_assert(sizeof fs.f_fsid == sizeof words);
  std::memcpy(words, &fs.f_fsid, sizeof words);
  // The device number as the kernel encodes it for the file systems that give that as their id.
  const std::uint32_t dev_major = major(st.st_dev);
  const std::uint32_t dev_minor = minor(st.st_dev);
  const std::uint32_t device =
      (dev_minor & 0xffu) | (dev_major << 8) | ((dev_minor & ~0xffu) << 12);
  if ((words[0] == 0 && words[1] == 0) || words[0] == device || words[1] == device) {
    return std::nullopt;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%08x%08x", words[0], words[1]);
  return std::string(text);
}

}  // namespace veldoran::platform

// Which file system a path is on, as something that tells it from another file system mounted in
// its place later. A device number does not: the next disk mounted where one was (any second USB
// stick, a tmpfs mounted again) is given the same number.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace veldoran::platform {

// The id the file system holding `path` gives itself (the kernel's file-system id), as text, where
// it comes from the file system's own identity: ext2/3/4 and btrfs derive it from their UUID,
// tmpfs on recent kernels draws one for each mount. Nothing where the file system gives none
// (NFS, FUSE, tmpfs on older kernels) or only its device number (FAT, exFAT, XFS and others),
// which tells no two file systems at one device apart; nothing when `path` cannot be looked at.
std::optional<std::string> file_system_id(const std::filesystem::path& path);

}  // namespace veldoran::platform

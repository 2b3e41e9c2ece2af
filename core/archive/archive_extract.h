// Unpacks ZIP and tar.gz archives (natives jars, the JDK) with libarchive under one folder.
//
// Entries that would land outside the folder are skipped and reported, never written:
// absolute names, ".." components ("\" counts as a separator), symbolic links whose target
// is absolute, leads out of the folder or has ".." after a named component, hard links to a name
// outside it or to a symbolic link whose text would lead out from the hard link's own place,
// and any entry whose path passes through a symbolic link. Special files (devices, FIFOs,
// sockets) are skipped. Permission bits are kept without setuid, setgid and sticky bits (so
// "bin/java" stays executable); files are written to a temporary name (`temporary_sibling`) and
// renamed into place once whole, replacing an existing file of the same name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"

namespace veldoran::core::mc {

struct ExtractOptions {
  // Sees every entry's normalised name ("/" separators, no "./", folders end without "/")
  // and whether it is a folder; returns false to skip the entry. Empty: take everything.
  std::function<bool(std::string_view name, bool is_directory)> accept;
  // Whether symbolic and hard links inside the folder are made (the JDK has a few); false
  // skips every link.
  bool allow_links = true;
  // Called after each entry that was written (a file or a folder), with the entry's place in
  // the archive counting every entry from 0, skipped ones included.
  std::function<void(std::uint64_t index)> on_written;
};

struct ExtractReport {
  // Regular files written.
  std::uint64_t files = 0;
  // Names skipped as unsafe, as the archive spelled them.
  std::vector<std::string> refused;
};

// Unpacks `archive` (the format found from its content) into `destination`, which is created
// when missing. Fails with a Message error holding the archive reader's text when the file is
// not a readable archive or its data is broken (a checksum that does not match included), and
// with Io holding the system's reason when writing fails (a full disk included). Entries
// written before the failure stay; the one being written is removed, and an older file of its
// name is left as it was.
Result<ExtractReport> extract_archive(const std::filesystem::path& archive,
                                      const std::filesystem::path& destination,
                                      const ExtractOptions& options = {});

// The number of entries of an archive, read from its headers without unpacking. Fails as
// `extract_archive` does for a file that is not a readable archive.
Result<std::uint64_t> count_archive_entries(const std::filesystem::path& archive);

}  // namespace veldoran::core::mc

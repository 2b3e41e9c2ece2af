#include "core/archive/archive_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <spdlog/spdlog.h>

#include <fmt/format.h>
#include <algorithm>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "core/common/fs_util.h"
#include "core/common/safe_path.h"

namespace veldoran::core::mc {

namespace fs = std::filesystem;

namespace {

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReadDeleter>;
using Writer = std::unique_ptr<archive, WriteDeleter>;

std::string error_text(archive* a, std::string_view fallback) {
  const char* text = archive_error_string(a);
  return text ? std::string(text) : std::string(fallback);
}

std::string with_forward_slashes(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Whether a link at `link_name` (normalised, relative to the root) pointing to `target` stays
// inside the root when read as the system reads it. ".." may only lead the target: after a
// named component it would climb from wherever that component points when it is itself a
// link ("up/../.." with "up" -> ".."), which the text alone cannot tell.
bool link_target_inside(std::string_view link_name, std::string_view target) {
  if (target.empty() || target.front() == '/' || target.front() == '\\') return false;
  std::vector<std::string> stack;
  // Start from the link's own folder.
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = link_name.find('/', start);
    if (slash == std::string_view::npos) break;
    stack.emplace_back(link_name.substr(start, slash - start));
    start = slash + 1;
  }
  const std::string normalized = with_forward_slashes(target);
  start = 0;
  bool named = false;
  while (start <= normalized.size()) {
    std::size_t slash = normalized.find('/', start);
    if (slash == std::string::npos) slash = normalized.size();
    const std::string part = normalized.substr(start, slash - start);
    if (part == "..") {
      if (named || stack.empty()) return false;
      stack.pop_back();
    } else if (!part.empty() && part != ".") {
      named = true;
      stack.push_back(part);
    }
    start = slash + 1;
  }
  return true;
}

// libarchive's texts name the step ("Write failed") but not the system's reason, which is what
// tells the player to free some space.
std::string io_text(archive* a) {
  std::string text = error_text(a, "cannot write");
  if (const int code = archive_errno(a); code > 0) {
    const std::string system = std::error_code(code, std::generic_category()).message();
    if (text.find(system) == std::string::npos) text += ": " + system;
  }
  return text;
}

// The failed write as an io error that keeps the system's error (a full disk is told by it).
CoreError io_failure(archive* a) {
  const int code = archive_errno(a);
  if (code <= 0) return CoreError::io(io_text(a));
  return CoreError::io(io_text(a), std::error_code(code, std::generic_category()));
}

// Copies one entry's data. libarchive reports a failed write() (a full disk) and a checksum
// that does not match as warnings, so anything but ARCHIVE_OK is a failure here: a bad block
// must not become a file that looks complete.
Result<void> copy_data(archive* reader, archive* writer) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    const int read = archive_read_data_block(reader, &block, &size, &offset);
    if (read == ARCHIVE_EOF) return {};
    if (read != ARCHIVE_OK) {
      return fail(CoreError::message(error_text(reader, "broken archive")));
    }
    if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) {
      return fail(io_failure(writer));
    }
  }
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// A hard link to a symbolic link is a second symbolic link with the same text, read from the
// new link's own folder: text that stays inside from one place may lead out from another.
bool hard_link_target_inside(const fs::path& root, std::string_view link_name,
                             const std::string& target) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(root / target, ec))) return true;
  const fs::path text = fs::read_symlink(root / target, ec);
  return !ec && link_target_inside(link_name, text.string());
}

constexpr int kDiskFlags = ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                           ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SAFE_WRITES;

}  // namespace

namespace {

// Opens an archive for reading; a missing or unreadable file is an Io error, anything the
// reader cannot make sense of a Message.
Result<Reader> open_archive(const fs::path& archive_path) {
  Reader reader(archive_read_new());
  if (!reader) return fail(CoreError::io("out of memory"));
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_all(reader.get());
  if (archive_read_open_filename(reader.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    const int code = archive_errno(reader.get());
    if (code == ENOENT || code == EACCES || code == EISDIR) {
      return fail(CoreError::io(std::error_code(code, std::generic_category())));
    }
    return fail(CoreError::message(error_text(reader.get(), "cannot open archive")));
  }
  return reader;
}

}  // namespace

Result<std::uint64_t> count_archive_entries(const fs::path& archive_path) {
  auto reader = open_archive(archive_path);
  if (!reader) return fail(reader.error());
  std::uint64_t count = 0;
  archive_entry* entry = nullptr;
  while (true) {
    const int next = archive_read_next_header(reader->get(), &entry);
    if (next == ARCHIVE_EOF) return count;
    if (next < ARCHIVE_WARN) {
      return fail(CoreError::message(error_text(reader->get(), "broken archive")));
    }
    ++count;
  }
}

Result<ExtractReport> extract_archive(const fs::path& archive_path, const fs::path& destination,
                                      const ExtractOptions& options) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return fail(CoreError::io(ec));
  // The real path of the root: libarchive refuses to write through a symbolic link anywhere
  // in the path, and the root's own ancestors may be links.
  const fs::path root = fs::canonical(destination, ec);
  if (ec) return fail(CoreError::io(ec));

  auto opened = open_archive(archive_path);
  if (!opened) return fail(opened.error());
  Reader reader = std::move(*opened);
  Writer writer(archive_write_disk_new());
  if (!writer) return fail(CoreError::io("out of memory"));
  archive_write_disk_set_options(writer.get(), kDiskFlags);

  ExtractReport report;
  archive_entry* entry = nullptr;
  for (std::uint64_t index = 0;; ++index) {
    const int next = archive_read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    if (next < ARCHIVE_WARN) {
      return fail(CoreError::message(error_text(reader.get(), "broken archive")));
    }
    const char* raw_name = archive_entry_pathname(entry);
    const std::string spelled = raw_name ? raw_name : "";
    auto refuse = [&](std::string_view why) {
      spdlog::warn("archive entry refused archive={} entry={} reason={}", archive_path.string(),
                   spelled, why);
      report.refused.push_back(spelled);
    };

    const std::string name = normalize_relative(with_forward_slashes(spelled));
    if (name.empty()) {
      refuse("unsafe name");
      continue;
    }
    const auto type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    const bool is_dir = type == AE_IFDIR;
    const bool is_symlink = type == AE_IFLNK;
    if (!hardlink && !is_dir && !is_symlink && type != AE_IFREG) {
      refuse("special file");
      continue;
    }
    if ((hardlink || is_symlink) && !options.allow_links) continue;
    if (options.accept && !options.accept(name, is_dir)) continue;

    if (is_symlink) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !link_target_inside(name, target)) {
        refuse("link leaves the folder");
        continue;
      }
    }
    if (hardlink) {
      const std::string target = normalize_relative(with_forward_slashes(hardlink));
      if (target.empty() || !hard_link_target_inside(root, name, target)) {
        refuse("link leaves the folder");
        continue;
      }
      archive_entry_copy_hardlink(entry, (root / target).c_str());
    }
    // A regular file is written under a temporary name and renamed into place once whole, so
    // that a failed write takes away only what it wrote and an older file stays as it was.
    const fs::path final_path = root / name;
    const bool is_file = type == AE_IFREG && !hardlink;
    const fs::path written_path = is_file ? temporary_sibling(final_path) : final_path;
    auto abandon = [&](CoreError error) -> Result<ExtractReport> {
      // Closing the writer finishes the entry it holds (zeros where data did not arrive), so
      // it is closed before that file is taken away.
      writer.reset();
      if (is_file) remove_quietly(written_path);
      return fail(std::move(error));
    };
    archive_entry_copy_pathname(entry, written_path.c_str());
    // No setuid, setgid or sticky bit from an archive; the owner may always read and write.
    const mode_t perm = archive_entry_perm(entry) & 0777;
    archive_entry_set_perm(entry, perm | (is_dir ? 0700 : 0600));

    const int header = archive_write_header(writer.get(), entry);
    if (header == ARCHIVE_FATAL) return abandon(io_failure(writer.get()));
    if (header < ARCHIVE_WARN) {
      // The disk writer's own refusals (a path through a link, a ".." it found) carry no
      // system error; one that does (no permission, no space, a name too long) is a failed
      // write, and unpacking must not report success with files missing.
      if (archive_errno(writer.get()) > 0) return abandon(io_failure(writer.get()));
      refuse(error_text(writer.get(), "refused by the writer"));
      continue;
    }
    if (!is_dir && !is_symlink && archive_entry_size(entry) > 0) {
      if (auto copied = copy_data(reader.get(), writer.get()); !copied) {
        return abandon(copied.error());
      }
    }
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
      return abandon(io_failure(writer.get()));
    }
    if (is_file) {
      std::error_code ec;
      fs::rename(written_path, final_path, ec);
      if (ec) return abandon(CoreError::io(ec));
    }
    if (is_file) ++report.files;
    if ((is_file || is_dir) && options.on_written) options.on_written(index);
  }
  if (archive_write_close(writer.get()) < ARCHIVE_WARN) {
    return fail(io_failure(writer.get()));
  }
  return report;
}

}  // namespace veldoran::core::mc

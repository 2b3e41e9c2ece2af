#include "core/minecraft/install/archive_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <spdlog/spdlog.h>

#include <fmt/format.h>
#include <algorithm>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "core/minecraft/safe_path.h"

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

constexpr int kDiskFlags = ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                           ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SAFE_WRITES;

}  // namespace

Result<ExtractReport> extract_archive(const fs::path& archive_path, const fs::path& destination,
                                      const ExtractOptions& options) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return fail(CoreError::io(ec));
  // The real path of the root: libarchive refuses to write through a symbolic link anywhere
  // in the path, and the root's own ancestors may be links.
  const fs::path root = fs::canonical(destination, ec);
  if (ec) return fail(CoreError::io(ec));

  Reader reader(archive_read_new());
  Writer writer(archive_write_disk_new());
  if (!reader || !writer) return fail(CoreError::io("out of memory"));
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_all(reader.get());
  archive_write_disk_set_options(writer.get(), kDiskFlags);

  if (archive_read_open_filename(reader.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    const int code = archive_errno(reader.get());
    if (code == ENOENT || code == EACCES || code == EISDIR) {
      return fail(CoreError::io(std::error_code(code, std::generic_category())));
    }
    return fail(CoreError::message(error_text(reader.get(), "cannot open archive")));
  }

  ExtractReport report;
  archive_entry* entry = nullptr;
  while (true) {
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
      if (target.empty()) {
        refuse("link leaves the folder");
        continue;
      }
      archive_entry_copy_hardlink(entry, (root / target).c_str());
    }
    archive_entry_copy_pathname(entry, (root / name).c_str());
    // No setuid, setgid or sticky bit from an archive; the owner may always read and write.
    const mode_t perm = archive_entry_perm(entry) & 0777;
    archive_entry_set_perm(entry, perm | (is_dir ? 0700 : 0600));

    const int header = archive_write_header(writer.get(), entry);
    if (header == ARCHIVE_FATAL) {
      return fail(CoreError::io(error_text(writer.get(), "cannot write")));
    }
    if (header < ARCHIVE_WARN) {
      // The disk writer's own refusals (a path through a link, a ".." it found) carry no
      // system error; one that does (no permission, no space, a name too long) is a failed
      // write, and unpacking must not report success with files missing.
      if (archive_errno(writer.get()) > 0) {
        return fail(CoreError::io(error_text(writer.get(), "cannot write")));
      }
      refuse(error_text(writer.get(), "refused by the writer"));
      continue;
    }
    if (!is_dir && !is_symlink && archive_entry_size(entry) > 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      while (true) {
        const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
        if (read == ARCHIVE_EOF) break;
        if (read < ARCHIVE_WARN) {
          return fail(CoreError::message(error_text(reader.get(), "broken archive")));
        }
        if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN) {
          return fail(CoreError::io(error_text(writer.get(), "cannot write")));
        }
      }
    }
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
      return fail(CoreError::io(error_text(writer.get(), "cannot write")));
    }
    if (type == AE_IFREG && !hardlink) ++report.files;
  }
  if (archive_write_close(writer.get()) < ARCHIVE_WARN) {
    return fail(CoreError::io(error_text(writer.get(), "cannot write")));
  }
  return report;
}

}  // namespace veldoran::core::mc

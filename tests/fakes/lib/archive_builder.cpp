#include "tests/fakes/lib/archive_builder.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace veldoran::fakes {

namespace {

la_ssize_t append_to_string(struct archive*, void* client, const void* buffer, size_t length) {
  static_cast<std::string*>(client)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

std::string build(const std::vector<ArchiveItem>& items, bool zip) {
  std::string out;
  std::unique_ptr<archive, int (*)(archive*)> writer(archive_write_new(), &archive_write_free);
  if (zip) {
    archive_write_set_format_zip(writer.get());
  } else {
    archive_write_set_format_pax_restricted(writer.get());
    archive_write_add_filter_gzip(writer.get());
  }
  archive_write_set_bytes_in_last_block(writer.get(), 1);
  if (archive_write_open2(writer.get(), &out, nullptr, &append_to_string, nullptr, nullptr) !=
      ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(writer.get()));
  }
  for (const ArchiveItem& item : items) {
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(),
                                                                   &archive_entry_free);
    archive_entry_copy_pathname(entry.get(), item.name.c_str());
    archive_entry_set_perm(entry.get(), item.mode);
    archive_entry_set_mtime(entry.get(), 1'700'000'000, 0);
    switch (item.kind) {
      case ArchiveItem::Kind::File:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.data.size()));
        break;
      case ArchiveItem::Kind::Directory:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        archive_entry_set_size(entry.get(), 0);
        break;
      case ArchiveItem::Kind::Symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_copy_symlink(entry.get(), item.data.c_str());
        archive_entry_set_size(entry.get(), 0);
        break;
      case ArchiveItem::Kind::Hardlink:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_copy_hardlink(entry.get(), item.data.c_str());
        archive_entry_set_size(entry.get(), 0);
        break;
    }
    if (archive_write_header(writer.get(), entry.get()) < ARCHIVE_WARN) {
      throw std::runtime_error(archive_error_string(writer.get()));
    }
    if (item.kind == ArchiveItem::Kind::File && !item.data.empty()) {
      archive_write_data(writer.get(), item.data.data(), item.data.size());
    }
  }
  archive_write_close(writer.get());
  return out;
}

std::string digest_hex(const std::string& bytes, const EVP_MD* md) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, md, nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

}  // namespace

std::string make_zip(const std::vector<ArchiveItem>& items) {
  return build(items, true);
}
std::string make_tar_gz(const std::vector<ArchiveItem>& items) {
  return build(items, false);
}

std::string sha1_hex(const std::string& bytes) {
  return digest_hex(bytes, EVP_sha1());
}
std::string sha256_hex(const std::string& bytes) {
  return digest_hex(bytes, EVP_sha256());
}
std::string sha512_hex(const std::string& bytes) {
  return digest_hex(bytes, EVP_sha512());
}

}  // namespace veldoran::fakes

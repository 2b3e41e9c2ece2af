// Builds small ZIP and tar.gz archives in memory with libarchive's writer, for the fakes and
// the archive tests (including archives no honest tool would make: "../" names, links out).
#pragma once

#include <string>
#include <vector>

namespace veldoran::fakes {

struct ArchiveItem {
  enum class Kind { File, Directory, Symlink, Hardlink };
  Kind kind = Kind::File;
  // Written as given: no normalising, so hostile names survive.
  std::string name;
  // File content; the link target for links.
  std::string data;
  unsigned mode = 0644;

  static ArchiveItem file(std::string name, std::string data, unsigned mode = 0644) {
    return {Kind::File, std::move(name), std::move(data), mode};
  }
  static ArchiveItem directory(std::string name) {
    return {Kind::Directory, std::move(name), {}, 0755};
  }
  static ArchiveItem symlink(std::string name, std::string target) {
    return {Kind::Symlink, std::move(name), std::move(target), 0777};
  }
  static ArchiveItem hardlink(std::string name, std::string target) {
    return {Kind::Hardlink, std::move(name), std::move(target), 0644};
  }
};

std::string make_zip(const std::vector<ArchiveItem>& items);
std::string make_tar_gz(const std::vector<ArchiveItem>& items);

// Lower-case hexadecimal digests of a byte string.
std::string sha1_hex(const std::string& bytes);
std::string sha256_hex(const std::string& bytes);
std::string sha512_hex(const std::string& bytes);

}  // namespace veldoran::fakes

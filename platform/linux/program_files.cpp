#include "platform/program_files.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <optional>

#include "platform/unique_fd.h"

namespace veldoran::platform {

namespace {

// The start of an ELF header: identification, type and machine, the same in both classes.
struct ElfStart {
  std::array<unsigned char, EI_NIDENT> ident{};
  std::uint16_t type = 0;
  std::uint16_t machine = 0;
};

// The header of a regular file, opened without waiting on a FIFO (and, unless `follow`, without
// following a link).
std::optional<ElfStart> read_elf_start(const char* path, bool follow) {
  const auto fd = open_regular(AT_FDCWD, path, O_RDONLY | (follow ? 0 : O_NOFOLLOW));
  if (!fd) return std::nullopt;
  unsigned char bytes[EI_NIDENT + 4] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    auto n = fd->read_some(reinterpret_cast<char*>(bytes) + got, sizeof bytes - got);
    if (!n || *n == 0) return std::nullopt;
    got += *n;
  }
  ElfStart start;
  std::memcpy(start.ident.data(), bytes, EI_NIDENT);
  if (std::memcmp(bytes, ELFMAG, SELFMAG) != 0) return std::nullopt;
  // Type and machine in the file's own byte order.
  const bool little = bytes[EI_DATA] == ELFDATA2LSB;
  auto half = [&](std::size_t at) {
    return static_cast<std::uint16_t>(little ? bytes[at] | (bytes[at + 1] << 8)
                                             : (bytes[at] << 8) | bytes[at + 1]);
  };
  start.type = half(EI_NIDENT);
  start.machine = half(EI_NIDENT + 2);
  return start;
}

}  // namespace

bool is_native_program(const std::filesystem::path& file) {
  // This system's format is the running program's own.
  static const std::optional<ElfStart> self = read_elf_start("/proc/self/exe", true);
  const auto start = read_elf_start(file.c_str(), false);
  if (!self || !start) return false;
  return (start->type == ET_EXEC || start->type == ET_DYN) &&
         start->ident[EI_CLASS] == self->ident[EI_CLASS] &&
         start->ident[EI_DATA] == self->ident[EI_DATA] && start->machine == self->machine;
}

}  // namespace veldoran::platform

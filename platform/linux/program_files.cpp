#include "platform/program_files.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/program_mark.h"
#include "platform/unique_fd.h"

namespace veldoran::platform {

namespace {

// The ELF structures of the running program's class: a program of ours is one of this machine,
// so a file of the other class is never read further.
#if __SIZEOF_POINTER__ == 8
using Ehdr = Elf64_Ehdr;
using Phdr = Elf64_Phdr;
using Nhdr = Elf64_Nhdr;
#else
using Ehdr = Elf32_Ehdr;
using Phdr = Elf32_Phdr;
using Nhdr = Elf32_Nhdr;
#endif

// Far more than any program has; a header claiming more is not one of ours.
constexpr std::size_t kMaxProgramHeaders = 256;
// Far more than the notes of any program; a larger note segment is not read.
constexpr std::uint64_t kMaxNoteBytes = 64 * 1024;

// A regular file opened for reading, without waiting on a FIFO (and, unless `follow`, without
// following a link), with its size.
struct RegularFile {
  UniqueFd fd;
  std::uint64_t size = 0;
};

std::optional<RegularFile> open_program_file(const char* path, bool follow) {
  auto fd = open_regular(AT_FDCWD, path, O_RDONLY | (follow ? 0 : O_NOFOLLOW));
  struct stat st {};
  if (!fd || ::fstat(fd->get(), &st) != 0) return std::nullopt;
  return RegularFile{std::move(*fd), static_cast<std::uint64_t>(st.st_size)};
}

// Exactly `size` bytes at `offset`, which the file must hold.
bool read_at(const RegularFile& file, std::uint64_t offset, void* into, std::size_t size) {
  if (offset > file.size || size > file.size - offset) return false;
  auto* bytes = static_cast<char*>(into);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n =
        ::pread(file.fd.get(), bytes + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// The start of an ELF header: identification, type and machine, the same in both classes.
struct ElfStart {
  std::array<unsigned char, EI_NIDENT> ident{};
  std::uint16_t type = 0;
  std::uint16_t machine = 0;
};

std::optional<ElfStart> read_elf_start(const RegularFile& file) {
  unsigned char bytes[EI_NIDENT + 4] = {};
  if (!read_at(file, 0, bytes, sizeof bytes)) return std::nullopt;
  if (std::memcmp(bytes, ELFMAG, SELFMAG) != 0) return std::nullopt;
  ElfStart start;
  std::memcpy(start.ident.data(), bytes, EI_NIDENT);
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

// A program (not an object or a library's other kinds) of the running program's class, byte
// order and machine: this system's format is the running program's own.
bool is_native_start(const ElfStart& start) {
  static const std::optional<ElfStart> self = [] {
    auto file = open_program_file("/proc/self/exe", true);
    return file ? read_elf_start(*file) : std::nullopt;
  }();
  return self && (start.type == ET_EXEC || start.type == ET_DYN) &&
         start.ident[EI_CLASS] == self->ident[EI_CLASS] &&
         start.ident[EI_DATA] == self->ident[EI_DATA] && start.machine == self->machine;
}

std::size_t padded(std::size_t size, std::size_t align) {
  return (size + align - 1) / align * align;
}

// Whether the notes of one note segment (each name and descriptor padded to `align`) hold the
// program mark. Every size is checked against what is left before it is used.
bool notes_hold_mark(const std::vector<unsigned char>& notes, std::size_t align) {
  namespace mark = program_mark;
  std::size_t at = 0;
  while (notes.size() - at >= sizeof(Nhdr)) {
    Nhdr header;
    std::memcpy(&header, notes.data() + at, sizeof header);
    const std::size_t name_at = at + sizeof header;
    if (header.n_namesz > notes.size() - name_at) return false;
    const std::size_t descriptor_at = name_at + padded(header.n_namesz, align);
    if (descriptor_at > notes.size() || header.n_descsz > notes.size() - descriptor_at) {
      return false;
    }
    if (header.n_type == mark::kType && header.n_namesz == sizeof mark::kName &&
        std::memcmp(notes.data() + name_at, mark::kName, sizeof mark::kName) == 0 &&
        header.n_descsz == mark::kId.size() &&
        std::memcmp(notes.data() + descriptor_at, mark::kId.data(), mark::kId.size()) == 0) {
      return true;
    }
    const std::size_t next = descriptor_at + padded(header.n_descsz, align);
    if (next >= notes.size()) return false;
    at = next;
  }
  return false;
}

}  // namespace

bool is_native_program(const std::filesystem::path& file) {
  const auto opened = open_program_file(file.c_str(), false);
  if (!opened) return false;
  const auto start = read_elf_start(*opened);
  return start && is_native_start(*start);
}

bool carries_program_mark(const std::filesystem::path& file, bool follow_link) {
  const auto opened = open_program_file(file.c_str(), follow_link);
  if (!opened) return false;
  const auto start = read_elf_start(*opened);
  if (!start || !is_native_start(*start)) return false;
  Ehdr header;
  if (!read_at(*opened, 0, &header, sizeof header)) return false;
  if (header.e_phentsize != sizeof(Phdr) || header.e_phnum == 0 ||
      header.e_phnum > kMaxProgramHeaders) {
    return false;
  }
  std::vector<Phdr> segments(header.e_phnum);
  if (!read_at(*opened, header.e_phoff, segments.data(), segments.size() * sizeof(Phdr))) {
    return false;
  }
  for (const Phdr& segment : segments) {
    if (segment.p_type != PT_NOTE || segment.p_filesz == 0 || segment.p_filesz > kMaxNoteBytes) {
      continue;
    }
    std::vector<unsigned char> notes(segment.p_filesz);
    if (!read_at(*opened, segment.p_offset, notes.data(), notes.size())) continue;
    if (notes_hold_mark(notes, segment.p_align == 8 ? 8 : 4)) return true;
  }
  return false;
}

}  // namespace veldoran::platform

// The program mark (platform/program_mark.h) as an ELF note of the program that links this
// object. It is linked straight into each program, never through a static library: the linker
// would leave an object out of a library when nothing refers to it, and nothing does.
#include <cstdint>

#include "platform/program_mark.h"

namespace {

namespace mark = veldoran::platform::program_mark;

// An ELF note (Elf64_Nhdr and Elf32_Nhdr are the same three words), its name padded to a
// multiple of four bytes.
struct Note {
  std::uint32_t name_size;
  std::uint32_t descriptor_size;
  std::uint32_t type;
  char name[(sizeof mark::kName + 3) / 4 * 4];
  unsigned char descriptor[mark::kId.size()];
};

constexpr Note make_note() {
  Note note{sizeof mark::kName, mark::kId.size(), mark::kType, {}, {}};
  for (std::size_t i = 0; i < sizeof mark::kName; ++i) note.name[i] = mark::kName[i];
  for (std::size_t i = 0; i < mark::kId.size(); ++i) note.descriptor[i] = mark::kId[i];
  return note;
}

// An allocated note section ("a", of note type by its ".note" name), so the linker puts it into
// the program's PT_NOTE segment, where a reader finds it through the program headers and where
// `strip` leaves it. `used` keeps the compiler from dropping it, `retain` keeps --gc-sections
// from dropping it.
[[gnu::used, gnu::retain, gnu::section(".note.veldoran"),
  gnu::aligned(4)]] const Note kProgramMark = make_note();

}  // namespace

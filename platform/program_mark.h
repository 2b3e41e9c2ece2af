// The mark this project's build puts into each of its programs (`Veldoran`, `Update`,
// `Uninstall`): an ELF note that only our build writes, the evidence that a file is a program of
// ours. A program of this machine's format is no such evidence: any tool a player keeps is one.
//
// The note is written by platform/mark/program_mark_note.cpp, an object linked straight into each
// program (platform/CMakeLists.txt: veldoran_program_mark), and read by
// platform::carries_program_mark (program_files.h). Both take its contents from here.
#pragma once

#include <array>
#include <cstdint>

namespace veldoran::platform::program_mark {

// The note's owner name, with its terminating zero in the note.
inline constexpr char kName[] = "Veldoran";
// The note's type among the owner's notes.
inline constexpr std::uint32_t kType = 0x5644'0001;
// The descriptor: a constant id of this project, chosen once at random.
inline constexpr std::array<unsigned char, 16> kId = {
    0x7c, 0xed, 0x6f, 0x57, 0xcf, 0x8d, 0x4c, 0x03, 0x99, 0x9d, 0x9a, 0x28, 0x2c, 0xd8, 0x5e, 0x36};

}  // namespace veldoran::platform::program_mark

#include "platform/program_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/program_mark.h"
#include "tests/unit/test_support.h"

namespace veldoran::platform {
namespace {
namespace fs = std::filesystem;
using testing::slurp;
using testing::spit;

// A program built here for this machine: the tests' stand-in.
std::string native_bytes() {
  return slurp(fs::path(VELDORAN_BINARY_DIR) / "tests" / "fakes" / "veldoran-record-args");
}

// The stand-in built for another machine: e_machine x86-64 (62) or AArch64 (183), whichever this
// is not.
void for_another_machine(const fs::path& p) {
  std::string bytes = native_bytes();
  bytes[18] = static_cast<char>(bytes[18] == 62 ? 183 : 62);
  bytes[19] = 0;
  spit(p, bytes);
}

// A link at `p` to the stand-in beside it.
void link_to_native(const fs::path& p) {
  spit(p.parent_path() / "real", native_bytes());
  fs::create_symlink(p.parent_path() / "real", p);
}

// Only a program of this system, for this machine, read from the file itself: never through a
// link, never waiting on a FIFO.
TEST(IsNativeProgram, OnlyAProgramOfThisSystemForThisMachine) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    bool native;
  } cases[] = {
      {"a program built here", [](const fs::path& p) { spit(p, native_bytes()); }, true},
      {"a program with bytes after it", [](const fs::path& p) { spit(p, native_bytes() + "x"); },
       true},
      {"a shell script", [](const fs::path& p) { spit(p, "#!/bin/sh\nexit 0\n"); }, false},
      {"a text", [](const fs::path& p) { spit(p, "мои заметки"); }, false},
      {"the magic alone",
       [](const fs::path& p) {
         spit(p,
              "\x7f"
              "ELF");
       },
       false},
      {"empty", [](const fs::path& p) { spit(p, ""); }, false},
      {"built for another machine", for_another_machine, false},
      {"of the other word size",
       [](const fs::path& p) {
         std::string bytes = native_bytes();
         bytes[4] = static_cast<char>(bytes[4] == 2 ? 1 : 2);
         spit(p, bytes);
       },
       false},
      {"an object file, not a program",
       [](const fs::path& p) {
         std::string bytes = native_bytes();
         // e_type ET_REL, in the file's byte order (little-endian here).
         bytes[16] = 1;
         bytes[17] = 0;
         spit(p, bytes);
       },
       false},
      {"a link to a program", link_to_native, false},
      {"a folder", [](const fs::path& p) { fs::create_directories(p); }, false},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
      {"missing", [](const fs::path&) {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir tmp;
    const fs::path file = tmp.path() / "Veldoran";
    c.make(file);
    EXPECT_EQ(testing::finishes_despite_fifo(file, [&] { return is_native_program(file); }),
              c.native);
  }
}

// The stand-in's bytes with the first byte of the mark's id changed.
std::string with_altered_mark() {
  std::string bytes = native_bytes();
  const std::string id(program_mark::kId.begin(), program_mark::kId.end());
  const auto at = bytes.find(id);
  EXPECT_NE(at, std::string::npos) << "the stand-in carries no mark";
  if (at != std::string::npos) bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  EXPECT_EQ(bytes.find(id), std::string::npos);
  return bytes;
}

// A program is ours only when it carries the mark our build writes: never another program of
// this machine, a script, a damaged copy of ours, or anything that is no regular file (a link is
// followed only when asked).
TEST(CarriesProgramMark, OnlyProgramsOurBuildMarked) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    bool marked;
    bool marked_through_links = false;
  } cases[] = {
      {"a program built here with the mark", [](const fs::path& p) { spit(p, native_bytes()); },
       true, true},
      {"the same with bytes after it", [](const fs::path& p) { spit(p, native_bytes() + "x"); },
       true, true},
      {"a program of this machine without it (true)",
       [](const fs::path& p) { fs::copy_file("/bin/true", p); }, false},
      {"a program of this machine without it (bash)",
       [](const fs::path& p) { fs::copy_file("/bin/bash", p); }, false},
      {"a shell script naming the mark",
       [](const fs::path& p) {
         spit(p, "#!/bin/sh\n# " + std::string(program_mark::kName) + " " +
                     std::string(program_mark::kId.begin(), program_mark::kId.end()) + "\n");
       },
       false},
      {"a copy of ours with the mark's id altered",
       [](const fs::path& p) { spit(p, with_altered_mark()); }, false},
      {"a copy of ours cut short inside its program headers",
       [](const fs::path& p) { spit(p, native_bytes().substr(0, 200)); }, false},
      {"a copy of ours cut short just before the mark's id",
       [](const fs::path& p) {
         const std::string bytes = native_bytes();
         spit(p, bytes.substr(0, bytes.find(std::string(program_mark::kId.begin(),
                                                        program_mark::kId.end()))));
       },
       false},
      {"a copy of ours cut short inside its ELF header",
       [](const fs::path& p) { spit(p, native_bytes().substr(0, 40)); }, false},
      {"a copy of ours whose program headers lie past its end",
       [](const fs::path& p) {
         std::string bytes = native_bytes();
         // e_phoff (64-bit: bytes 32..39; 32-bit: 28..31), little-endian here.
         const std::size_t at = bytes[4] == 2 ? 32 : 28;
         std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes[4] == 2 ? 8 : 4,
                     '\xff');
         spit(p, bytes);
       },
       false},
      {"a copy of ours claiming 65535 program headers",
       [](const fs::path& p) {
         std::string bytes = native_bytes();
         // e_phnum (64-bit: bytes 56..57; 32-bit: 44..45).
         const std::size_t at = bytes[4] == 2 ? 56 : 44;
         bytes[at] = '\xff';
         bytes[at + 1] = '\xff';
         spit(p, bytes);
       },
       false},
      {"a copy of ours built for another machine", for_another_machine, false},
      {"a link to a program of ours", link_to_native, false, true},
      {"a link to another program", [](const fs::path& p) { fs::create_symlink("/bin/true", p); },
       false},
      {"a folder", [](const fs::path& p) { fs::create_directories(p); }, false},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
      {"empty", [](const fs::path& p) { spit(p, ""); }, false},
      {"missing", [](const fs::path&) {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir tmp;
    const fs::path file = tmp.path() / "Update";
    c.make(file);
    EXPECT_EQ(testing::finishes_despite_fifo(file, [&] { return carries_program_mark(file); }),
              c.marked);
    EXPECT_EQ(
        testing::finishes_despite_fifo(file, [&] { return carries_program_mark(file, true); }),
        c.marked_through_links);
  }
}

// The mark is in our programs only, not in the libraries they share: this test program links
// them all and carries none; a running program is read through its /proc link.
TEST(CarriesProgramMark, NotInTheLibrariesOurProgramsShare) {
  EXPECT_FALSE(carries_program_mark("/proc/self/exe", true));
  EXPECT_TRUE(is_native_program(fs::read_symlink("/proc/self/exe")));
}

}  // namespace
}  // namespace veldoran::platform

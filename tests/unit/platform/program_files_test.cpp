#include "platform/program_files.h"

#include <sys/stat.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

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
      {"built for another machine",
       [](const fs::path& p) {
         std::string bytes = native_bytes();
         // e_machine: x86-64 (62) or AArch64 (183), whichever this is not.
         bytes[18] = static_cast<char>(bytes[18] == 62 ? 183 : 62);
         bytes[19] = 0;
         spit(p, bytes);
       },
       false},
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
      {"a link to a program",
       [](const fs::path& p) {
         spit(p.parent_path() / "real", native_bytes());
         fs::create_symlink(p.parent_path() / "real", p);
       },
       false},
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

}  // namespace
}  // namespace veldoran::platform

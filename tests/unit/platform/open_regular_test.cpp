// `open_regular`: the one way our programs open a file they read or append to, so that a FIFO,
// a device or a folder at its name never holds a program up.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/unique_fd.h"
#include "tests/unit/test_support.h"

namespace veldoran::platform {
namespace {

namespace fs = std::filesystem;

TEST(OpenRegular, OpensOnlyARegularFileAndNeverWaits) {
  testing::TempDir tmp;
  const fs::path& d = tmp.path();
  testing::spit(d / "file", "abc");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  fs::create_symlink(d / "file", d / "link-to-file");
  fs::create_symlink(d / "fifo", d / "link-to-fifo");
  fs::create_directory(d / "folder");
  const int append = O_WRONLY | O_APPEND | O_CREAT;
  struct Case {
    std::string what;
    fs::path path;
    int flags;
    std::string error;  // empty: opened
  };
  const std::string refused = "not a regular file";
  const Case cases[] = {
      {"a file, read", d / "file", O_RDONLY, ""},
      {"a file, appended to", d / "file", append, ""},
      {"a missing file, made", d / "new", append, ""},
      {"a missing file, read", d / "none", O_RDONLY, "No such file or directory"},
      {"a link to a file, followed", d / "link-to-file", O_RDONLY, ""},
      {"a link to a file, not followed", d / "link-to-file", O_RDONLY | O_NOFOLLOW, refused},
      {"a FIFO, read", d / "fifo", O_RDONLY, refused},
      {"a FIFO, appended to", d / "fifo", append, refused},
      {"a FIFO, appended to without following links", d / "fifo", append | O_NOFOLLOW, refused},
      {"a FIFO, written whole", d / "fifo", O_WRONLY | O_CREAT | O_TRUNC, refused},
      {"a link to a FIFO, read", d / "link-to-fifo", O_RDONLY, refused},
      {"a link to a FIFO, appended to", d / "link-to-fifo", append, refused},
      {"a device", "/dev/null", append, refused},
      {"a folder", d / "folder", O_RDONLY, refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto opened = testing::finishes_despite_fifo(d / "fifo", [&] {
      auto fd = open_regular(AT_FDCWD, c.path.c_str(), c.flags, 0644);
      return fd ? std::string() : fd.error().message();
    });
    EXPECT_EQ(opened, c.error);
  }
  EXPECT_TRUE(fs::is_regular_file(d / "new"));
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(d / "fifo")));
}

// Relative to an open folder, and handed over as an ordinary blocking descriptor that closes with
// the program's children.
TEST(OpenRegular, OpensInAFolderAndHandsOverABlockingDescriptor) {
  testing::TempDir tmp;
  const UniqueFd folder(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.valid());
  auto fd = open_regular(folder.get(), "log", O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0600);
  ASSERT_TRUE(fd) << fd.error().message();
  const int flags = ::fcntl(fd->get(), F_GETFL);
  EXPECT_EQ(flags & O_NONBLOCK, 0);
  EXPECT_NE(flags & O_APPEND, 0);
  EXPECT_NE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, 0);
  ASSERT_EQ(::write(fd->get(), "x\n", 2), 2);
  EXPECT_EQ(testing::slurp(tmp.path() / "log"), "x\n");
  struct stat st {};
  ASSERT_EQ(::stat((tmp.path() / "log").c_str(), &st), 0);
  EXPECT_EQ(
      st.st_mode & 0777, 0600u & ~[] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return mask;
      }());
  // Asked for, it stays.
  auto nonblocking = open_regular(folder.get(), "log", O_RDONLY | O_NONBLOCK);
  ASSERT_TRUE(nonblocking);
  EXPECT_NE(::fcntl(nonblocking->get(), F_GETFL) & O_NONBLOCK, 0);
}

}  // namespace
}  // namespace veldoran::platform

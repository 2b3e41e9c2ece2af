// Two ways for a test to make writes fail the way a full disk makes them fail: a small tmpfs
// mounted in a mount namespace of the test's own thread (needs CAP_SYS_ADMIN, which the CI
// runner has as root), and a file-size limit on the whole process, which needs nothing and
// stands in where mounting is impossible.
#pragma once

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace veldoran::testing {

// A tmpfs of `bytes` mounted on `folder` (created when missing), unmounted when the object
// goes. The mount lives in a private mount namespace, so nothing outside the test process
// sees it and a crashed test leaves no mount behind.
class SmallDisk {
 public:
  // Null with `why` filled when this process may not mount.
  static std::unique_ptr<SmallDisk> mount(const std::filesystem::path& folder, std::size_t bytes,
                                          std::string& why) {
    std::filesystem::create_directories(folder);
    if (::unshare(CLONE_NEWNS) != 0) {
      why = std::string("unshare: ") + std::strerror(errno);
      return nullptr;
    }
    // Without this, a shared root would carry the mount into the namespace it came from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why = std::string("private root: ") + std::strerror(errno);
      return nullptr;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("veldoran-test", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why = std::string("mount: ") + std::strerror(errno);
      return nullptr;
    }
    return std::unique_ptr<SmallDisk>(new SmallDisk(folder));
  }
  ~SmallDisk() { ::umount2(folder_.c_str(), MNT_DETACH); }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

 private:
  explicit SmallDisk(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
};

// While it lives, no file of this process may grow past `bytes`: a write beyond fails with
// EFBIG instead of raising SIGXFSZ. Keep it to the few lines under test: it applies to every
// file the process writes, test output included.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_limit_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_limit_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_limit_);
    ::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_limit_{};
  sighandler_t old_handler_ = SIG_DFL;
};

}  // namespace veldoran::testing

// Helpers every unit test may share: temporary folders, environment variables set for the
// life of an object, whole-file reading and writing, and the real public data files.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace veldoran::testing {

// A fresh temporary folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("veldoran-core-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Asks `ready` every 50 ms until it says yes (true) or `bound` has passed (false).
template <typename Ready>
bool wait_until(Ready ready, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// A path in the temporary folder named for this process and the running test, with whatever
// an earlier run left there removed. Nothing is created: the caller decides what goes there.
inline std::filesystem::path fresh_test_path(const std::string& prefix) {
  const auto path = std::filesystem::temp_directory_path() /
                    (prefix + "-" + std::to_string(::getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(path);
  return path;
}

// Sets (or, given no value, clears) one environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Sets any number of environment variables, one call at a time; every one gets back the
// value it had before the first call when the object goes.
class EnvOverrides {
 public:
  EnvOverrides() = default;
  ~EnvOverrides() {
    for (const auto& [name, old] : saved_) {
      if (old) {
        ::setenv(name.c_str(), old->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  EnvOverrides(const EnvOverrides&) = delete;
  EnvOverrides& operator=(const EnvOverrides&) = delete;

  void set(const std::string& name, std::optional<std::string> value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Stands in for the sleeps of retrying code: records each wait and returns at once.
struct RecordingSleeper {
  std::vector<std::chrono::milliseconds> waits;
  std::function<void(std::chrono::milliseconds)> sleeper() {
    return [this](std::chrono::milliseconds wait) { waits.push_back(wait); };
  }
};

// The whole file as bytes; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Writes the whole file, creating its folder first.
inline void spit(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The text of one of the real public data files kept with the tests.
inline std::string real_format_text(const std::string& name) {
  return slurp(std::filesystem::path(VELDORAN_REAL_FORMATS_DIR) / name);
}

// One of those files read as JSON.
inline nlohmann::json real_format_json(const std::string& name) {
  return nlohmann::json::parse(real_format_text(name));
}

// The text of one of the files written by hand in the game's own formats
// (tests/fixtures/game-formats, see its SOURCES.md).
inline std::string game_format_text(const std::string& name) {
  return slurp(std::filesystem::path(VELDORAN_SOURCE_DIR) / "tests" / "fixtures" / "game-formats" /
               name);
}

// The permission bits of a file (0 when it cannot be read).
inline unsigned file_mode(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// How many entries a folder holds: a whole-file write must leave no temporary file beside it.
inline int entry_count(const std::filesystem::path& folder) {
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++entries;
  return entries;
}

// A process id no running process has: a child that has exited and been reaped (the writer of
// a leftover that is gone).
inline pid_t gone_process_id() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// Every entry below `folder` (links not followed) with its kind, and a file's bytes or a link's
// target: two snapshots are equal only when nothing below was added, removed or changed.
inline std::map<std::string, std::string> tree_snapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> tree;
  for (auto it = std::filesystem::recursive_directory_iterator(folder);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    const auto status = it->symlink_status();
    std::string what;
    if (std::filesystem::is_symlink(status)) {
      what = "link " + std::filesystem::read_symlink(it->path()).string();
    } else if (std::filesystem::is_directory(status)) {
      what = "folder";
    } else if (std::filesystem::is_regular_file(status)) {
      what = "file " + slurp(it->path());
    } else {
      what = "other";
    }
    tree.emplace(it->path().lexically_relative(folder).string(), std::move(what));
  }
  return tree;
}

// Runs `work` on another thread and gives it a few seconds. One still running then is taken
// to be stuck on the FIFO `fifo` (in open, waiting for a writer or a reader, in read or in
// write): the test fails, a reading end is opened and held until `work` has ended (a writer
// goes on) and a writing end is opened and closed once (a reader gets to the end).
template <typename Work>
auto finishes_despite_fifo(const std::filesystem::path& fifo, Work work) {
  // Closed after the work's result is taken.
  struct Reader {
    int fd = -1;
    ~Reader() {
      if (fd >= 0) ::close(fd);
    }
  } reader;
  auto pending = std::async(std::launch::async, std::move(work));
  if (pending.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
    ADD_FAILURE() << "still waiting on the FIFO " << fifo;
    reader.fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  return pending.get();
}

// Descriptors opened the way libcurl opens its sockets, without close-on-exec, for as long as
// the object lives: a child started meanwhile must not get them.
class InheritableDescriptors {
 public:
  InheritableDescriptors()
      : socket_(::socket(AF_INET, SOCK_STREAM, 0)), file_(::open("/dev/null", O_RDONLY)) {}
  ~InheritableDescriptors() {
    if (socket_ >= 0) ::close(socket_);
    if (file_ >= 0) ::close(file_);
  }
  InheritableDescriptors(const InheritableDescriptors&) = delete;
  InheritableDescriptors& operator=(const InheritableDescriptors&) = delete;
  bool valid() const { return socket_ > 2 && file_ > 2; }

 private:
  int socket_;
  int file_;
};

// The descriptor numbers `ls /proc/self/fd` prints for a child that holds only its standard
// streams: "3" is the folder ls itself is reading.
inline constexpr const char* kOnlyStandardStreams = "0\n1\n2\n3\n";

}  // namespace veldoran::testing

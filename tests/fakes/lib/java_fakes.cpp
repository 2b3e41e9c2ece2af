/*
 * Builds the Java test artifacts (compiled classes and jars) from sources under tests/fakes/java
 * with the javac and jar tools found on PATH. Each artifact is cached in its own folder under the
 * binary directory, keyed by a hash of its inputs, so later calls and later runs reuse it.
 * build_once does the building: it guards callers in this process with a mutex, builds into a
 * scratch folder and renames it into place. run_tool runs each tool and turns a failed start or a
 * nonzero exit into an exception.
 */
#include "tests/fakes/lib/java_fakes.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform/child_process.h"

namespace veldoran::fakes {
namespace fs = std::filesystem;
namespace {

// Returns the first PATH entry holding an executable regular file `name`, checking entries left to
// right and skipping empty ones; for example PATH "/a::/b" checks /a, then /b. An unset PATH or no
// match gives `fallback`.
fs::path find_on_path(const std::string& name, const fs::path& fallback) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    auto colon = rest.find(':');
    fs::path dir(std::string(rest.substr(0, colon)));
    std::error_code ec;
    if (!dir.empty() && fs::is_regular_file(dir / name, ec) &&
        ::access((dir / name).c_str(), X_OK) == 0) {
      return dir / name;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return fallback;
}

// The bytes read here feed content_key, so an edited Java source gets a new cache folder.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Parent folders are created first, so nested maven paths such as "a/b/c.jar" can be written
// directly.
void write_all(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The exception message carries the tool's captured stdout and stderr, so a compile error shows in
// the test failure.
void run_tool(const fs::path& tool, std::vector<std::string> args, const fs::path& cwd = {}) {
  platform::SpawnSpec spec;
  spec.program = tool;
  spec.args = std::move(args);
  spec.working_dir = cwd;
  spec.new_session = false;
  auto run = platform::run_and_capture(spec);
  if (!run)
    throw std::runtime_error("cannot start " + tool.string() + ": " + run.error().message());
  if (run->exit_code != 0) {
    throw std::runtime_error(tool.string() + " failed: " + run->out + run->err);
  }
}

fs::path fakes_root() {
  return fs::path(VELDORAN_BINARY_DIR) / "fake-java";
}

// Builds `name` once into fakes_root()/<name>-<key> with `build` (given a scratch folder) and
// renames it into place, so that a half-built folder is never seen.
fs::path build_once(const std::string& name, const std::string& key,
                    const std::function<void(const fs::path&)>& build) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  auto target = fakes_root() / (name + "-" + key);
  std::error_code ec;
  // An existing target is reused as is, even from an earlier run, because its key already encodes
  // the inputs.
  if (fs::exists(target, ec)) return target;
  // The scratch name holds the process id because the mutex only covers threads of this process,
  // and parallel test processes must not share a scratch folder.
  auto scratch = fakes_root() / (name + "-tmp-" + std::to_string(::getpid()));
  fs::remove_all(scratch, ec);
  fs::create_directories(scratch);
  build(scratch);
  // A failed rename means the target already exists, so this process's scratch copy is discarded
  // and the existing target is returned.
  fs::rename(scratch, target, ec);
  if (ec) {
    // Another test process won the race; its result is the same.
    fs::remove_all(scratch, ec);
  }
  return target;
}

// The key is std::hash of the text in decimal, so changed inputs lead to a different folder name.
std::string content_key(const std::string& text) {
  return std::to_string(std::hash<std::string>{}(text));
}

fs::path javac() {
  return find_on_path("javac", "/usr/bin/javac");
}
fs::path jar_tool() {
  return find_on_path("jar", "/usr/bin/jar");
}

fs::path java_source(const char* file) {
  return fs::path(VELDORAN_SOURCE_DIR) / "tests" / "fakes" / "java" / file;
}

}  // namespace

fs::path system_java() {
  return find_on_path("java", "/usr/bin/java");
}

bool jdk_available() {
  std::error_code ec;
  return fs::is_regular_file(system_java(), ec) && fs::is_regular_file(javac(), ec);
}

fs::path servers_dat_reader_classes() {
  auto source = java_source("ServersDatReader.java");
  auto text = read_all(source);
  auto built = build_once("servers-dat-reader", content_key(text), [&](const fs::path& scratch) {
    run_tool(javac(), {"-nowarn", "-d", (scratch / "classes").string(), source.string()});
  });
  return built / "classes";
}

fs::path fake_game_classes() {
  auto source = java_source("GameClient.java");
  auto text = read_all(source);
  auto built = build_once("game-client", content_key(text), [&](const fs::path& scratch) {
    run_tool(javac(), {"-nowarn", "-d", (scratch / "classes").string(), source.string()});
    run_tool(jar_tool(),
             {"cf", (scratch / "client.jar").string(), "-C", (scratch / "classes").string(), "."});
  });
  return built / "classes";
}

// Relies on fake_game_classes having built client.jar beside "classes" in the same cached folder.
fs::path fake_game_jar() {
  return fake_game_classes().parent_path() / "client.jar";
}

fs::path fake_agent_jar() {
  auto source = java_source("AuthAgent.java");
  auto text = read_all(source);
  auto built = build_once("auth-agent", content_key(text), [&](const fs::path& scratch) {
    auto classes = scratch / "classes";
    run_tool(javac(), {"-nowarn", "-d", classes.string(), source.string()});
    std::string padding;
    // Adds 12,000 letters to the jar, stored uncompressed. Each letter is ('a' + i*7919 mod 26);
    // for example i=1 gives 7919 mod 26 = 15, which is 'p'.
    for (int i = 0; i < 12'000; ++i) padding.push_back(static_cast<char>('a' + (i * 7919) % 26));
    write_all(classes / "padding.txt", padding);
    write_all(scratch / "manifest.txt", "Premain-Class: veldoran.fake.AuthAgent\n");
    run_tool(jar_tool(),
             {"--create", "--file", (scratch / "agent.jar").string(), "--manifest",
              (scratch / "manifest.txt").string(), "--no-compress", "-C", classes.string(), "."});
  });
  return built / "agent.jar";
}

fs::path fake_installer_jar(const std::string& version_json,
                            const std::string& install_profile_json,
                            const std::map<std::string, std::string>& maven) {
  auto source = java_source("FakeInstaller.java");
  auto text = read_all(source);
  // Every input is joined with "\n--\n" separators, so a change to the source, either JSON or any
  // maven file gives a new key. The map iterates in sorted path order, so insertion order does not
  // affect the key.
  std::string contents = text + "\n--\n" + version_json + "\n--\n" + install_profile_json;
  for (const auto& [path, bytes] : maven) contents += "\n--\n" + path + "\n" + bytes;
  auto key = content_key(contents);
  auto built = build_once("installer", key, [&](const fs::path& scratch) {
    auto classes = scratch / "classes";
    run_tool(javac(), {"-nowarn", "-d", classes.string(), source.string()});
    write_all(classes / "version.json", version_json);
    write_all(classes / "install_profile.json", install_profile_json);
    // Files placed under classes/maven/<path> end up in the jar at maven/<path>.
    for (const auto& [path, bytes] : maven) write_all(classes / "maven" / path, bytes);
    write_all(scratch / "manifest.txt", "Main-Class: veldoran.fake.FakeInstaller\n");
    // Stored without compression, so that the jar is as large as a real installer's minimum.
    run_tool(jar_tool(),
             {"--create", "--file", (scratch / "installer.jar").string(), "--manifest",
              (scratch / "manifest.txt").string(), "--no-compress", "-C", classes.string(), "."});
  });
  return built / "installer.jar";
}

}  // namespace veldoran::fakes

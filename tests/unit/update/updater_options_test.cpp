#include "core/update/updater_options.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/common/maker_site.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::update {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

UpdaterOptions parse(std::vector<std::string> args) {
  return parse_updater_args(args);
}

TEST(UpdaterOptions, DefaultsWithoutArguments) {
  const auto o = parse({});
  EXPECT_EQ(o.api, kDefaultSiteUrl);
  EXPECT_EQ(o.current, "0.0.0");
  EXPECT_EQ(o.target, "");
  EXPECT_EQ(o.apply_pending, "");
  EXPECT_EQ(o.update_job, "");
  EXPECT_EQ(o.process_start, "");
  EXPECT_TRUE(o.process_start_args.empty());
  EXPECT_EQ(o.wait_pid, 0u);
  EXPECT_FALSE(o.headless);
  EXPECT_FALSE(o.quiet);
}

TEST(UpdaterOptions, ReadsEachOptionInBothForms) {
  struct Case {
    std::vector<std::string> args;
    std::function<bool(const UpdaterOptions&)> check;
    const char* what;
  };
  const Case cases[] = {
      {{"--headless"}, [](auto& o) { return o.headless && !o.quiet; }, "headless"},
      {{"--quiet"}, [](auto& o) { return o.quiet; }, "quiet"},
      {{"/S"}, [](auto& o) { return o.quiet; }, "/S"},
      {{"/s"}, [](auto& o) { return !o.quiet; }, "lower-case /s is no option"},
      {{"--apply-pending=/x/p.json"},
       [](auto& o) { return o.apply_pending == "/x/p.json"; },
       "pending ="},
      {{"--apply-pending", "/x/p.json"},
       [](auto& o) { return o.apply_pending == "/x/p.json"; },
       "pending next"},
      {{"--update-job"}, [](auto& o) { return o.update_job.empty(); }, "job without value"},
      {{"--update-job=j.json"}, [](auto& o) { return o.update_job == "j.json"; }, "job ="},
      {{"--wait-pid=1234"}, [](auto& o) { return o.wait_pid == 1234; }, "pid"},
      {{"--wait-pid=+77"}, [](auto& o) { return o.wait_pid == 77; }, "pid with plus"},
      {{"--wait-pid=12x"}, [](auto& o) { return o.wait_pid == 0; }, "pid not digits"},
      {{"--wait-pid=4294967296"}, [](auto& o) { return o.wait_pid == 0; }, "pid overflow"},
      {{"--wait-pid"}, [](auto& o) { return o.wait_pid == 0; }, "pid last"},
      {{"--wait-pid", "42"}, [](auto& o) { return o.wait_pid == 42; }, "pid next"},
      {{"--target=  '/a/b'  "},
       [](auto& o) { return o.target == "/a/b"; },
       "target trimmed of blanks and quotes"},
      {{"--target= ' \"/a/b\" ' "},
       [](auto& o) { return o.target == " \"/a/b\" "; },
       "double quotes inside single quotes stay"},
      {{"--target"}, [](auto& o) { return o.target.empty(); }, "target last"},
      {{"--current"}, [](auto& o) { return o.current == "0.0.0"; }, "current last"},
      {{"--current=1.2.3"}, [](auto& o) { return o.current == "1.2.3"; }, "current ="},
      {{"--api"}, [](auto& o) { return o.api == kDefaultSiteUrl; }, "api last"},
      {{"--api", "--quiet"},
       [](auto& o) { return o.api == "--quiet" && !o.quiet; },
       "a consumed value is not an option"},
      {{"--api= http://x "}, [](auto& o) { return o.api == " http://x "; }, "api kept as written"},
      {{"--processStart"},
       [](auto& o) { return o.process_start == "Veldoran"; },
       "process start default"},
      {{"--processStart=Tool"},
       [](auto& o) { return o.process_start == "Tool"; },
       "process start ="},
      {{"--process-start-args=a  b\tc"},
       [](auto& o) {
         return o.process_start_args == std::vector<std::string>{"a", "b", "c"};
       },
       "args split at blanks and tabs"},
      {{"--process-start-args=\"x y\""},
       [](auto& o) {
         return o.process_start_args == std::vector<std::string>{"\"x", "y\""};
       },
       "quotes stay in the words"},
      {{"--current=1", "--current=2"}, [](auto& o) { return o.current == "2"; }, "later wins"},
      {{"--unknown", "x"}, [](auto& o) { return o.api == kDefaultSiteUrl; }, "unknown ignored"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(c.check(parse(c.args))) << c.what;
  }
}

TEST(UpdaterOptions, QuoteTrimmingAndSplitting) {
  EXPECT_EQ(trim_quotes("  \"\"'x y'\"  "), "x y");
  EXPECT_EQ(trim_quotes("'\"x\"'"), "\"x\"");
  EXPECT_EQ(trim_quotes(""), "");
  EXPECT_EQ(split_args("  "), std::vector<std::string>{});
  EXPECT_EQ(split_args("a\u00A0b"), (std::vector<std::string>{"a", "b"}));
}

TEST(InstallRootRule, ProgramFolderThenTargetThenWorkingFolder) {
  TempDir tmp;
  const fs::path marked = tmp.path() / "marked";
  const fs::path plain = tmp.path() / "plain";
  fs::create_directories(marked);
  fs::create_directories(plain);
  testing::spit(marked / "app-notes.txt", "x");
  EXPECT_EQ(find_install_root(marked, ""), marked);

  for (const char* entry : {"current.json", "app-current", ".veldoran-install.json"}) {
    const fs::path dir = tmp.path() / (std::string("with-") + entry);
    fs::create_directories(dir);
    testing::spit(dir / entry, "");
    EXPECT_EQ(find_install_root(dir, ""), dir) << entry;
  }
  EXPECT_EQ(find_install_root(plain, "/apps/app-2.0.1/Veldoran"), fs::path("/apps"));
  EXPECT_EQ(find_install_root(plain, "/apps/Veldoran"), fs::path("/apps"));
  EXPECT_EQ(find_install_root(std::nullopt, "/apps/app-2.0.1/Veldoran"), fs::path("/apps"));
  EXPECT_EQ(find_install_root(plain, "Veldoran"), fs::current_path());
  EXPECT_EQ(find_install_root(plain, ""), fs::current_path());
  EXPECT_EQ(find_install_root(tmp.path() / "missing", ""), fs::current_path());
}

// A build's program as an earlier install left it: a program of this system (the tests'
// stand-in) its owner may run.
void program(const fs::path& path) {
  testing::spit(path, testing::slurp(fs::path(VELDORAN_BINARY_DIR) / "tests" / "fakes" /
                                     "veldoran-record-args"));
  fs::permissions(path, static_cast<fs::perms>(0755));
}

// Runs in `dir` for its life.
class InFolder {
 public:
  explicit InFolder(const fs::path& dir) : before_(fs::current_path()) { fs::current_path(dir); }
  ~InFolder() { fs::current_path(before_); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  fs::path before_;
};

// `Update` run where it was downloaded: the folder becomes its install root only when it holds
// nothing but an install of ours (or nothing yet but the updater being run); otherwise the
// launcher's usual one is used.
TEST(UpdateRootRule, AFolderHoldingOtherThingsIsNeverANewInstallRoot) {
  TempDir tmp;
  const fs::path usual = tmp.path() / "home" / ".local" / "share" / "Veldoran";
  const fs::path home = tmp.path() / "home";
  const fs::path running = tmp.path() / "bin" / "Update";
  testing::spit(running, "program");
  const RootRules rules{.protected_folders = {.homes = {home}, .user_folders = {home / "Загрузки"}},
                        .usual_root = usual,
                        .running_program = running};
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    bool taken;
  } cases[] = {
      {"a download folder",
       [&](const fs::path& d) {
         testing::spit(d / "tax-return-2025.pdf", "TAX");
         testing::spit(d / "photos" / "p1.jpg", "P");
         fs::create_hard_link(running, d / "Update");
       },
       false},
      {"an empty folder with the updater being run",
       [&](const fs::path& d) { fs::create_hard_link(running, d / "Update"); }, true},
      {"an empty folder with another program named Update",
       [](const fs::path& d) { testing::spit(d / "Update", "p"); }, false},
      {"an install of ours with notes beside it",
       [](const fs::path& d) {
         program(d / "app-1.2.0" / "Veldoran");
         testing::spit(d / "current.json", R"({"version": "1.2.0"})");
         testing::spit(d / "notes.txt", "mine");
       },
       true},
      {"an install of ours whose app.next is the player's",
       [](const fs::path& d) {
         program(d / "app-1.2.0" / "Veldoran");
         testing::spit(d / "current.json", R"({"version": "1.2.0"})");
         testing::spit(d / "app.next" / "plan.txt", "plan");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = tmp.path() / c.what;
    fs::create_directories(dir);
    c.make(dir);
    const fs::path bin = tmp.path() / "bin";
    fs::create_directories(bin);
    InFolder in(dir);
    // Found by the working folder, and by the program's own folder.
    for (const auto& found : {find_update_root(bin, "", rules), find_update_root(dir, "", rules)}) {
      EXPECT_EQ(found.root, c.taken ? fs::current_path() : usual);
      EXPECT_EQ(found.passed_over.has_value(), !c.taken);
      if (found.passed_over) {
        EXPECT_EQ(*found.passed_over, fs::current_path());
      }
      EXPECT_FALSE(found.refusal);
    }
  }
  // A folder marked like an install root by a name alone is the user's.
  const fs::path marked = tmp.path() / "marked";
  testing::spit(marked / "app-notes.txt", "x");
  EXPECT_EQ(find_update_root(marked, "", rules).root, usual);
  // Nor is the home folder, even empty, nor the player's downloads folder holding only the
  // updater being run.
  fs::create_directories(home);
  {
    InFolder in(home);
    EXPECT_EQ(find_update_root(std::nullopt, "", rules).root, usual);
  }
  fs::create_directories(home / "Загрузки");
  fs::create_hard_link(running, home / "Загрузки" / "Update");
  {
    InFolder in(home / "Загрузки");
    const auto found = find_update_root(std::nullopt, "", rules);
    EXPECT_EQ(found.root, usual);
    EXPECT_EQ(found.passed_over, home / "Загрузки");
  }
  // The usual root holding the player's own "current.json" takes no build: said, nothing chosen
  // to write into.
  testing::spit(usual / "current.json", R"({"version": "9"})");
  {
    InFolder in(home / "Загрузки");
    const auto found = find_update_root(std::nullopt, "", rules);
    EXPECT_EQ(found.root, usual);
    EXPECT_EQ(found.refusal, "В папку " + usual.string() +
                                 " лаунчер не устанавливается: в ней уже есть чужой "
                                 "«current.json».");
  }
}

TEST(InstallRootRule, QuotedTargetFromTheCommandLine) {
  TempDir tmp;
  const auto o = parse({"--target=  '/opt/Apps/app-2.0.1/Veldoran'  "});
  EXPECT_EQ(find_install_root(tmp.path(), o.target), fs::path("/opt/Apps"));
}

}  // namespace
}  // namespace veldoran::core::update

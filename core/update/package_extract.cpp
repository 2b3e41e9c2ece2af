#include "core/update/package_extract.h"

#include <unistd.h>

#include <fmt/format.h>

#include "core/archive/archive_extract.h"
#include "core/common/fs_util.h"
#include "core/update/package_download.h"
#include "core/update/package_names.h"
#include "core/update/root_check.h"
#include "core/update/updater_options.h"
#include "platform/running_program.h"

namespace veldoran::core::update {

namespace fs = std::filesystem;

namespace {

class PackageFaultCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "package"; }
  std::string message(int value) const override {
    switch (static_cast<PackageFault>(value)) {
      case PackageFault::Changed:
        return "package differs from the published one";
      case PackageFault::Damaged:
        return "package is no readable archive";
    }
    return "package fault";
  }
};

// The archive reader's failures (a Message: not an archive, broken data) are the package's;
// a failed write (Io) keeps the system's error.
CoreError as_package_fault(const CoreError& error) {
  if (error.kind() != CoreError::Kind::Message) return error;
  return error.with_code(PackageFault::Damaged);
}

// Unpacks regular files and folders only, reporting `format` with the percent after the last
// entry and whenever the percent is a multiple of `step`.
Result<void> unpack(const fs::path& archive, const fs::path& into, std::string_view format,
                    unsigned step, const ReportSink& report) {
  auto count = mc::count_archive_entries(archive);
  if (!count) return fail(as_package_fault(count.error()));
  const std::uint64_t n = std::max<std::uint64_t>(*count, 1);
  mc::ExtractOptions options;
  options.allow_links = false;
  options.on_written = [&](std::uint64_t i) {
    const std::uint64_t percent = (i + 1) * 100 / n;
    if (i + 1 == *count || percent % step == 0) {
      report(fmt::format(fmt::runtime(format), percent));
    }
  };
  auto unpacked = mc::extract_archive(archive, into, options);
  if (!unpacked) return fail(as_package_fault(unpacked.error()));
  return {};
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(p, ec))) {
    (void)remove_dir_retry(p);
  } else {
    fs::remove(p, ec);
  }
}

// Moves the nested package's files to the top, replacing what stands there.
Result<void> unpack_nested(const fs::path& work, const ReportSink& report) {
  report("распаковка вложенного launcher.zip…");
  const fs::path inner = work / ".launcher-inner";
  (void)remove_dir_retry(inner);
  std::error_code ec;
  fs::create_directory(inner, ec);
  if (ec) return fail(CoreError::io(ec));
  if (auto done = unpack(work / "launcher.zip", inner, "Распаковка вложения… {}%", 10, report);
      !done) {
    return done;
  }
  fs::directory_iterator it(inner, ec);
  if (ec) return fail(CoreError::io(ec));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(CoreError::io(ec));
    const fs::path target = work / it->path().filename();
    remove_quietly(target);
    fs::rename(it->path(), target, ec);
    if (ec) return fail(CoreError::io(ec));
  }
  (void)remove_dir_retry(inner);
  fs::remove(work / "launcher.zip", ec);
  return {};
}

// Lifts the first candidate sub-folder that holds the launcher to the top. A candidate named
// like the program itself is first moved aside, or its program could not take its place.
Result<void> lift_candidate(const fs::path& work, const ReportSink& report) {
  for (std::string_view name : {"app-current", "win-unpacked", "Veldoran"}) {
    fs::path folder = work / name;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec)) ||
        !is_regular_entry(folder / kLauncherExeName)) {
      continue;
    }
    report(fmt::format("подъём {}/{}", name, kLauncherExeName));
    if (name == kLauncherExeName) {
      const fs::path aside = work / ".lift";
      (void)remove_dir_retry(aside);
      fs::rename(folder, aside, ec);
      if (ec) return fail(CoreError::io(ec));
      folder = aside;
    }
    fs::directory_iterator it(folder, ec);
    if (ec) return fail(CoreError::io(ec));
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) return fail(CoreError::io(ec));
      const fs::path target = work / it->path().filename();
      std::error_code moved;
      if (!fs::exists(fs::symlink_status(target, moved))) fs::rename(it->path(), target, moved);
    }
    return {};
  }
  return {};
}

}  // namespace

const std::error_category& package_fault_category() {
  static const PackageFaultCategory category;
  return category;
}

std::error_code make_error_code(PackageFault fault) {
  return {static_cast<int>(fault), package_fault_category()};
}

fs::path extract_work_dir(const fs::path& root) {
  return root / "updates" / (".extract-" + std::to_string(::getpid()));
}

Result<fs::path> extract_package(const fs::path& package, const fs::path& root,
                                 std::string_view version, std::string_view expected_sha256,
                                 const ReportSink& report, const DeployOptions& options) {
  if (auto safe = check_version_text(version); !safe) return fail(safe.error());
  if (auto verified = sha256_file(package, expected_sha256); !verified) {
    const CoreError error = CoreError::message(verified.error().shown());
    if (verified.error().kind != DownloadError::Kind::Mismatch) return fail(error);
    return fail(error.with_code(PackageFault::Changed));
  }
  // The work folder lies in "updates", which is recorded before it is made.
  const auto running = options.running_exe ? options.running_exe : platform::running_program_path();
  if (auto claimed = claim_entries(root, {"updates"}, running); !claimed) {
    return fail(claimed.error());
  }
  std::error_code ec;
  fs::create_directories(root / "updates", ec);
  const fs::path work = extract_work_dir(root);
  (void)remove_dir_retry(work);
  (void)remove_dir_retry(work);
  // Half an unpacked package is of no use to a later run, and it takes the space a full disk
  // needs: the work folder goes whatever happens below.
  struct RemoveWork {
    const fs::path& work;
    ~RemoveWork() { (void)remove_dir_retry(work); }
  } remove_work{work};
  fs::create_directory(work, ec);
  if (ec) return fail(CoreError::io(ec));

  report("Распаковка лаунчера… 0%");
  if (auto done = unpack(package, work, "Распаковка лаунчера… {}%", 5, report); !done) {
    return fail(done.error());
  }
  if (!is_regular_entry(work / kLauncherExeName) && is_regular_entry(work / "launcher.zip")) {
    if (auto done = unpack_nested(work, report); !done) return fail(done.error());
  }
  if (!is_regular_entry(work / kLauncherExeName)) {
    if (auto done = lift_candidate(work, report); !done) return fail(done.error());
  }
  return deploy_version(work, root, version, report, options);
}

}  // namespace veldoran::core::update

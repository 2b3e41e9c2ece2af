// Proving a launcher package is the expected one, unpacking it into the updater's own work
// folder and bringing it to one shape before it is deployed. Three shapes occur: the launcher
// at the top, a nested "launcher.zip", or the launcher inside one sub-folder ("app-current",
// "win-unpacked" or "Veldoran"). Only regular files and folders are unpacked: links, special
// files and names that are absolute or climb out with ".." are left out.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/common/error.h"
#include "core/update/deploy.h"
#include "core/update/update_log.h"

namespace veldoran::core::update {

// What is wrong with a package that nothing could be installed from, as the `CoreError::code()`
// of `extract_package`'s failure: it is not the package the site published (its SHA-256
// differs: damaged on the way or changed), or it is no readable archive (not a ZIP, or its data
// broken).
enum class PackageFault { Changed = 1, Damaged };
const std::error_category& package_fault_category();
std::error_code make_error_code(PackageFault fault);

// root/updates/".extract-" + this process's id.
std::filesystem::path extract_work_dir(const std::filesystem::path& root);

// Checks the package's SHA-256 first (nothing is created for a mismatch), records "updates" in
// the root's record (install_record.h) and unpacks there, normalises and deploys. The work folder
// goes at the end, also of a failure. Returns the deployed "Veldoran" program's path. A mismatch
// or a package that cannot be read as an archive fails with its `PackageFault` as the code, a
// failed write with the system's error.
Result<std::filesystem::path> extract_package(const std::filesystem::path& package,
                                              const std::filesystem::path& root,
                                              std::string_view version,
                                              std::string_view expected_sha256,
                                              const ReportSink& report,
                                              const DeployOptions& options = {});

}  // namespace veldoran::core::update

template <>
struct std::is_error_code_enum<veldoran::core::update::PackageFault> : std::true_type {};

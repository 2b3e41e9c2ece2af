// Finding and starting the uninstaller. Everything else (asking what to remove, stopping the
// launcher, deleting) is the uninstaller's own; the launcher neither waits for it nor ends.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace veldoran::core {

inline constexpr std::string_view kUninstallerFileName = "Uninstall";

// The uninstaller in the install root when it is a file, else the one beside the running
// program when that is a file; nothing otherwise.
std::optional<std::filesystem::path> find_uninstaller(
    const std::filesystem::path& install_root,
    const std::optional<std::filesystem::path>& running_program);

// The uninstaller `find_uninstaller` finds, as the player is told where it is: its path, with
// "~" for `home` when it lies below it; nothing when there is none.
std::optional<std::string> uninstaller_place(
    const std::filesystem::path& install_root,
    const std::optional<std::filesystem::path>& running_program,
    const std::optional<std::filesystem::path>& home);

// Starts it with no arguments from the install root, not waited for. Answers {ok: true}, or
// {ok: false, error: "Uninstall не найден"} / the system's text.
nlohmann::json start_uninstall(const std::filesystem::path& install_root,
                               const std::optional<std::filesystem::path>& running_program);

}  // namespace veldoran::core

// Finding and stopping our own programs through /proc. Only processes of the current user
// whose program file lies inside a given folder (the install root), and this process's parent,
// are ever seen here, so a program of the same name elsewhere, another user's process or the
// game (Java, which lives outside the install root) is never touched. The calling process
// itself is never listed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace veldoran::platform {

struct OwnProcess {
  pid_t pid = 0;
  // The program file (" (deleted)" taken off when the file was replaced while running).
  std::filesystem::path exe;
};

// Processes of this user, other than this one, whose program file lies below `folder`.
std::vector<OwnProcess> processes_under(const std::filesystem::path& folder);

// This process's parent now: the one that started it while that one runs, else the one that
// took this one over (init or a subreaper); nothing when that is init, another user's, or its
// program file cannot be read.
std::optional<OwnProcess> parent_process();

// Whether `process` (still that process of this user) runs a program carrying our programs'
// mark (program_files.h), read through /proc/<pid>/exe: the file it was started from, also when
// its name has been replaced or removed since.
bool runs_program_of_ours(const OwnProcess& process);

// Asks each process to end (SIGTERM), waits up to `grace` for all of them, then kills the
// ones still running (SIGKILL). Each is checked again (same user, same program file) right
// before every signal, so a pid reused meanwhile by another program is left alone. Only the
// processes themselves, never their children.
void stop_processes(const std::vector<OwnProcess>& processes, std::chrono::milliseconds grace);

}  // namespace veldoran::platform

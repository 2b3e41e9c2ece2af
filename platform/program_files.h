// Whether a file is a program, and whether it is one of ours. The format check (a program of
// this system, for this machine) tells a download's kind; only the program mark
// (program_mark.h), which our build alone writes, tells that a program is one of ours (the
// launcher in a build, `Update`, `Uninstall`): a script, a text named like a program, a program
// built for another machine or any other program of this machine never carries it.
#pragma once

#include <filesystem>

namespace veldoran::platform {

// True when `file` is a regular file (a link is not followed) whose content is a program in
// this system's own format, for this machine: on Linux an ELF executable or position-independent
// executable of the running program's class, byte order and machine. Only the content is looked
// at (a download not yet marked executable passes); a FIFO is never waited on.
bool is_native_program(const std::filesystem::path& file);

// True when `file` is a program of this system's format for this machine (as
// `is_native_program`) whose program headers name a note segment holding the program mark. A
// link is followed only when `follow_link` (a process's /proc/<pid>/exe is one). Only bounded
// parts of the file are read, whatever its headers claim; a FIFO is never waited on; a truncated
// or malformed file carries no mark.
bool carries_program_mark(const std::filesystem::path& file, bool follow_link = false);

}  // namespace veldoran::platform

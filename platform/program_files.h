// Whether a file is a program of this system: the format check behind "a program of ours" (the
// launcher in a build, `Update`, `Uninstall`), which a script, a text named like a program or a
// program built for another machine never passes.
#pragma once

#include <filesystem>

namespace veldoran::platform {

// True when `file` is a regular file (a link is not followed) whose content is a program in
// this system's own format, for this machine: on Linux an ELF executable or position-independent
// executable of the running program's class, byte order and machine. Only the content is looked
// at (a download not yet marked executable passes); a FIFO is never waited on.
bool is_native_program(const std::filesystem::path& file);

}  // namespace veldoran::platform

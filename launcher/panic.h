// The panic path: a failure that escapes a thread, a task or a command body. It is written
// to "startup.log" as "panic: …", logged as "launcher panic" and shown in the box
// "Veldoran — сбой"; the caller then goes on as its border decides (a command still answers
// once, a thread ends). Safe to call from any thread, any number of times.
#pragma once

#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>

namespace veldoran::launcher {

// Installs the process-wide hook: remembers the data folder for "startup.log" and routes
// exceptions that nobody catches (std::terminate) through `report_panic` before the process
// ends. Called once, early in start-up.
void install_panic_hook(const std::filesystem::path& data_dir);

// The panic description: "panicked at file:line:column", then ":\n" and the payload when
// there is one (an empty payload counts as none).
std::string describe_panic(std::string_view payload,
                           std::source_location where = std::source_location::current());

// Reports one panic. `description` is what follows "panic: " (see `describe_panic`): in
// "startup.log" its first line break starts the entry's second line, and any later one is
// escaped. Blocks the calling thread until the box is closed; never throws.
void report_panic(std::string_view description);

// For a catch (...) block: describes the exception in flight (its what() when it is a
// std::exception, a text payload when it is a string, nothing otherwise) and reports it.
void report_current_exception(std::source_location where = std::source_location::current());

}  // namespace veldoran::launcher

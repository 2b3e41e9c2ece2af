#include "launcher/panic.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>

#include <spdlog/spdlog.h>

#include "launcher/startup_log.h"
#include "platform/error_box.h"

namespace veldoran::launcher {
namespace {

struct PanicHookState {
  std::mutex mutex;
  std::optional<std::filesystem::path> data_dir;
  std::terminate_handler previous = nullptr;
};

PanicHookState& hook_state() {
  static PanicHookState state;
  return state;
}

std::optional<std::filesystem::path> hook_data_dir() {
  auto& state = hook_state();
  std::lock_guard lock(state.mutex);
  return state.data_dir;
}

std::string current_exception_payload() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text ? text : "";
  } catch (...) {
    return {};
  }
}

[[noreturn]] void on_terminate() {
  static std::once_flag reported;
  std::call_once(reported, [] {
    // An exception without text is described by its location alone, like any other panic
    // without a text payload.
    const std::string payload = std::current_exception()
                                    ? current_exception_payload()
                                    : "terminate called without an active exception";
    report_panic(describe_panic(payload));
  });
  std::terminate_handler previous = nullptr;
  {
    auto& state = hook_state();
    std::lock_guard lock(state.mutex);
    previous = state.previous;
  }
  if (previous != nullptr && previous != &on_terminate) previous();
  std::abort();
}

}  // namespace

void install_panic_hook(const std::filesystem::path& data_dir) {
  auto& state = hook_state();
  std::lock_guard lock(state.mutex);
  state.data_dir = data_dir;
  std::terminate_handler previous = std::set_terminate(&on_terminate);
  if (previous != &on_terminate) state.previous = previous;
}

std::string describe_panic(std::string_view payload, std::source_location where) {
  std::string text("panicked at ");
  text.append(where.file_name());
  text.append(":").append(std::to_string(where.line()));
  text.append(":").append(std::to_string(where.column()));
  if (!payload.empty()) text.append(":\n").append(payload);
  return text;
}

void report_panic(std::string_view description) {
  try {
    const std::string line = "panic: " + std::string(description);
    const auto data_dir = hook_data_dir();
    // The description's first line break is its own (location, then payload); the log keeps it
    // and escapes any in the payload.
    if (data_dir) {
      const std::string_view text = line;
      const auto feed = text.find('\n');
      append_startup_log(
          *data_dir, text.substr(0, feed),
          feed == std::string_view::npos ? std::string_view() : text.substr(feed + 1));
    }
    spdlog::error("launcher panic msg={}", line);
    std::string box = line;
    if (data_dir) box += "\n\nЛог: " + startup_log_path(*data_dir).string();
    platform::show_error_box("Veldoran — сбой", box);
    // What the default handler would have done: the panic also reaches standard error.
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  } catch (...) {
    // Reporting must never turn one failure into two.
  }
}

void report_current_exception(std::source_location where) {
  std::string payload;
  if (std::current_exception()) payload = current_exception_payload();
  report_panic(describe_panic(payload, where));
}

}  // namespace veldoran::launcher

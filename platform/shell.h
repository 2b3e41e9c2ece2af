// The application shell: the main window with its web view, the page's command bridge,
// events to the page and the main loop. The Linux backend is GTK3 + WebKitGTK 4.1
// (platform/linux/gui/gtk_shell.*); tests of command bodies use a recording fake.
//
// Threads: `emit`, `post_to_main` and `InvokeCall::reply` may be called from any thread.
// Window operations run on the main thread (callers elsewhere post them there).
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/path_choice.h"

namespace veldoran::platform {

// The one-shot answer channel of a page call. Exactly one of resolve/reject takes effect;
// later calls are ignored. Safe to call from any thread.
class InvokeReply {
 public:
  virtual ~InvokeReply() = default;
  virtual void resolve(nlohmann::json value) = 0;
  // Resolves with a value already serialised as JSON text, so that its keys reach the page in
  // the order written (a launch result keeps its declared order). The default reads it back.
  virtual void resolve_serialized(const std::string& json_text) {
    resolve(nlohmann::json::parse(json_text, nullptr, false));
  }
  // A rejection reaches the page as the value itself (a plain string for text rejections).
  virtual void reject(nlohmann::json value) = 0;
};

// One call from a page, as the shell hands it to the command handler.
struct InvokeCall {
  std::string name;
  // The argument object; nothing when the page sent a raw byte body.
  std::optional<nlohmann::json> args;
  // The label of the calling window ("main", …).
  std::string window;
  std::shared_ptr<InvokeReply> reply;
};

// One entry of a file dialog's type list: its name and the name extensions it shows, without
// the dot, in any letter case ("png" shows "A.PNG" too). No extensions shows every file.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// Returns false when the name matches no command; the shell then rejects the call with
// "Command {name} not found".
using InvokeHandler = std::function<bool(InvokeCall)>;

class Shell {
 public:
  virtual ~Shell() = default;

  // Delivers an application-wide event to every page; the payload is passed as a value,
  // never spliced into script text. Failures are ignored.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
  // The same for a payload already written as JSON text, so that a record keeps its own key
  // order. Text that is not JSON is dropped.
  virtual void emit_serialized(std::string_view event, const std::string& json_text) {
    auto payload = nlohmann::json::parse(json_text, nullptr, false);
    if (!payload.is_discarded()) emit(event, payload);
  }
  // Queues work for the main loop.
  virtual void post_to_main(std::function<void()> work) = 0;

  // Main-window operations (main thread).
  virtual void minimize_main() = 0;
  virtual void hide_main() = 0;
  // Shows, un-minimises and focuses the main window.
  virtual void focus_main() = 0;
  // Whether the main window "main" exists (main thread).
  virtual bool has_main_window() const { return true; }
  // Whether the main window exists and is hidden: neither shown nor minimised (main thread).
  virtual bool main_hidden() const { return false; }
  // Maps a hidden main window minimised (to the taskbar, without taking the screen or the
  // focus); a shown or minimised one stays as it is (main thread).
  virtual void show_main_minimized() {}
  // Leaves the event loop and ends the application with exit code 0.
  virtual void exit_application() = 0;

  // Window operations by label (main thread). An error text when the shell refuses, for
  // example when no window has that label. The defaults know only the main window.
  virtual std::expected<void, std::string> minimize_window(std::string_view label) {
    if (label != "main") return std::unexpected("window not found: " + std::string(label));
    minimize_main();
    return {};
  }
  virtual std::expected<void, std::string> hide_window(std::string_view label) {
    if (label != "main") return std::unexpected("window not found: " + std::string(label));
    hide_main();
    return {};
  }
  // Opens the system's folder picker over the main window without waiting for it (main
  // thread); `done` is called once, on the main thread, when it closes. A shell without
  // dialogs answers at once with an error.
  virtual void pick_folder(std::string title, std::function<void(PathChoice)> done) {
    (void)title;
    done(std::unexpected(std::string("no folder dialog in this shell")));
  }
  // The same for one existing file to open, offering `filters` (the first is selected).
  virtual void pick_file(std::string title, std::vector<FileFilter> filters,
                         std::function<void(PathChoice)> done) {
    (void)title;
    (void)filters;
    done(std::unexpected(std::string("no file dialog in this shell")));
  }

  // Keeps the window off the taskbar (or puts it back).
  virtual std::expected<void, std::string> set_skip_taskbar(std::string_view label, bool skip) {
    (void)skip;
    if (label != "main") return std::unexpected("window not found: " + std::string(label));
    return {};
  }
};

}  // namespace veldoran::platform

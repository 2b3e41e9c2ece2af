// The GTK3 + WebKitGTK 4.1 shell: one GtkApplication (the single-instance guard), the main
// window "main" with its web view, the page's files served from the "veldoran-app" scheme,
// the page's command bridge and events to the page.
//
// The page sees one frozen global object, `window.__VELDORAN__`, injected before its own
// scripts and only into our own pages:
//   core.invoke(cmd, args)     → Promise of the answer; rejects with the rejection value
//                                itself (a plain string for text rejections)
//   event.listen(name, fn)     → Promise of an unlisten function; fn gets {event, payload}
//   window.startDragging()     → starts moving the window with the pointer
//   window.onFocusChanged(fn)  → like listen; fn gets {payload: focused}
// An element carrying the attribute "data-veldoran-drag-region" drags the window when the
// left button is pressed on the element itself.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.h"

namespace veldoran::platform {

// The page's origin; the deep-link scheme "veldoran:" is a different one.
inline constexpr std::string_view kAppScheme = "veldoran-app";
inline constexpr std::string_view kAppOrigin = "veldoran-app://localhost";
// The attribute that marks the window's drag area.
inline constexpr std::string_view kDragRegionAttribute = "data-veldoran-drag-region";

struct ServedFile {
  std::string bytes;
  std::string mime;
};

// What `prepare_gl_free_start` set, for the shell to take back once GTK is up.
struct GlFreeStart {
  bool gtk_gl_knob_set = false;
};

// Start-up without the GL driver where the window needs none: the page is painted without GPU
// compositing, yet GTK's X11 start-up loads the GL driver just to pick visuals for GL drawing
// and WebKit's DMA-BUF renderer probes it in the program and in the web process; with a
// software driver each load costs tens of milliseconds before the page can start. Sets
// GDK_GL=disable (for GTK's start-up only) and WEBKIT_DISABLE_DMABUF_RENDERER=1 (WebKit hands
// frames over in shared memory instead), each only when the user has not set it. Call it
// before any other thread runs: it changes the environment.
GlFreeStart prepare_gl_free_start();

struct ShellConfig {
  std::string app_id = "net.veldoran.Launcher";
  std::string title = "Veldoran";
  int width = 1024;
  int height = 680;
  // "#rrggbb", shown before the page paints.
  std::string background = "#0a0809";
  // The window's icon as PNG bytes; empty for none.
  std::string icon_png;
  // Sent with every served document; the shell adds the hash of its own script to
  // script-src.
  std::string content_security_policy;
  // The main document's path on our origin.
  std::string start_path = "/index.html";
  // The page's files by path ("/index.html"); nothing for a path that is not one.
  std::function<std::optional<ServedFile>(std::string_view path)> files;
  // Every page call; returns false when the name matches no command.
  InvokeHandler on_invoke;
  // Runs once on the main thread inside the loop, right after the main window exists.
  std::function<void()> on_ready;
  // A later launch's command line, handed over by the single-instance guard.
  std::function<void(std::vector<std::string> argv)> on_second_instance;
  // The main window's own close request (the default hides the window).
  std::function<void()> on_close_request;
  // Called inside a catch (...) block when posted work or a handler throws.
  std::function<void()> on_uncaught_exception;
  // Take the single-instance name over from a launcher that is still ending (a restart after
  // an update) instead of handing this launch to it.
  bool replace_running = false;
  // From `prepare_gl_free_start`: GTK's GL switch is taken out of the environment again once
  // GTK is up, so that programs the launcher starts do not inherit it.
  GlFreeStart gl_free_start;
  // The web view's data (cookies, storage, caches) lives here.
  std::filesystem::path web_data_dir;
  // Scripts injected into our pages after the page's own scripts (test builds).
  std::vector<std::string> late_scripts;
  // One-way page messages: window.webkit.messageHandlers.<name>.postMessage(text).
  std::map<std::string, std::function<void(std::string)>> page_messages;
};

// Whether a usable WebKitGTK runtime is present (its web process can be found).
bool webkit_runtime_available();

class GtkShell final : public Shell {
 public:
  explicit GtkShell(ShellConfig config);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Builds the application and registers it as the single instance. An error text when
  // that fails. A second launch is then remote: `run` hands its command line over.
  std::expected<void, std::string> build();
  // True after `build` when another launcher already runs.
  bool is_remote() const;
  // Runs the event loop (or, for a remote launch, forwards argv); the exit code.
  int run(int argc, char** argv);

  void emit(std::string_view event, const nlohmann::json& payload) override;
  void emit_serialized(std::string_view event, const std::string& json_text) override;
  void post_to_main(std::function<void()> work) override;
  void minimize_main() override;
  void hide_main() override;
  void focus_main() override;
  bool has_main_window() const override;
  bool main_hidden() const override;
  void show_main_minimized() override;
  void exit_application() override;
  std::expected<void, std::string> minimize_window(std::string_view label) override;
  std::expected<void, std::string> hide_window(std::string_view label) override;
  std::expected<void, std::string> set_skip_taskbar(std::string_view label, bool skip) override;
  void pick_folder(std::string title, std::function<void(PathChoice)> done) override;
  void pick_file(std::string title, std::vector<FileFilter> filters,
                 std::function<void(PathChoice)> done) override;

  // The script the shell injects; exposed for its content-security hash.
  static std::string_view bridge_script();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace veldoran::platform

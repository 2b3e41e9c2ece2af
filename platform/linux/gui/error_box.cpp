#include "platform/error_box.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace veldoran::platform {
namespace {

struct GuiLoop {
  std::mutex mutex;
  bool running = false;
  std::thread::id thread;
};

GuiLoop& gui_loop() {
  static GuiLoop loop;
  return loop;
}

bool boxes_go_to_stderr() {
  const char* mode = std::getenv("VELDORAN_ERROR_BOX");
  return mode != nullptr && std::string_view(mode) == "stderr";
}

void print_box(std::string_view caption, std::string_view text) {
  std::fprintf(stderr, "%.*s\n%.*s\n", static_cast<int>(caption.size()), caption.data(),
               static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

// Runs the dialog on the calling thread; false when GTK cannot open a display.
bool run_dialog(const std::string& caption, const std::string& text) {
  static std::once_flag init_once;
  static bool display_ok = false;
  std::call_once(init_once, [] { display_ok = gtk_init_check(nullptr, nullptr); });
  if (!display_ok) return false;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return true;
}

struct PostedBox {
  std::string caption;
  std::string text;
  std::promise<bool> shown;
};

gboolean show_posted_box(gpointer data) {
  auto* box = static_cast<PostedBox*>(data);
  box->shown.set_value(run_dialog(box->caption, box->text));
  return G_SOURCE_REMOVE;
}

}  // namespace

void set_gui_loop_running(bool running) {
  auto& loop = gui_loop();
  std::lock_guard lock(loop.mutex);
  loop.running = running;
  loop.thread = std::this_thread::get_id();
}

void show_error_box(std::string_view caption, std::string_view text) {
  if (boxes_go_to_stderr()) {
    print_box(caption, text);
    return;
  }
  bool post_to_loop = false;
  {
    auto& loop = gui_loop();
    std::lock_guard lock(loop.mutex);
    post_to_loop = loop.running && loop.thread != std::this_thread::get_id();
  }
  bool shown = false;
  if (post_to_loop) {
    // GTK belongs to the loop's thread: the box is shown there while this thread waits.
    PostedBox box{std::string(caption), std::string(text), {}};
    auto done = box.shown.get_future();
    g_idle_add(show_posted_box, &box);
    shown = done.get();
  } else {
    shown = run_dialog(std::string(caption), std::string(text));
  }
  if (!shown) print_box(caption, text);
}

}  // namespace veldoran::platform

// The reference for the window benches: a GTK window of the launcher's size holding one
// WebKitGTK view on a one-line page. Prints "load finished" on standard output when the page
// has loaded, as the launcher prints "page ready" when its page is up.
//
//   bare_window [--like-launcher] [--hide-on-close]
//
// With WebKit's defaults it is the bare window; --like-launcher makes the WebKit choices the
// launcher makes (GPU compositing off, GTK's GL and WebKit's DMA-BUF renderer switched off in
// the environment), the floor the launcher can reach. --hide-on-close hides the window on a
// close request instead of ending, as the launcher hides to its tray.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  bool like_launcher = false;
  bool hide_on_close = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    like_launcher = like_launcher || arg == "--like-launcher";
    hide_on_close = hide_on_close || arg == "--hide-on-close";
  }
  if (like_launcher) {
    setenv("GDK_GL", "disable", 0);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  }
  gtk_init(&argc, &argv);
  if (like_launcher) unsetenv("GDK_GL");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 680);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (hide_on_close) {
    g_signal_connect(window, "delete-event",
                     G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                       gtk_widget_hide(widget);
                       return TRUE;
                     }),
                     nullptr);
  }

  GtkWidget* view = webkit_web_view_new();
  if (like_launcher) {
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     std::puts("load finished");
                     std::fflush(stdout);
                   }),
                   nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<p>Veldoran</p>", "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

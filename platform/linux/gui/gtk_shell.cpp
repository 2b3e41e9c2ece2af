#include "platform/linux/gui/gtk_shell.h"

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <utility>

#include <spdlog/spdlog.h>

#include "platform/error_box.h"

namespace veldoran::platform {
namespace {

constexpr char kBridgeScript[] = R"JS(
(() => {
  'use strict';
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, '__VELDORAN__')) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const invokeChannel = handlers && handlers.veldoranInvoke;
  const shellChannel = handlers && handlers.veldoranShell;
  if (!invokeChannel) return;
  const postInvoke = invokeChannel.postMessage.bind(invokeChannel);
  const postShell = shellChannel ? shellChannel.postMessage.bind(shellChannel) : () => {};
  const hasOwn = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

  function invoke(cmd, args) {
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (err) {
      return Promise.reject(String((err && err.message) || err));
    }
    return postInvoke(message).then((reply) => {
      const envelope = JSON.parse(reply);
      if (envelope && hasOwn(envelope, 'ok')) return envelope.value === undefined ? null : envelope.value;
      throw envelope ? envelope.error : null;
    });
  }

  const listeners = new Map();
  let nextListenerId = 1;

  function listen(name, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen: handler is not a function');
    const key = String(name);
    const id = nextListenerId++;
    if (!listeners.has(key)) listeners.set(key, new Map());
    listeners.get(key).set(id, handler);
    const unlisten = () => {
      const set = listeners.get(key);
      if (set) set.delete(id);
    };
    return Promise.resolve(unlisten);
  }

  function dispatch(name, payload) {
    const set = listeners.get(name);
    if (!set) return;
    for (const handler of Array.from(set.values())) {
      try {
        handler({ event: name, payload });
      } catch (err) {
        console.error('[shell] event handler failed for ' + name, err);
      }
    }
  }

  function startDragging() {
    postShell(JSON.stringify({ op: 'drag' }));
    return Promise.resolve(null);
  }

  function onFocusChanged(handler) {
    return listen('shell://focus-changed', (e) => handler({ payload: e.payload }));
  }

  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !e.target || typeof e.target.hasAttribute !== 'function') return;
    if (e.target.hasAttribute('data-veldoran-drag-region')) startDragging();
  }, true);

  Object.defineProperty(window, '__veldoranShellEvent', { value: dispatch });
  Object.defineProperty(window, '__VELDORAN__', {
    value: Object.freeze({
      core: Object.freeze({ invoke }),
      event: Object.freeze({ listen }),
      window: Object.freeze({ startDragging, onFocusChanged }),
    }),
  });
})();
)JS";

// The list a drop-down of the page opens is GTK's own (a tree view in a pop-up window): drawn
// in the page's colours, with the gold of its focus ring on the chosen row.
constexpr char kNativeMenuCss[] =
    "treeview.view, menu, .menu { background-color: #10151e; color: #e8e4dc; }"
    "treeview.view:selected, menuitem:hover { background-color: #c9a254; color: #1a1208; }";

// The page is dark: the native pieces it opens (a drop-down list's menu, file choosers) take
// the theme's dark variant instead of a white box over it.
void use_dark_native_theme() {
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  if (GdkScreen* screen = gdk_screen_get_default(); screen != nullptr) {
    GtkCssProvider* menus = gtk_css_provider_new();
    gtk_css_provider_load_from_data(menus, kNativeMenuCss, -1, nullptr);
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(menus),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(menus);
  }
}

constexpr const char* kInvokeChannel = "veldoranInvoke";
constexpr const char* kShellChannel = "veldoranShell";
constexpr const char* kFocusEvent = "shell://focus-changed";

// Delivers an event by value: name and payload are arguments of the function, never part of
// its source text.
constexpr char kDispatchBody[] =
    "const d = window.__veldoranShellEvent;"
    "if (typeof d === 'function') d(name, JSON.parse(payload));"
    "return null;";

bool is_our_uri(const char* uri) {
  if (uri == nullptr) return false;
  const std::string prefix = std::string(kAppOrigin) + "/";
  return std::string_view(uri).starts_with(prefix);
}

std::string script_hash_source(std::string_view script) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(script.data()),
                    static_cast<gssize>(script.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* encoded = g_base64_encode(digest, length);
  std::string source = "'sha256-" + std::string(encoded) + "'";
  g_free(encoded);
  return source;
}

// Adds `source` to the script-src directive of `policy` (or adds the directive).
std::string with_script_source(const std::string& policy, const std::string& source) {
  if (policy.empty()) return policy;
  const std::string key = "script-src";
  std::size_t pos = policy.find(key);
  if (pos == std::string::npos) return policy + "; " + key + " " + source;
  std::size_t end = policy.find(';', pos);
  if (end == std::string::npos) end = policy.size();
  std::string out = policy;
  out.insert(end, " " + source);
  return out;
}

}  // namespace

// A page call's answer channel: the first answer wins and is delivered on the main loop.
class WebKitInvokeReply final : public InvokeReply {
 public:
  struct Handle {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };

  WebKitInvokeReply(GtkShell& shell, WebKitScriptMessageReply* reply, JSCContext* context)
      : shell_(shell) {
    webkit_script_message_reply_ref(reply);
    g_object_ref(context);
    // The WebKit objects are released on the main loop, whichever thread lets go last.
    handle_ = std::shared_ptr<Handle>(new Handle{reply, context}, [&shell](Handle* h) {
      shell.post_to_main([h] {
        webkit_script_message_reply_unref(h->reply);
        g_object_unref(h->context);
        delete h;
      });
    });
  }
  ~WebKitInvokeReply() override {
    if (!answered_.load()) send({{"error", "command ended without an answer"}});
  }

  void resolve(nlohmann::json value) override { send({{"ok", true}, {"value", std::move(value)}}); }
  void reject(nlohmann::json value) override { send({{"error", std::move(value)}}); }
  void resolve_serialized(const std::string& json_text) override {
    if (answered_.exchange(true)) return;
    post_text(R"({"ok":true,"value":)" + json_text + "}");
  }

 private:
  void send(const nlohmann::json& envelope) {
    if (answered_.exchange(true)) return;
    std::string text;
    try {
      text = envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception& e) {
      text = nlohmann::json{{"error", std::string("answer not serialisable: ") + e.what()}}.dump();
    }
    post_text(std::move(text));
  }

  void post_text(std::string text) {
    shell_.post_to_main([handle = handle_, text = std::move(text)] {
      JSCValue* value = jsc_value_new_string(handle->context, text.c_str());
      webkit_script_message_reply_return_value(handle->reply, value);
      g_object_unref(value);
    });
  }

  GtkShell& shell_;
  std::shared_ptr<Handle> handle_;
  std::atomic<bool> answered_{false};
};

struct GtkShell::Impl {
  GtkShell& self;
  ShellConfig config;
  std::string policy;
  GtkApplication* app = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool ready = false;
  int exit_code = 0;

  Impl(GtkShell& shell, ShellConfig cfg) : self(shell), config(std::move(cfg)) {
    policy = with_script_source(config.content_security_policy, script_hash_source(kBridgeScript));
  }

  void report_uncaught() {
    if (config.on_uncaught_exception) config.on_uncaught_exception();
  }

  void create_main_window();
  void serve(WebKitURISchemeRequest* request);
  void on_invoke_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void on_shell_message(const std::string& text);
  void on_page_message(const std::string& name, const std::string& text);
  void start_drag();
};

namespace {

struct PageMessageRoute {
  GtkShell::Impl* impl;
  std::string name;
};

void finish_with_status(WebKitURISchemeRequest* request, int status, const char* reason) {
  GInputStream* empty = g_memory_input_stream_new();
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(empty);
}

// The icon from PNG bytes; nothing (and a warning) when they do not decode.
GdkPixbuf* pixbuf_from_png(const std::string& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  GError* error = nullptr;
  const bool loaded = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                              png.size(), &error) &&
                      gdk_pixbuf_loader_close(loader, &error);
  GdkPixbuf* pixbuf = nullptr;
  if (loaded) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf != nullptr) g_object_ref(pixbuf);
  } else {
    spdlog::warn("window icon not decoded error={}", error ? error->message : "unknown");
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  if (error != nullptr) g_error_free(error);
  g_object_unref(loader);
  return pixbuf;
}

std::string js_value_text(JSCValue* value) {
  if (value == nullptr || !jsc_value_is_string(value)) return {};
  gchar* text = jsc_value_to_string(value);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

}  // namespace

void GtkShell::Impl::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return finish_with_status(request, 400, "Bad Request");
  const char* host = g_uri_get_host(parsed);
  const bool our_host = host != nullptr && std::string_view(host) == "localhost";
  // The parsed path is already percent-decoded; decoding it again would let "%2541" name "A".
  std::string path = g_uri_get_path(parsed);
  g_uri_unref(parsed);
  if (!our_host) return finish_with_status(request, 404, "Not Found");
  if (path.empty() || path == "/") path = config.start_path;

  std::optional<ServedFile> file;
  if (config.files) {
    try {
      file = config.files(path);
    } catch (...) {
      report_uncaught();
    }
  }
  if (!file) {
    spdlog::warn("page asked for a missing file path={}", path);
    return finish_with_status(request, 404, "Not Found");
  }

  GBytes* bytes = g_bytes_new(file->bytes.data(), file->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->bytes.size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  // The response's own type is the bare MIME type; the header carries the charset too, and
  // must be present because the header set replaces what the response would send.
  const std::string bare_mime = file->mime.substr(0, file->mime.find(';'));
  webkit_uri_scheme_response_set_content_type(response, bare_mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", file->mime.c_str());
  if (file->mime.starts_with("text/html") && !policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  }
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkShell::Impl::on_invoke_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto answer = std::make_shared<WebKitInvokeReply>(self, reply, jsc_value_get_context(value));
  if (!is_our_uri(webkit_web_view_get_uri(view))) {
    answer->reject("the launcher's commands are open only to its own pages");
    return;
  }
  InvokeCall call;
  call.window = "main";
  call.reply = answer;
  try {
    auto message = nlohmann::json::parse(js_value_text(value));
    call.name = message.at("cmd").get<std::string>();
    if (message.contains("args")) call.args = message["args"];
  } catch (const std::exception& e) {
    answer->reject(std::string("malformed call: ") + e.what());
    return;
  }
  const std::string name = call.name;
  bool handled = false;
  try {
    handled = config.on_invoke && config.on_invoke(std::move(call));
  } catch (...) {
    report_uncaught();
    handled = true;
    answer->reject("command " + name + " failed unexpectedly");
  }
  if (!handled) answer->reject("Command " + name + " not found");
}

void GtkShell::Impl::start_drag() {
  if (window == nullptr) return;
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window == nullptr) return;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return;
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(window), 1, x, y, GDK_CURRENT_TIME);
}

void GtkShell::Impl::on_shell_message(const std::string& text) {
  try {
    auto message = nlohmann::json::parse(text);
    if (message.value("op", "") == "drag") start_drag();
  } catch (const std::exception&) {
    // A malformed shell message is the page's bug; nothing to answer.
  }
}

void GtkShell::Impl::on_page_message(const std::string& name, const std::string& text) {
  auto found = config.page_messages.find(name);
  if (found == config.page_messages.end()) return;
  try {
    found->second(text);
  } catch (...) {
    report_uncaught();
  }
}

void GtkShell::Impl::create_main_window() {
  const auto data_dir = config.web_data_dir / "data";
  const auto cache_dir = config.web_data_dir / "cache";
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  webkit_web_context_register_uri_scheme(
      context, std::string(kAppScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        static_cast<Impl*>(data)->serve(request);
      },
      this, nullptr);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(
      webkit_web_context_get_security_manager(context), std::string(kAppScheme).c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string allow = std::string(kAppOrigin) + "/*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* bridge =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  for (const auto& source : config.late_scripts) {
    WebKitUserScript* late =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, late);
    webkit_user_script_unref(late);
  }

  webkit_user_content_manager_register_script_message_handler_with_reply(content, kInvokeChannel,
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::veldoranInvoke",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                     static_cast<Impl*>(data)->on_invoke_message(value, reply);
                     return TRUE;
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler(content, kShellChannel);
  g_signal_connect(
      content, "script-message-received::veldoranShell",
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (!is_our_uri(webkit_web_view_get_uri(impl->view))) return;
        impl->on_shell_message(js_value_text(webkit_javascript_result_get_js_value(result)));
      }),
      this);
  for (const auto& [name, handler] : config.page_messages) {
    webkit_user_content_manager_register_script_message_handler(content, name.c_str());
    auto* route = new PageMessageRoute{this, name};
    const std::string signal = "script-message-received::" + name;
    g_signal_connect_data(
        content, signal.c_str(),
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
          auto* r = static_cast<PageMessageRoute*>(data);
          if (!is_our_uri(webkit_web_view_get_uri(r->impl->view))) return;
          r->impl->on_page_message(r->name,
                                   js_value_text(webkit_javascript_result_get_js_value(result)));
        }),
        route, +[](gpointer data, GClosure*) { delete static_cast<PageMessageRoute*>(data); },
        GConnectFlags(0));
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // The page is flat 2D with a few small animations. Compositing it on the GPU keeps a GL
  // context and a backing store per layer in the web process (about 130 MiB under Mesa's
  // software GL, more than the whole page costs otherwise) and starts it later; painting it
  // directly looks the same, and the cards' WebGL canvases still draw.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(
      settings, std::getenv("VELDORAN_WEB_CONSOLE") != nullptr);

  view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                   "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);

  GdkRGBA background;
  if (!gdk_rgba_parse(&background, config.background.c_str())) {
    background = GdkRGBA{10 / 255.0, 8 / 255.0, 9 / 255.0, 1.0};
  }
  webkit_web_view_set_background_color(view, &background);

  // Only our own origin may be shown; everything else stays out of the launcher.
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer) -> gboolean {
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                     auto* action = webkit_navigation_policy_decision_get_navigation_action(
                         WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const char* uri =
                         webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     if (is_our_uri(uri) || (uri && std::string_view(uri) == "about:blank")) {
                       webkit_policy_decision_use(decision);
                     } else {
                       spdlog::warn("navigation refused uri={}", uri ? uri : "");
                       webkit_policy_decision_ignore(decision);
                     }
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  g_signal_connect(
      view, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
        spdlog::error("web process ended reason={}", static_cast<int>(reason));
      }),
      nullptr);

  window = gtk_application_window_new(app);
  GtkWindow* gtk_window = GTK_WINDOW(window);
  gtk_window_set_title(gtk_window, config.title.c_str());
  gtk_window_set_default_size(gtk_window, config.width, config.height);
  gtk_widget_set_size_request(window, config.width, config.height);
  gtk_window_set_resizable(gtk_window, FALSE);
  gtk_window_set_decorated(gtk_window, FALSE);
  gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  if (!config.icon_png.empty()) {
    if (GdkPixbuf* icon = pixbuf_from_png(config.icon_png)) {
      gtk_window_set_icon(gtk_window, icon);
      g_object_unref(icon);
    }
  }
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = "window { background-color: " + config.background + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  g_signal_connect(window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* impl = static_cast<Impl*>(data);
                     try {
                       if (impl->config.on_close_request) {
                         impl->config.on_close_request();
                       } else {
                         gtk_widget_hide(impl->window);
                       }
                     } catch (...) {
                       impl->report_uncaught();
                     }
                     return TRUE;
                   }),
                   this);
  auto on_focus = +[](GtkWidget*, GdkEventFocus* event, gpointer data) -> gboolean {
    static_cast<Impl*>(data)->self.emit(kFocusEvent, event->in != 0);
    return FALSE;
  };
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), this);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  const std::string start = std::string(kAppOrigin) + config.start_path;
  webkit_web_view_load_uri(view, start.c_str());
  gtk_widget_show_all(window);
}

GlFreeStart prepare_gl_free_start() {
  GlFreeStart set;
  set.gtk_gl_knob_set = std::getenv("GDK_GL") == nullptr && setenv("GDK_GL", "disable", 0) == 0;
  (void)setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  return set;
}

bool webkit_runtime_available() {
  if (webkit_get_major_version() < 2 ||
      (webkit_get_major_version() == 2 && webkit_get_minor_version() < 40)) {
    return false;
  }
  std::string exec_dir;
  if (const char* override_dir = std::getenv("WEBKIT_EXEC_PATH")) {
    exec_dir = override_dir;
  } else {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&webkit_get_major_version), &info) == 0 ||
        info.dli_fname == nullptr) {
      return false;
    }
    gchar* lib_dir = g_path_get_dirname(info.dli_fname);
    exec_dir = std::string(lib_dir) + "/webkit2gtk-4.1";
    g_free(lib_dir);
  }
  const std::string web_process = exec_dir + "/WebKitWebProcess";
  return access(web_process.c_str(), X_OK) == 0;
}

GtkShell::GtkShell(ShellConfig config) : impl_(std::make_unique<Impl>(*this, std::move(config))) {}

GtkShell::~GtkShell() {
  if (impl_->app != nullptr) g_object_unref(impl_->app);
}

std::string_view GtkShell::bridge_script() {
  return kBridgeScript;
}

std::expected<void, std::string> GtkShell::build() {
  if (!g_application_id_is_valid(impl_->config.app_id.c_str())) {
    return std::unexpected("invalid application id " + impl_->config.app_id);
  }
  // GtkApplication's own start-up ends the process with exit(1) when no display opens, before
  // anything could reach "startup.log" or the error box; finding that out here makes it an
  // ordinary build failure.
  const bool display_opened = gtk_init_check(nullptr, nullptr);
  // GTK has read its GL switch; removing it in place leaves the rest of the environment as it
  // is for threads that read it meanwhile.
  if (impl_->config.gl_free_start.gtk_gl_knob_set) unsetenv("GDK_GL");
  if (!display_opened) {
    // The one named by --display, else the environment's.
    const char* display = gdk_get_display_arg_name();
    if (display == nullptr) display = std::getenv("DISPLAY");
    return std::unexpected("cannot open display: " +
                           std::string(display != nullptr ? display : "none is set"));
  }
  // Every launcher lets a restarted one take its name over; the old one then quits.
  auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                              G_APPLICATION_ALLOW_REPLACEMENT);
  if (impl_->config.replace_running) {
    flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_REPLACE);
  }
  impl_->app = gtk_application_new(impl_->config.app_id.c_str(), flags);
  g_signal_connect(
      impl_->app, "command-line",
      G_CALLBACK(+[](GApplication*, GApplicationCommandLine* command_line, gpointer data) -> int {
        auto* impl = static_cast<Impl*>(data);
        if (impl->window == nullptr) {
          try {
            impl->create_main_window();
            // Loading the dark theme takes tens of milliseconds: done while the web process
            // starts, not before the window asks for it.
            g_idle_add_full(
                G_PRIORITY_LOW,
                +[](gpointer) -> gboolean {
                  use_dark_native_theme();
                  return G_SOURCE_REMOVE;
                },
                nullptr, nullptr);
            if (impl->config.on_ready) impl->config.on_ready();
            impl->ready = true;
          } catch (...) {
            impl->report_uncaught();
            impl->exit_code = 101;
            g_application_quit(G_APPLICATION(impl->app));
          }
          return 0;
        }
        gint argc = 0;
        gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
        std::vector<std::string> args(argv, argv + argc);
        g_strfreev(argv);
        try {
          if (impl->config.on_second_instance) {
            impl->config.on_second_instance(std::move(args));
          } else {
            impl->self.focus_main();
          }
        } catch (...) {
          impl->report_uncaught();
        }
        return 0;
      }),
      impl_.get());
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(impl_->app), nullptr, &error)) {
    std::string text = error ? error->message : "the application could not be registered";
    if (error) g_error_free(error);
    return std::unexpected(text);
  }
  return {};
}

bool GtkShell::is_remote() const {
  return impl_->app != nullptr && g_application_get_is_remote(G_APPLICATION(impl_->app));
}

int GtkShell::run(int argc, char** argv) {
  const bool primary = !is_remote();
  if (primary) set_gui_loop_running(true);
  int code = g_application_run(G_APPLICATION(impl_->app), argc, argv);
  if (primary) set_gui_loop_running(false);
  return impl_->exit_code != 0 ? impl_->exit_code : code;
}

void GtkShell::emit(std::string_view event, const nlohmann::json& payload) {
  std::string text;
  try {
    // Text from the game or the site may carry invalid UTF-8: it is replaced, not dropped.
    text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    spdlog::warn("event not delivered event={} error={}", event, e.what());
    return;
  }
  emit_serialized(event, text);
}

void GtkShell::emit_serialized(std::string_view event, const std::string& json_text) {
  post_to_main([this, name = std::string(event), text = json_text] {
    if (impl_->view == nullptr) return;
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "name", "s", name.c_str());
    g_variant_dict_insert(&args, "payload", "s", text.c_str());
    const std::string source = std::string(kAppOrigin) + "/__shell_event";
    webkit_web_view_call_async_javascript_function(impl_->view, kDispatchBody, -1,
                                                   g_variant_dict_end(&args), nullptr,
                                                   source.c_str(), nullptr, nullptr, nullptr);
  });
}

void GtkShell::post_to_main(std::function<void()> work) {
  struct Posted {
    std::function<void()> work;
    Impl* impl;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        auto* posted = static_cast<Posted*>(data);
        try {
          posted->work();
        } catch (...) {
          posted->impl->report_uncaught();
        }
        return G_SOURCE_REMOVE;
      },
      new Posted{std::move(work), impl_.get()},
      +[](gpointer data) { delete static_cast<Posted*>(data); });
}

void GtkShell::minimize_main() {
  if (impl_->window) gtk_window_iconify(GTK_WINDOW(impl_->window));
}

void GtkShell::hide_main() {
  if (impl_->window) gtk_widget_hide(impl_->window);
}

void GtkShell::focus_main() {
  if (!impl_->window) return;
  gtk_widget_show(impl_->window);
  gtk_window_deiconify(GTK_WINDOW(impl_->window));
  gtk_window_present(GTK_WINDOW(impl_->window));
}

bool GtkShell::has_main_window() const {
  return impl_->window != nullptr;
}

bool GtkShell::main_hidden() const {
  return impl_->window != nullptr && !gtk_widget_get_visible(impl_->window);
}

void GtkShell::show_main_minimized() {
  if (!main_hidden()) return;
  // Iconified before the map: the window manager gets it as an icon from the start instead of
  // showing and focusing it first.
  gtk_window_iconify(GTK_WINDOW(impl_->window));
  gtk_widget_show(impl_->window);
}

void GtkShell::exit_application() {
  if (impl_->app) g_application_quit(G_APPLICATION(impl_->app));
}

std::expected<void, std::string> GtkShell::minimize_window(std::string_view label) {
  if (label != "main" || impl_->window == nullptr) {
    return std::unexpected("window not found: " + std::string(label));
  }
  minimize_main();
  return {};
}

std::expected<void, std::string> GtkShell::hide_window(std::string_view label) {
  if (label != "main" || impl_->window == nullptr) {
    return std::unexpected("window not found: " + std::string(label));
  }
  hide_main();
  return {};
}

std::expected<void, std::string> GtkShell::set_skip_taskbar(std::string_view label, bool skip) {
  if (label != "main" || impl_->window == nullptr) {
    return std::unexpected("window not found: " + std::string(label));
  }
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(impl_->window), skip);
  return {};
}

}  // namespace veldoran::platform

namespace veldoran::platform {
namespace {

// Lives from the dialog's opening to its answer; owns the dialog's reference.
struct NativePick {
  GtkFileChooserNative* dialog = nullptr;
  // "folder" or "file", for the error texts.
  const char* noun = "";
  std::function<void(PathChoice)> done;
};

PathChoice path_choice_of(GtkFileChooser* chooser, const char* noun) {
  GFile* file = gtk_file_chooser_get_file(chooser);
  if (!file) return std::unexpected(std::string("the dialog gave no ") + noun);
  char* path = g_file_get_path(file);
  if (!path) {
    char* uri = g_file_get_uri(file);
    std::string text = std::string("not a local ") + noun + ": " + (uri ? uri : "");
    g_free(uri);
    g_object_unref(file);
    return std::unexpected(std::move(text));
  }
  // The path as the system spells it, in UTF-8 (characters it cannot express are replaced).
  char* display = g_filename_display_name(path);
  std::filesystem::path chosen(display ? display : path);
  g_free(display);
  g_free(path);
  g_object_unref(file);
  return chosen;
}

void on_pick_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<NativePick> pick(static_cast<NativePick*>(data));
  PathChoice choice = response == GTK_RESPONSE_ACCEPT
                          ? path_choice_of(GTK_FILE_CHOOSER(dialog), pick->noun)
                          : PathChoice(std::nullopt);
  gtk_native_dialog_destroy(dialog);
  g_object_unref(pick->dialog);
  pick->done(std::move(choice));
}

// GTK 3's patterns are case-sensitive: "png" becomes "*.[pP][nN][gG]".
std::string any_case_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (const char c : extension) {
    const char lower = g_ascii_tolower(c);
    const char upper = g_ascii_toupper(c);
    if (lower == upper) {
      pattern += c;
    } else {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    }
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    if (filter.extensions.empty()) gtk_file_filter_add_pattern(gtk_filter, "*");
    for (const auto& extension : filter.extensions)
      gtk_file_filter_add_pattern(gtk_filter, any_case_pattern(extension).c_str());
    // The chooser takes the floating reference.
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
}

// Opens a modal native chooser over `parent`; `done` gets its answer on the main loop.
void show_native_pick(GtkWindow* parent, const std::string& title, GtkFileChooserAction action,
                      const char* noun, const std::vector<FileFilter>& filters,
                      std::function<void(PathChoice)> done) {
  auto pick = std::make_unique<NativePick>();
  pick->noun = noun;
  pick->done = std::move(done);
  // The native chooser uses the desktop's portal when one runs, GTK's own dialog otherwise.
  pick->dialog = gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(pick->dialog), TRUE);
  add_filters(GTK_FILE_CHOOSER(pick->dialog), filters);
  g_signal_connect(pick->dialog, "response", G_CALLBACK(on_pick_response), pick.get());
  GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(pick->dialog);
  pick.release();
  gtk_native_dialog_show(dialog);
}

}  // namespace

void GtkShell::pick_folder(std::string title, std::function<void(PathChoice)> done) {
  GtkWindow* parent = impl_->window ? GTK_WINDOW(impl_->window) : nullptr;
  show_native_pick(parent, title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "folder", {},
                   std::move(done));
}

void GtkShell::pick_file(std::string title, std::vector<FileFilter> filters,
                         std::function<void(PathChoice)> done) {
  GtkWindow* parent = impl_->window ? GTK_WINDOW(impl_->window) : nullptr;
  show_native_pick(parent, title, GTK_FILE_CHOOSER_ACTION_OPEN, "file", filters, std::move(done));
}

}  // namespace veldoran::platform

/*
 * Exports one StatusNotifierItem object on a D-Bus connection and answers the panel's property
 * reads and method calls for it. `create` parses the introspection XML and registers the object
 * with `on_get` and `on_call` as its handlers and the SniItem as their user data, keeping the
 * registration in `export_`. Each property read goes through `property`, which builds a new
 * GVariant from `fields_` or hands out the cached `pixmaps_`. `set_icon` and `set_tooltip` change
 * that state and then emit NewIcon or NewToolTip so panels read it again. Activate,
 * SecondaryActivate, ContextMenu and Scroll calls are answered first and then passed to
 * `on_event_` as a TrayIconEvent.
 */
#include "platform/linux/gui/sni_item.h"

#include <spdlog/spdlog.h>

#include "platform/linux/gui/sni_names.h"

namespace veldoran::platform {

namespace {

// What panels read and call. The overlay and attention icons, the icon theme's path and the
// window id stay empty (the icon is sent as pixels; no window is tied to the item); they are
// listed because some hosts read every icon property one by one and stop at, or log, the
// first error.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Deleter for the parsed node info, so that `create` releases it on every return path, the error
// returns included.
struct NodeInfoUnref {
  void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};

// An a(iiay) array with no elements. Every pixmap property without an image returns it, so panels
// get the declared type rather than an error.
GVariant* empty_pixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// True only for a positive size with exactly 4 bytes per pixel. A 16×16 image needs 1024 bytes, so
// 1023 or 1028 bytes fail. The product is computed in size_t.
bool fills(const RgbaImage& image) {
  return image.width > 0 && image.height > 0 &&
         image.pixels.size() == static_cast<std::size_t>(image.width) * image.height * 4;
}

// a(iiay) with the image as its one pixmap, or no pixmap for an empty image.
GVariant* pixmaps_of(const RgbaImage& image) {
  if (!fills(image)) return empty_pixmaps();
  const std::vector<std::uint8_t> argb = argb32_pixmap(image);
  // g_variant_new_fixed_array copies the bytes, so the local `argb` vector may go away once this
  // returns.
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  // "@ay" takes the bytes variant as it is. The outer array then holds this single (width, height,
  // bytes) struct.
  GVariant* pixmap = g_variant_new("(ii@ay)", image.width, image.height, bytes);
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &pixmap, 1);
}

// Matches method names exactly. Any other name gives nullopt, which `on_call` answers with
// UnknownMethod.
std::optional<TrayIconEvent> event_of(std::string_view method) {
  if (method == "Activate") return TrayIconEvent::Activate;
  if (method == "SecondaryActivate") return TrayIconEvent::SecondaryActivate;
  if (method == "ContextMenu") return TrayIconEvent::ContextMenu;
  if (method == "Scroll") return TrayIconEvent::Scroll;
  return std::nullopt;
}

}  // namespace

// Reorders each RGBA pixel to A, R, G, B. For example, bytes 10, 20, 30, 255 become 255, 10, 20,
// 30. The loop runs only while a whole pixel remains, so any trailing 1–3 bytes stay zero in an
// output of the input's size.
std::vector<std::uint8_t> argb32_pixmap(const RgbaImage& image) {
  std::vector<std::uint8_t> out(image.pixels.size());
  for (std::size_t at = 0; at + 3 < image.pixels.size(); at += 4) {
    out[at] = image.pixels[at + 3];
    out[at + 1] = image.pixels[at];
    out[at + 2] = image.pixels[at + 1];
    out[at + 3] = image.pixels[at + 2];
  }
  return out;
}

std::expected<std::unique_ptr<SniItem>, std::string> SniItem::create(
    GDBusConnection* bus, Fields fields, std::function<void(TrayIconEvent)> on_event) {
  // Uses `new` rather than make_unique because the constructor is private.
  std::unique_ptr<SniItem> item(new SniItem());
  item->bus_ = gio::add_ref(bus);
  // Built before `fields` is moved from, since `fields.icon` is its source.
  item->pixmaps_ = gio::take_variant(pixmaps_of(fields.icon));
  item->fields_ = std::move(fields);
  // Panels read the pixels from `pixmaps_`.
  item->fields_.icon = {};
  item->on_event_ = std::move(on_event);

  gio::Error error;
  std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> node(
      g_dbus_node_info_new_for_xml(kIntrospection, error.out()));
  // A parse failure of the fixed XML is reported with GLib's error text.
  if (!node) return std::unexpected("item interface: " + error.text());
  // With no set_property handler, GDBus rejects writes, which matches every property being
  // declared access="read".
  static const GDBusInterfaceVTable vtable = {&SniItem::on_call, &SniItem::on_get, nullptr, {}};
  // `interfaces[0]` is the only interface in the XML. `item.get()` is the pointer that `on_call`
  // and `on_get` cast back. No free function is given, so the registration does not own the item.
  const guint id = g_dbus_connection_register_object(bus, sni::kItemPath, node->interfaces[0],
                                                     &vtable, item.get(), nullptr, error.out());
  // A zero id means the bus refused, for example because the path is already registered on this
  // connection.
  if (id == 0) return std::unexpected("the bus refused the item: " + error.text());
  // `export_` is declared last, so the object leaves the bus before the fields that `property`
  // reads are destroyed.
  item->export_ = gio::ObjectExport(bus, id);
  return item;
}

std::expected<void, std::string> SniItem::set_icon(const RgbaImage& icon) {
  // Checked before anything is replaced, so a bad image leaves the old pixels in place and sends
  // no signal.
  if (!fills(icon)) return std::unexpected("image size does not match its pixels");
  pixmaps_ = gio::take_variant(pixmaps_of(icon));
  // NewIcon has no arguments; panels re-read IconPixmap when they receive it.
  emit("NewIcon", nullptr);
  return {};
}

void SniItem::set_tooltip(std::string_view title) {
  // An unchanged title sends no signal.
  if (title == fields_.tooltip) return;
  fields_.tooltip = title;
  emit("NewToolTip", nullptr);
}

// A null destination broadcasts the signal. Failure is only logged at debug level; callers are not
// told.
void SniItem::emit(const char* signal, GVariant* parameters) {
  gio::Error error;
  if (!g_dbus_connection_emit_signal(bus_.get(), nullptr, sni::kItemPath, sni::kItemInterface,
                                     signal, parameters, error.out())) {
    spdlog::debug("tray signal failed signal={} error={}", signal, error.text());
  }
}

// Returns a new floating variant, or nullptr for an unlisted name. Category, Status and WindowId
// are fixed. IconPixmap adds a reference to the cached variant instead of rebuilding the pixels on
// each read.
GVariant* SniItem::property(std::string_view name) const {
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(fields_.id.c_str());
  if (name == "Title") return g_variant_new_string(fields_.title.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconPixmap") return g_variant_ref(pixmaps_.get());
  if (name == "ToolTip") {
    // The struct is (icon name, icon pixmaps, title, text); only the title is filled.
    return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), fields_.tooltip.c_str(), "");
  }
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(sni::kMenuPath);
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
  if (name == "IconName" || name == "IconThemePath" || name == "OverlayIconName" ||
      name == "AttentionIconName" || name == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  // `on_get` turns nullptr into an UnknownProperty error.
  return nullptr;
}

GVariant* SniItem::on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* name, GError** error, gpointer data) {
  GVariant* value = static_cast<const SniItem*>(data)->property(name);
  if (value == nullptr) {
    // GDBus expects `error` to be set whenever the getter returns NULL.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No such property %s", name);
  }
  return value;
}

void SniItem::on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                      gpointer data) {
  auto* self = static_cast<SniItem*>(data);
  // The call's parameters (x, y, delta, orientation) are ignored; only the method name chooses the
  // event.
  const std::optional<TrayIconEvent> event = event_of(method);
  if (!event) {
    // Unknown methods get an error reply and produce no event.
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "No such method %s", method);
    return;
  }
  // The panel hears back before the launcher acts: the action may end the program.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  spdlog::debug("tray icon event method={}", method);
  // A copy: a handler may destroy the item.
  if (const auto on_event = self->on_event_) on_event(*event);
}

}  // namespace veldoran::platform

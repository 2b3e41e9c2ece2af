// Owners of GObject and GDBus handles: each releases its handle when it goes, so that no path
// out of the tray's code leaves a name owned, an object exported or a subscription alive.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>
#include <utility>

namespace veldoran::platform::gio {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
// A GObject reference of our own.
template <typename T>
using Ref = std::unique_ptr<T, ObjectUnref>;

// Takes an extra reference to an object someone else owns.
template <typename T>
Ref<T> add_ref(T* object) {
  return Ref<T>(static_cast<T*>(g_object_ref(object)));
}

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
// A GVariant reference of our own (floating references are sunk when taken).
using Variant = std::unique_ptr<GVariant, VariantUnref>;
inline Variant take_variant(GVariant* value) {
  return Variant(value ? g_variant_ref_sink(value) : nullptr);
}

// A GError filled by a GLib call; its message, or `fallback` when there is none.
class Error {
 public:
  Error() = default;
  ~Error() { g_clear_error(&error_); }
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  GError** out() { return &error_; }
  const GError* get() const { return error_; }
  std::string text(const char* fallback = "unknown error") const {
    return error_ ? error_->message : fallback;
  }

 private:
  GError* error_ = nullptr;
};

// A handle id and the call that gives it back; moves transfer it.
template <typename Release>
class Id {
 public:
  Id() = default;
  Id(GDBusConnection* bus, guint id) : bus_(bus ? add_ref(bus) : nullptr), id_(id) {}
  ~Id() { reset(); }
  Id(Id&& other) noexcept : bus_(std::move(other.bus_)), id_(std::exchange(other.id_, 0)) {}
  Id& operator=(Id&& other) noexcept {
    if (this != &other) {
      reset();
      bus_ = std::move(other.bus_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  explicit operator bool() const { return id_ != 0; }
  void reset() {
    if (id_ != 0) Release{}(bus_.get(), id_);
    id_ = 0;
    bus_.reset();
  }

 private:
  Ref<GDBusConnection> bus_;
  guint id_ = 0;
};

struct UnownName {
  void operator()(GDBusConnection*, guint id) const { g_bus_unown_name(id); }
};
struct UnwatchName {
  void operator()(GDBusConnection*, guint id) const { g_bus_unwatch_name(id); }
};
struct Unsubscribe {
  void operator()(GDBusConnection* bus, guint id) const {
    g_dbus_connection_signal_unsubscribe(bus, id);
  }
};
struct UnregisterObject {
  void operator()(GDBusConnection* bus, guint id) const {
    g_dbus_connection_unregister_object(bus, id);
  }
};

// A well-known name this process owns on the bus.
using NameOwnership = Id<UnownName>;
// A watch of a name's owner on the bus.
using NameWatch = Id<UnwatchName>;
// A signal subscription on a connection.
using Subscription = Id<Unsubscribe>;
// An object exported on a connection.
using ObjectExport = Id<UnregisterObject>;

// One pending call's cancellable: cancelled and released when replaced or destroyed, so that a
// late reply never reaches an object that is gone or a question that is stale.
class PendingCall {
 public:
  PendingCall() = default;
  ~PendingCall() { cancel(); }
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  // Cancels the previous call and gives the cancellable for the next one.
  GCancellable* renew() {
    cancel();
    cancellable_.reset(g_cancellable_new());
    return cancellable_.get();
  }
  void cancel() {
    if (cancellable_) g_cancellable_cancel(cancellable_.get());
    cancellable_.reset();
  }

 private:
  Ref<GCancellable> cancellable_;
};

// A main-loop source of ours (an idle or a timeout), removed unless it has ended by itself.
class Source {
 public:
  Source() = default;
  explicit Source(guint id) : id_(id) {}
  ~Source() { reset(); }
  Source(Source&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  Source& operator=(Source&& other) noexcept {
    if (this != &other) {
      reset();
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  explicit operator bool() const { return id_ != 0; }
  // The source is ending by itself (its callback returns G_SOURCE_REMOVE): forget its id.
  void ended() { id_ = 0; }
  void reset() {
    if (id_ != 0) g_source_remove(id_);
    id_ = 0;
  }

 private:
  guint id_ = 0;
};

// True for the error a cancelled call ends with.
inline bool cancelled(const GError* error) {
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

}  // namespace veldoran::platform::gio

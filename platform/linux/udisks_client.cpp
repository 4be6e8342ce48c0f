#include "platform/linux/udisks_client.h"

#include <gio/gio.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace rk::linuxhost {
namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kManagerPath = "/org/freedesktop/UDisks2/Manager";
constexpr const char* kManager = "org.freedesktop.UDisks2.Manager";
constexpr const char* kFilesystem = "org.freedesktop.UDisks2.Filesystem";

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
struct CloseAndUnref {
    void operator()(GDBusConnection* bus) const {
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

bool RemoteIs(const GError* error, const char* name) {
    if (error == nullptr || !g_dbus_error_is_remote_error(error)) {
        return false;
    }
    char* remote = g_dbus_error_get_remote_error(error);
    const bool same = remote != nullptr && std::strcmp(remote, name) == 0;
    g_free(remote);
    return same;
}

bool RemoteStartsWith(const GError* error, const char* prefix) {
    if (error == nullptr || !g_dbus_error_is_remote_error(error)) {
        return false;
    }
    char* remote = g_dbus_error_get_remote_error(error);
    const bool match = remote != nullptr && std::strncmp(remote, prefix, std::strlen(prefix)) == 0;
    g_free(remote);
    return match;
}

int ErrnoOf(const GError* error) {
    if (error == nullptr) {
        return 0;
    }
    if (RemoteStartsWith(error, "org.freedesktop.UDisks2.Error.NotAuthorized") ||
        RemoteIs(error, "org.freedesktop.DBus.Error.AccessDenied")) {
        return EACCES;
    }
    if (RemoteIs(error, "org.freedesktop.UDisks2.Error.DeviceBusy")) {
        return EBUSY;
    }
    if (RemoteIs(error, "org.freedesktop.DBus.Error.ServiceUnknown") ||
        RemoteIs(error, "org.freedesktop.DBus.Error.NameHasNoOwner")) {
        return ENOSYS;
    }
    if (RemoteIs(error, "org.freedesktop.DBus.Error.UnknownObject") ||
        RemoteIs(error, "org.freedesktop.DBus.Error.UnknownInterface") ||
        RemoteIs(error, "org.freedesktop.DBus.Error.UnknownMethod")) {
        return ENOENT;
    }
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
        RemoteIs(error, "org.freedesktop.DBus.Error.NoReply") ||
        RemoteIs(error, "org.freedesktop.DBus.Error.Timeout")) {
        return ETIMEDOUT;
    }
    return EIO;
}

// Options that forbid the service to ask the user anything.
GVariant* NoInteraction() {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "auth.no_user_interaction",
                          g_variant_new_boolean(TRUE));
    return g_variant_builder_end(&options);
}

// The service's object of a device node, "" when it has none.
int ResolveDevice(GDBusConnection* bus, const std::string& node, std::uint32_t timeoutMs,
                  std::string& objectPath) {
    GVariantBuilder byPath;
    g_variant_builder_init(&byPath, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&byPath, "{sv}", "path", g_variant_new_string(node.c_str()));
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE_VARDICT);
    GError* raw = nullptr;
    const VariantPtr reply(g_dbus_connection_call_sync(
        bus, kService, kManagerPath, kManager, "ResolveDevice",
        g_variant_new("(a{sv}a{sv})", &byPath, &none), G_VARIANT_TYPE("(ao)"),
        G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(timeoutMs), nullptr, &raw));
    const ErrorPtr error(raw);
    if (!reply) {
        return ErrnoOf(error.get());
    }
    const VariantPtr paths(g_variant_get_child_value(reply.get(), 0));
    if (g_variant_n_children(paths.get()) == 0) {
        return ENOENT;
    }
    const VariantPtr first(g_variant_get_child_value(paths.get(), 0));
    objectPath = g_variant_get_string(first.get(), nullptr);
    return 0;
}

int CallFilesystem(const std::string& node, const char* method, const char* replyType,
                   const char* alreadyDone, std::uint32_t timeoutMs) {
    // A connection of our own for the call: the process-wide one would end the whole program
    // if the system bus went away, and keeps nothing we need between two calls.
    GError* raw = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &raw);
    ErrorPtr error(raw);
    if (address == nullptr) {
        return ENOSYS;
    }
    raw = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw);
    g_free(address);
    error.reset(raw);
    if (bus == nullptr) {
        return ENOSYS;
    }
    const std::unique_ptr<GDBusConnection, CloseAndUnref> owned(bus);
    std::string objectPath;
    const int resolved = ResolveDevice(bus, node, timeoutMs, objectPath);
    if (resolved != 0) {
        return resolved;
    }
    raw = nullptr;
    const VariantPtr reply(g_dbus_connection_call_sync(
        bus, kService, objectPath.c_str(), kFilesystem, method,
        g_variant_new("(@a{sv})", NoInteraction()), G_VARIANT_TYPE(replyType),
        G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(timeoutMs), nullptr, &raw));
    error.reset(raw);
    if (reply) {
        return 0;
    }
    return RemoteIs(error.get(), alreadyDone) ? 0 : ErrnoOf(error.get());
}

}  // namespace

int DiskServiceMount(const std::string& node, std::uint32_t timeoutMs) {
    return CallFilesystem(node, "Mount", "(s)", "org.freedesktop.UDisks2.Error.AlreadyMounted",
                          timeoutMs);
}

int DiskServiceUnmount(const std::string& node, std::uint32_t timeoutMs) {
    return CallFilesystem(node, "Unmount", "()", "org.freedesktop.UDisks2.Error.NotMounted",
                          timeoutMs);
}

}  // namespace rk::linuxhost

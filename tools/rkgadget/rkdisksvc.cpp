// rkdisksvc — the desktop's disk service as far as the updater uses it, for the VM lane's
// guest, which has no UDisks2: on the system bus as org.freedesktop.UDisks2 it resolves a
// device node to its block-device object and mounts or unmounts the vfat file system of a
// /dev/sd* volume for the calling user (under /media/rk, owned by that user), as the real
// service does for a desktop session. Everything else the real service offers is left out.
//
//   rkdisksvc [--log FILE] [--on-mount-failure PROGRAM] [--ready FILE]
//
// Each request is one line of FILE ("disk service: mount /dev/sdb1 -> 0"). PROGRAM runs after
// a failed mount with the device and the system's reason, so that the lane can tell a guest
// kernel that lacks a file system apart from a volume without one. Runs until SIGTERM; needs
// root (mount). FILE of --ready is made once the service's name is on the bus.
#include <gio/gio.h>
#include <glib-unix.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

extern char** environ;

namespace {

// GDBus checks calls against this description before OnCall runs, so the handlers can rely on the
// method names and argument types given here.
constexpr const char* kXml =
    "<node>"
    " <interface name='org.freedesktop.UDisks2.Manager'>"
    "  <method name='ResolveDevice'>"
    "   <arg type='a{sv}' direction='in'/><arg type='a{sv}' direction='in'/>"
    "   <arg type='ao' direction='out'/>"
    "  </method>"
    " </interface>"
    " <interface name='org.freedesktop.UDisks2.Filesystem'>"
    "  <method name='Mount'><arg type='a{sv}' direction='in'/><arg type='s' direction='out'/>"
    "  </method>"
    "  <method name='Unmount'><arg type='a{sv}' direction='in'/></method>"
    " </interface>"
    "</node>";
constexpr const char* kBlockDevices = "/org/freedesktop/UDisks2/block_devices";

// Set once in main before the bus name is asked for; the callbacks look their interfaces up in it.
GDBusNodeInfo* g_nodeInfo = nullptr;
std::string g_logFile;
std::string g_hookProgram;
std::string g_readyFile;

// Opens and closes the file for each line, so a line is in the file before the request goes on.
void Log(const std::string& line) {
    if (!g_logFile.empty()) {
        std::ofstream(g_logFile, std::ios::app) << "disk service: " << line << "\n";
    }
}

// Only disks of the player's kind: sd followed by letters and digits.
bool IsVolumeName(const std::string& name) {
    // The name ends up in device paths, mount directories and object paths, and letters and digits
    // alone keep it a single path component. "sdb1" passes; "sd" is too short and "sdb-1" has a
    // character that is not allowed.
    if (name.size() < 3 || name.size() > 16 || name.compare(0, 2, "sd") != 0) {
        return false;
    }
    for (char c : name) {
        if (!g_ascii_isalnum(c)) {
            return false;
        }
    }
    return true;
}

// Where the device is mounted now, "" when nowhere.
std::string MountPointOf(const std::string& node) {
    std::ifstream mounts("/proc/self/mounts");
    std::string device;
    std::string dir;
    std::string rest;
    // The first two fields are the device and its directory; getline takes the rest of the line,
    // so the next round starts at a new entry. The first match wins.
    while (mounts >> device >> dir && std::getline(mounts, rest)) {
        if (device == node) {
            return dir;
        }
    }
    return {};
}

void RunHook(const std::string& node, const std::string& reason) {
    if (g_hookProgram.empty()) {
        return;
    }
    // posix_spawn wants pointers to non-const char, hence the casts. No shell is involved, so
    // spaces in the reason stay within one argument.
    char* argv[] = {g_hookProgram.data(), const_cast<char*>(node.c_str()),
                    const_cast<char*>(reason.c_str()), nullptr};
    pid_t pid = 0;
    // Waits for the program to end, which also reaps it. The main loop stands still meanwhile, so
    // no other request is handled.
    if (::posix_spawn(&pid, g_hookProgram.c_str(), nullptr, nullptr, argv, environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
}

guint32 CallerUid(GDBusMethodInvocation* invocation) {
    // Asks the bus daemon who owns the caller's connection, so the uid does not come from anything
    // the caller put in its request.
    GVariant* reply = g_dbus_connection_call_sync(
        g_dbus_method_invocation_get_connection(invocation), "org.freedesktop.DBus",
        "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixUser",
        g_variant_new("(s)", g_dbus_method_invocation_get_sender(invocation)),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    guint32 uid = 0;
    if (reply != nullptr) {
        g_variant_get(reply, "(u)", &uid);
        g_variant_unref(reply);
    }
    return uid;
}

void Fail(GDBusMethodInvocation* invocation, const char* name, const std::string& text) {
    g_dbus_method_invocation_return_dbus_error(invocation, name, text.c_str());
}

// Answers with an array of object paths that is empty when the device is not found; that is a
// normal reply, not an error.
void ResolveDevice(GVariant* parameters, GDBusMethodInvocation* invocation) {
    GVariant* byPath = g_variant_get_child_value(parameters, 0);
    const char* path = nullptr;
    GVariantBuilder found;
    g_variant_builder_init(&found, G_VARIANT_TYPE("ao"));
    // "&s" borrows the string from byPath instead of copying it, so path is valid only until
    // byPath is released below. The 5 skips "/dev/".
    if (g_variant_lookup(byPath, "path", "&s", &path) && g_str_has_prefix(path, "/dev/") &&
        IsVolumeName(path + 5)) {
        struct stat st {};
        if (::stat(path, &st) == 0 && S_ISBLK(st.st_mode)) {
            // The volume name becomes the last part of the object path, and OnCall takes it from
            // there again: /dev/sdb1 gives .../block_devices/sdb1.
            const std::string object = std::string(kBlockDevices) + "/" + (path + 5);
            g_variant_builder_add(&found, "o", object.c_str());
        }
    }
    g_variant_unref(byPath);
    // g_variant_new takes over the builder's content, so the builder needs no clearing.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ao)", &found));
}

void Mount(const std::string& name, GDBusMethodInvocation* invocation) {
    const std::string node = "/dev/" + name;
    // Looked up on each request instead of remembered, so mounts made or undone by others count
    // too.
    if (const std::string at = MountPointOf(node); !at.empty()) {
        Log("mount " + node + " -> already at " + at);
        Fail(invocation, "org.freedesktop.UDisks2.Error.AlreadyMounted", "mounted at " + at);
        return;
    }
    const guint32 uid = CallerUid(invocation);
    const std::string dir = "/media/rk/" + name;
    ::mkdir("/media", 0755);
    ::mkdir("/media/rk", 0755);
    ::mkdir(dir.c_str(), 0700);
    // vfat stores no owners, so the mount options decide who owns the files. The group gets the
    // same number as the user: uid 1000 gives "uid=1000,gid=1000".
    const std::string options = "uid=" + std::to_string(uid) + ",gid=" + std::to_string(uid);
    if (::mount(node.c_str(), dir.c_str(), "vfat", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        // Taken at once, since writing the log or starting the program can change errno.
        const std::string reason = std::strerror(errno);
        Log("mount " + node + " -> " + reason);
        // Runs before the error is returned, so the program has finished by the time the caller
        // learns of the failure.
        RunHook(node, reason);
        Fail(invocation, "org.freedesktop.UDisks2.Error.Failed", reason);
        return;
    }
    Log("mount " + node + " -> 0");
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", dir.c_str()));
}

void Unmount(const std::string& name, GDBusMethodInvocation* invocation) {
    const std::string node = "/dev/" + name;
    // The directory comes from the mount table, so a volume mounted somewhere other than /media/rk
    // can be unmounted as well.
    const std::string at = MountPointOf(node);
    if (at.empty()) {
        Log("unmount " + node + " -> not mounted");
        Fail(invocation, "org.freedesktop.UDisks2.Error.NotMounted", "not mounted");
        return;
    }
    // No flags, so a volume with open files is not detached but refused with EBUSY, which the
    // caller sees as DeviceBusy.
    if (::umount2(at.c_str(), 0) != 0) {
        // Saved because Log may overwrite errno before the error name is chosen.
        const int error = errno;
        Log("unmount " + node + " -> " + std::strerror(error));
        Fail(invocation,
             error == EBUSY ? "org.freedesktop.UDisks2.Error.DeviceBusy"
                            : "org.freedesktop.UDisks2.Error.Failed",
             std::strerror(error));
        return;
    }
    Log("unmount " + node + " -> 0");
    // Unmount has no out arguments, and a null value stands for the empty reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Serves both the manager object and the volume objects. Calls run one at a time on the main loop,
// and each path through the handlers ends in exactly one reply or error.
void OnCall(GDBusConnection*, const char*, const char* objectPath, const char*, const char* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    const std::string path(objectPath);
    if (std::strcmp(method, "ResolveDevice") == 0) {
        ResolveDevice(parameters, invocation);
        return;
    }
    // The manager's method is dealt with above, so from here on the last path component names a
    // volume.
    const std::string name = path.substr(path.rfind('/') + 1);
    if (!IsVolumeName(name)) {
        Fail(invocation, "org.freedesktop.DBus.Error.UnknownObject", path);
    } else if (std::strcmp(method, "Mount") == 0) {
        Mount(name, invocation);
    } else {
        // The Filesystem interface declares just two methods, so what is not Mount is Unmount.
        Unmount(name, invocation);
    }
}

const GDBusInterfaceVTable kVtable = {OnCall, nullptr, nullptr, {}};

GDBusInterfaceInfo** Introspect(GDBusConnection*, const char*, const char*, const char* node,
                                gpointer) {
    // GDBus expects a null-terminated array that it frees along with the references in it; hence
    // the second, zeroed slot and the extra reference.
    GDBusInterfaceInfo** result = g_new0(GDBusInterfaceInfo*, 2);
    // A null node is the block_devices path itself, which has no interface of its own.
    if (node != nullptr) {
        result[0] = g_dbus_interface_info_ref(
            g_dbus_node_info_lookup_interface(g_nodeInfo, "org.freedesktop.UDisks2.Filesystem"));
    }
    return result;
}

const GDBusInterfaceVTable* Dispatch(GDBusConnection*, const char*, const char*, const char*,
                                     const char*, gpointer*, gpointer) {
    return &kVtable;
}

char** Enumerate(GDBusConnection*, const char*, const char*, gpointer) {
    // Lists no children. Volumes come and go, and the flag given at registration lets calls reach
    // them unlisted.
    return g_new0(char*, 1);
}

const GDBusSubtreeVTable kSubtree = {Enumerate, Introspect, Dispatch, {}};

void OnBus(GDBusConnection* bus, const char*, gpointer) {
    // Runs once the connection is there but before the name is requested, so the objects already
    // exist when clients first see the name.
    g_dbus_connection_register_object(
        bus, "/org/freedesktop/UDisks2/Manager",
        g_dbus_node_info_lookup_interface(g_nodeInfo, "org.freedesktop.UDisks2.Manager"), &kVtable,
        nullptr, nullptr, nullptr);
    g_dbus_connection_register_subtree(bus, kBlockDevices, &kSubtree,
                                       G_DBUS_SUBTREE_FLAGS_DISPATCH_TO_UNENUMERATED_NODES, nullptr,
                                       nullptr, nullptr);
}

void OnNameAcquired(GDBusConnection*, const char*, gpointer) {
    if (!g_readyFile.empty()) {
        std::ofstream(g_readyFile) << "ready\n";
    }
}

void OnNameLost(GDBusConnection*, const char*, gpointer loop) {
    // Also reached when there is no connection to the system bus at all, or when another process
    // holds the name.
    std::fprintf(stderr, "rkdisksvc: the name org.freedesktop.UDisks2 is not ours\n");
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

gboolean OnSignal(gpointer loop) {
    // GLib calls this from the main loop and not in signal context, so ordinary calls are allowed
    // here.
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    // Options are taken in pairs of flag and value.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--log") == 0) {
            g_logFile = argv[i + 1];
        } else if (std::strcmp(argv[i], "--on-mount-failure") == 0) {
            g_hookProgram = argv[i + 1];
        } else if (std::strcmp(argv[i], "--ready") == 0) {
            g_readyFile = argv[i + 1];
        } else {
            std::fprintf(
                stderr,
                "usage: rkdisksvc [--log FILE] [--on-mount-failure PROGRAM] [--ready FILE]\n");
            return 2;
        }
    }
    g_nodeInfo = g_dbus_node_info_new_for_xml(kXml, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, OnSignal, loop);
    // Returns at once; the callbacks come from the main loop started below.
    const guint owner =
        g_bus_own_name(G_BUS_TYPE_SYSTEM, "org.freedesktop.UDisks2", G_BUS_NAME_OWNER_FLAGS_NONE,
                       OnBus, OnNameAcquired, OnNameLost, loop, nullptr);
    g_main_loop_run(loop);
    // The name is given up before the loop and the node description that the callbacks use are
    // released.
    g_bus_unown_name(owner);
    g_main_loop_unref(loop);
    g_dbus_node_info_unref(g_nodeInfo);
    return 0;
}

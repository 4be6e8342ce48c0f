/*
 * Reads and writes boolean GSettings keys without letting GLib abort the process on an unknown
 * schema or key. Each read or write opens a fresh GSettings object after the same checks: schema
 * installed, key present, value type boolean. The backend pointer is the only state kept between
 * calls, and it decides which store those objects use.
 */
#include "platform/linux/gio_settings.h"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <memory>
#include <string>

namespace rk::desktop {
namespace {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct SchemaUnref {
    void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};
struct KeyUnref {
    void operator()(GSettingsSchemaKey* key) const { g_settings_schema_key_unref(key); }
};
using SchemaPtr = std::unique_ptr<GSettingsSchema, SchemaUnref>;
using SettingsPtr = std::unique_ptr<GSettings, GObjectUnref>;

// The installed schema, or null. Looked up rather than opened directly: g_settings_new aborts
// the process on a schema that is not installed.
SchemaPtr FindSchema(std::string_view schema) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    // GLib has no default source when no compiled schemas are found at all.
    if (source == nullptr) {
        return nullptr;
    }
    // A string_view need not end in a null byte, which the C call relies on.
    const std::string id(schema);
    return SchemaPtr(g_settings_schema_source_lookup(source, id.c_str(), TRUE));
}

// Settings of the schema when `key` is one of its boolean keys; else null.
SettingsPtr OpenBoolKey(void* backend, std::string_view schema, std::string_view key) {
    SchemaPtr found = FindSchema(schema);
    const std::string name(key);
    // Must come before the key is fetched: g_settings_schema_get_key aborts on a name the schema
    // lacks.
    if (!found || !g_settings_schema_has_key(found.get(), name.c_str())) {
        return nullptr;
    }
    const std::unique_ptr<GSettingsSchemaKey, KeyUnref> schemaKey(
        g_settings_schema_get_key(found.get(), name.c_str()));
    if (!g_variant_type_equal(g_settings_schema_key_get_value_type(schemaKey.get()),
                              G_VARIANT_TYPE_BOOLEAN)) {
        return nullptr;
    }
    // A null backend selects the default one. The new object holds its own references, so `found`
    // may be released on return.
    return SettingsPtr(
        g_settings_new_full(found.get(), static_cast<GSettingsBackend*>(backend), nullptr));
}

}  // namespace

CRkGioSettings::CRkGioSettings() = default;

CRkGioSettings::CRkGioSettings(const std::string& keyfile)
    : m_backend(g_keyfile_settings_backend_new(keyfile.c_str(), "/", nullptr)) {}

CRkGioSettings::~CRkGioSettings() {
    // g_object_unref does not accept null, which is what the default constructor leaves here.
    if (m_backend != nullptr) {
        g_object_unref(m_backend);
    }
}

bool CRkGioSettings::HasSchema(std::string_view schema) {
    return FindSchema(schema) != nullptr;
}

std::optional<bool> CRkGioSettings::GetBool(std::string_view schema, std::string_view key) {
    const SettingsPtr settings = OpenBoolKey(m_backend, schema, key);
    if (!settings) {
        return std::nullopt;
    }
    return g_settings_get_boolean(settings.get(), std::string(key).c_str()) != FALSE;
}

bool CRkGioSettings::SetBool(std::string_view schema, std::string_view key, bool value) {
    const SettingsPtr settings = OpenBoolKey(m_backend, schema, key);
    if (!settings) {
        return false;
    }
    // False when the key is not writable, for instance locked by an administrator; the sync below
    // does not change this result.
    const bool set = g_settings_set_boolean(settings.get(), std::string(key).c_str(),
                                            value ? TRUE : FALSE) != FALSE;
    g_settings_sync();
    return set;
}

}  // namespace rk::desktop

/*
 * Keeps key store items as passwords in the desktop's Secret Service, through libsecret's blocking
 * calls. connect() tries one lookup and hands out a store only if that raised no error. After
 * that, items are found by class, service and account, while accessibility is stored with them but
 * not searched by. Errors from libsecret end in failed(), which logs and frees them, so callers
 * see just an empty or false result.
 */
#include "platform/system/internal/SecretServiceKeyStore.h"

#include "platform/foundation/Log.h"

#include <libsecret/secret.h>

#include <cstdlib>

namespace sys::internal {

namespace {

// Built once, on first use, and alive until the program ends, as libsecret is handed a pointer to
// it. With SECRET_SCHEMA_NONE the schema's name is part of every match, so renaming it would make
// stored items unfindable. The null name ends the attribute list.
const SecretSchema* schema() {
    static const SecretSchema s = {"org.qvplayer.KeyStoreItem",
                                   SECRET_SCHEMA_NONE,
                                   {{"class", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"accessibility", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

// A GError, logged and freed; answers whether there was one.
bool failed(GError* error, const char* what) {
    // Takes ownership of the error: the caller must not touch it afterwards.
    if (!error)
        return false;
    foundation::log(foundation::LogLevel::Info, "Secret Service: ", what, ": ", error->message);
    g_error_free(error);
    return true;
}

} // namespace

std::shared_ptr<SecretServiceKeyStore> SecretServiceKeyStore::connect() {
    // Without a session bus, libsecret would try to start one (and leave it running).
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !*bus)
        return nullptr;
    GError* error = nullptr;
    // Only the error matters here. Finding nothing under the probe names is a normal answer, and
    // freeing a null result does nothing.
    gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "class", "probe", "service",
                                               "probe", "account", "probe", nullptr);
    secret_password_free(found);
    if (failed(error, "not answering"))
        return nullptr;
    return std::make_shared<SecretServiceKeyStore>();
}

std::optional<std::string> SecretServiceKeyStore::read(const KeyStoreItem& item) {
    std::lock_guard guard(m_lock);
    GError* error = nullptr;
    gchar* data =
        secret_password_lookup_sync(schema(), nullptr, &error, "class", item.itemClass.c_str(), "service",
                                    item.service.c_str(), "account", item.account.c_str(), nullptr);
    // Null without an error means there is no such item; both cases read as empty.
    if (failed(error, "read") || !data)
        return std::nullopt;
    std::string text(data);
    secret_password_free(data);
    return text;
}

bool SecretServiceKeyStore::remove(const KeyStoreItem& item) {
    std::lock_guard guard(m_lock);
    GError* error = nullptr;
    gboolean removed =
        secret_password_clear_sync(schema(), nullptr, &error, "class", item.itemClass.c_str(), "service",
                                   item.service.c_str(), "account", item.account.c_str(), nullptr);
    // failed() comes first so that an error is logged and freed whatever the flag says. The flag
    // is false when nothing matched.
    return !failed(error, "delete") && removed;
}

bool SecretServiceKeyStore::add(const KeyStoreItem& item, const std::string& data) {
    std::lock_guard guard(m_lock);
    GError* error = nullptr;
    // libsecret's store call would overwrite an item with equal attributes, and would put a second
    // one beside an item differing only in accessibility. Looking up without accessibility catches
    // both cases before anything is written.
    gchar* existing =
        secret_password_lookup_sync(schema(), nullptr, &error, "class", item.itemClass.c_str(), "service",
                                    item.service.c_str(), "account", item.account.c_str(), nullptr);
    if (failed(error, "add"))
        return false;
    if (existing) {
        secret_password_free(existing);
        return false; // one item per class, service and account
    }
    // The label is for people browsing their keyring; lookups here do not use it.
    const std::string label = item.service + " (" + item.account + ")";
    gboolean stored = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), data.c_str(), nullptr, &error, "class",
        item.itemClass.c_str(), "service", item.service.c_str(), "account", item.account.c_str(),
        "accessibility", item.accessibility.c_str(), nullptr);
    return !failed(error, "add") && stored;
}

} // namespace sys::internal

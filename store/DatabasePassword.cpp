/*
 * Keeps one password in the desktop keyring through libsecret. Storing, clearing and looking up
 * share a schema and a "setting" attribute, and changing either would leave an existing entry
 * unfound. The calls block until the keyring answers, which may take as long as a person needs for
 * its prompt.
 */
#include "store/DatabasePassword.h"

#include <libsecret/secret.h>

namespace {

// The setting the password belongs to names it in the keyring.
constexpr const char* kSetting = "/GpsServer/Database/Password:";

const SecretSchema* Schema() {
    // The entry with the null name ends the attribute list.
    static const SecretSchema schema = {
        "net.brennwick.KovrinServer.Database",
        SECRET_SCHEMA_NONE,
        {{"setting", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &schema;
}

// Takes over failure and frees it, even when the caller wants no text. Without a failure *error
// stays as it was.
void TakeError(GError* failure, std::string* error) {
    if (failure == nullptr) {
        return;
    }
    if (error != nullptr) {
        *error = failure->message != nullptr && failure->message[0] != '\0'
                     ? failure->message
                     : "the keyring gave no reason (" + std::to_string(failure->code) + ")";
    }
    g_error_free(failure);
}

} // namespace

bool StoreDatabasePassword(const std::string& password, std::string* error) {
    GError* failure = nullptr;
    gboolean stored = FALSE;
    if (password.empty()) {
        // Nothing stored is as good as the entry cleared.
        secret_password_clear_sync(Schema(), nullptr, &failure, "setting", kSetting, nullptr);
        // Clearing also returns false when there was no entry, so only a reported error counts as
        // failure.
        stored = failure == nullptr;
    } else {
        stored = secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT,
                                            "Kovrin Server database password", password.c_str(),
                                            nullptr, &failure, "setting", kSetting, nullptr);
    }
    if (failure != nullptr) {
        stored = FALSE;
        TakeError(failure, error);
    } else if (!stored && error != nullptr) {
        // The keyring gives no reason when a person turned its prompt down.
        *error = "the keyring refused it (it was not unlocked)";
    }
    return stored == TRUE;
}

// No value with *error unchanged means that nothing is stored; a failed lookup sets *error.
std::optional<std::string> LookupDatabasePassword(std::string* error) {
    GError* failure = nullptr;
    gchar* found =
        secret_password_lookup_sync(Schema(), nullptr, &failure, "setting", kSetting, nullptr);
    TakeError(failure, error);
    if (found == nullptr) {
        return std::nullopt;
    }
    std::string password(found);
    // Memory from libsecret goes back through its own function, which wipes it before freeing.
    secret_password_free(found);
    return password;
}

#include "Lumapak/Platform/CredentialVault.h"

#include <libsecret/secret.h>

namespace Lumapak::Platform {

namespace {

// Items are matched by their two attributes alone, whatever schema stored them: secret-tool
// stores items without one.
const SecretSchema* EntrySchema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.vkz.UpdateManager.Credential";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"resource", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// D-Bus carries only valid UTF-8 without NUL; a NUL would also cut the name short and could
// match another user's entry.
bool IsAttributeText(std::string_view text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) != FALSE;
}

constexpr const char* kNotFound = "Element not found.";

} // namespace

CredentialLookup SecretServiceCredentialVault::Retrieve(std::string_view resource, std::string_view userName) const {
    if (!IsAttributeText(resource) || !IsAttributeText(userName)) {
        return CredentialLookup{std::nullopt, kNotFound};
    }
    const std::string resourceText(resource);
    const std::string userText(userName);
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("resource"), const_cast<char*>(resourceText.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("username"), const_cast<char*>(userText.c_str()));
    GError* error = nullptr;
    gchar* password = secret_password_lookupv_sync(EntrySchema(), attributes, nullptr, &error);
    g_hash_table_unref(attributes);

    if (error != nullptr) {
        CredentialLookup failed{std::nullopt, error->message != nullptr ? error->message : "The vault failed."};
        g_error_free(error);
        if (password != nullptr) {
            secret_password_free(password);
        }
        return failed;
    }
    if (password == nullptr) {
        return CredentialLookup{std::nullopt, kNotFound};
    }
    CredentialLookup found{std::string(password), {}};
    secret_password_free(password); // wipes the copy libsecret held
    return found;
}

} // namespace Lumapak::Platform

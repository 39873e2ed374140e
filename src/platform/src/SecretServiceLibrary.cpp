// libsecret, and the GIO, GObject and libgcrypt it pulls in, are opened when the vault is first
// asked, not when a program starts: only a proxy with a stored password needs it. These definitions
// stand in for the two entry points the vault calls and forward to them once it is open; where it
// cannot be opened, the lookup fails with the loader's reason, as a vault that is not running does.

#include <libsecret/secret.h>

#include "SharedLibrary.h"

namespace {

Lumapak::Platform::Detail::SharedLibrary& Secret() {
    static Lumapak::Platform::Detail::SharedLibrary library("libsecret-1.so.0");
    return library;
}

template <typename Function> Function Entry(const char* name) {
    return reinterpret_cast<Function>(Secret().Symbol(name));
}

} // namespace

extern "C" {

gchar* secret_password_lookupv_sync(const SecretSchema* schema, GHashTable* attributes, GCancellable* cancellable,
                                    GError** error) {
    static const auto entry =
        Entry<gchar* (*)(const SecretSchema*, GHashTable*, GCancellable*, GError**)>("secret_password_lookupv_sync");
    if (entry == nullptr) {
        const std::string why = Secret().LoadError();
        g_set_error_literal(error, g_quark_from_static_string("vkz-secret-library"), 1,
                            why.empty() ? "libsecret could not be loaded" : why.c_str());
        return nullptr;
    }
    return entry(schema, attributes, cancellable, error);
}

void secret_password_free(gchar* password) {
    static const auto entry = Entry<void (*)(gchar*)>("secret_password_free");
    if (entry != nullptr) {
        entry(password);
    }
}

} // extern "C"

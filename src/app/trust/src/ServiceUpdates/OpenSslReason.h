#pragma once
// The reason OpenSSL gives for its last failure, for the messages of the key code.

#include <openssl/err.h>

#include <string>
#include <string_view>

namespace VKZ::UpdateManager::Trust::Detail {

// The library's text for its oldest queued error, or `fallback` when it queued none; the queue is
// emptied either way.
inline std::string OpenSslReason(std::string_view fallback) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return std::string(fallback);
    }
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}

} // namespace VKZ::UpdateManager::Trust::Detail

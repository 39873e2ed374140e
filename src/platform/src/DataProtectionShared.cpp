#include "Lumapak/Platform/DataProtection.h"

// Both systems' error category, the reversible test protector and the protector in use; each
// system's half holds SystemDataProtection::Unprotect.

#include <openssl/sha.h>

#include <array>
#include <utility>

namespace Lumapak::Platform {

namespace {

class WindowsCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "windows"; }
    std::string message(int code) const override { return "Windows error " + std::to_string(code); }
};

constexpr std::string_view Magic = "VKZ-TEST-DPAPI1";

// A key stream from the entropy, so a protected text opens only with the entropy it was made with.
std::array<unsigned char, SHA256_DIGEST_LENGTH> KeyOf(std::string_view entropy) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> key{};
    SHA256(reinterpret_cast<const unsigned char*>(entropy.data()), entropy.size(), key.data());
    return key;
}

std::string Mix(std::string_view bytes, std::string_view entropy) {
    const auto key = KeyOf(entropy);
    std::string out(bytes);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<char>(static_cast<unsigned char>(out[i]) ^ key[i % key.size()]);
    }
    return out;
}

std::string KeyCheck(std::string_view entropy) {
    const auto key = KeyOf(entropy);
    return std::string(reinterpret_cast<const char*>(key.data()), 8);
}

std::mutex gProtectionLock;
std::shared_ptr<const IDataProtection>& ProtectionSlot() {
    static std::shared_ptr<const IDataProtection> slot = std::make_shared<SystemDataProtection>();
    return slot;
}

[[noreturn]] void Fail(int code, const char* what) { throw std::system_error(code, WindowsErrorCategory(), what); }

} // namespace

const std::error_category& WindowsErrorCategory() {
    static const WindowsCategory category;
    return category;
}

std::string ReversibleTestDataProtection::Protect(std::string_view clearBytes, std::string_view entropy) const {
    return std::string(Magic) + KeyCheck(entropy) + Mix(clearBytes, entropy);
}

std::string ReversibleTestDataProtection::Unprotect(std::string_view protectedBytes, std::string_view entropy) const {
    {
        std::lock_guard lock(lock_);
        if (failure_) {
            Fail(*failure_, "CryptUnprotectData failed");
        }
    }
    const std::string check = KeyCheck(entropy);
    if (protectedBytes.size() < Magic.size() + check.size() || protectedBytes.substr(0, Magic.size()) != Magic ||
        protectedBytes.substr(Magic.size(), check.size()) != check) {
        Fail(WindowsErrorInvalidData, "CryptUnprotectData failed");
    }
    return Mix(protectedBytes.substr(Magic.size() + check.size()), entropy);
}

void ReversibleTestDataProtection::FailWith(std::optional<int> windowsErrorCode) {
    std::lock_guard lock(lock_);
    failure_ = windowsErrorCode;
}

std::shared_ptr<const IDataProtection> CurrentDataProtection() {
    std::lock_guard lock(gProtectionLock);
    return ProtectionSlot();
}

std::shared_ptr<const IDataProtection> SetDataProtection(std::shared_ptr<const IDataProtection> protection) {
    std::lock_guard lock(gProtectionLock);
    auto previous = ProtectionSlot();
    ProtectionSlot() = protection ? std::move(protection) : std::make_shared<SystemDataProtection>();
    return previous;
}

} // namespace Lumapak::Platform

#pragma once
// Signed-update test vectors made outside the program: keys and ES256 signatures come from the
// openssl command line, the claims are written here by hand, so the verifier meets tokens it did not
// make itself.

#include "VKZ/UpdateManager/Trust/VkzServiceUpdates.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace VkzTestModes {

namespace fs = std::filesystem;
using VKZ::UpdateManager::Trust::VkzServiceUpdates;

inline std::string B64(std::string_view bytes) { return VkzServiceUpdates::Encode(bytes); }

inline void Run(const std::string& command) {
    ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command;
}

// One signing key of the openssl command line, in a folder of its own.
class OpensslKey {
public:
    explicit OpensslKey(fs::path folder) : folder_(std::move(folder)) {
        fs::create_directories(folder_);
        Run("openssl ecparam -name prime256v1 -genkey -noout -out '" + (folder_ / "key.pem").string() + "'");
        Run("openssl ec -in '" + (folder_ / "key.pem").string() + "' -pubout -outform DER -out '" +
            (folder_ / "pub.der").string() + "'");
        const auto der = VkzTest::ReadFile(folder_ / "pub.der");
        // SubjectPublicKeyInfo ends in the uncompressed point 04 || X || Y.
        x_ = der.substr(der.size() - 64, 32);
        y_ = der.substr(der.size() - 32);
    }

    std::string X() const { return B64(x_); }
    std::string Y() const { return B64(y_); }

    // The compact token over header and claims, its signature turned from DER into R || S.
    std::string Token(std::string_view header, std::string_view claims) const {
        const std::string input = B64(header) + "." + B64(claims);
        VkzTest::WriteFile(folder_ / "input", input);
        Run("openssl dgst -sha256 -sign '" + (folder_ / "key.pem").string() + "' -out '" +
            (folder_ / "sig.der").string() + "' '" + (folder_ / "input").string() + "'");
        const auto der = VkzTest::ReadFile(folder_ / "sig.der");
        const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
        std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(
            d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size())), ECDSA_SIG_free);
        std::string raw(64, '\0');
        BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), reinterpret_cast<unsigned char*>(raw.data()), 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
        return input + "." + B64(raw);
    }

private:
    fs::path folder_;
    std::string x_;
    std::string y_;
};

constexpr std::string_view kHeader = R"({"alg":"ES256","kid":"vector-key","typ":"vkz-update+jwt"})";

inline std::string Claims(std::string_view nonce, std::int64_t now) {
    return R"({"v":1,"iss":"vkz-services","aud":"vkz-updates","productId":"vkz-update-manager",)"
           R"("channel":"stable","platform":"windows","arch":"x64","currentVersion":"0.5.0","nonce":")" +
           std::string(nonce) + R"(","sequence":3,"iat":)" + std::to_string(now) + R"(,"exp":)" +
           std::to_string(now + 300) + R"(,"release":null})";
}

// The last signature byte changed: a token that is refused for its signature alone.
inline std::string TamperedSignature(std::string token) {
    const auto dot = token.rfind('.');
    auto raw = VkzServiceUpdates::Decode(std::string_view(token).substr(dot + 1));
    raw.back() = static_cast<char>(raw.back() ^ 0x01);
    return token.substr(0, dot + 1) + B64(raw);
}

enum class Tamper { Signature, ClaimsOnly, Nothing };

struct Vector {
    std::string Json;
};

// One vector of a fresh key, its tampered token as `tamper` says; keys are made below `folder`.
inline Vector MakeVector(const fs::path& folder, const std::string& name, Tamper tamper) {
    const OpensslKey key(folder / "keys" / name);
    const std::int64_t now = std::time(nullptr);
    const std::string nonce = B64(std::string(32, static_cast<char>(name.size())));
    const std::string token = key.Token(kHeader, Claims(nonce, now));
    std::string tampered = token;
    switch (tamper) {
    case Tamper::Signature: tampered = TamperedSignature(token); break;
    case Tamper::ClaimsOnly: tampered = key.Token(kHeader, Claims(B64(std::string(32, 'x')), now)); break;
    case Tamper::Nothing: break;
    }
    return {R"({"publicJwk":{"kid":"vector-key","x":")" + key.X() + R"(","y":")" + key.Y() +
            R"("},"expected":{"currentVersion":"0.5.0","nonce":")" + nonce + R"(","now":)" + std::to_string(now) +
            R"(,"minimumSequence":2},"token":")" + token + R"(","tamperedToken":")" + tampered + R"("})"};
}

// The vectors file's text of these vectors.
inline std::string VectorsText(const std::vector<Vector>& vectors) {
    std::string json = R"({"vectors":[)";
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        json += (i ? "," : "") + vectors[i].Json;
    }
    return json + "]}";
}

} // namespace VkzTestModes

// The planning and service self-check over a vectors file made outside the program: keys and
// ES256 signatures come from the openssl command line, the claims are written here by hand, so
// the verifier meets tokens it did not make itself.

#include "VKZ/UpdateManager/TestModes/PlanningSmoke.h"

#include "Lumapak/Core/Errors.h"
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

namespace {

namespace fs = std::filesystem;
using VKZ::UpdateManager::TestModes::PlanningSmoke;
using VKZ::UpdateManager::Trust::VkzServiceUpdates;

std::string B64(std::string_view bytes) { return VkzServiceUpdates::Encode(bytes); }

void Run(const std::string& command) { ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command; }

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

std::string Claims(std::string_view nonce, std::int64_t now) {
    return R"({"v":1,"iss":"vkz-services","aud":"vkz-updates","productId":"vkz-update-manager",)"
           R"("channel":"stable","platform":"windows","arch":"x64","currentVersion":"0.5.0","nonce":")" +
           std::string(nonce) + R"(","sequence":3,"iat":)" + std::to_string(now) + R"(,"exp":)" +
           std::to_string(now + 300) + R"(,"release":null})";
}

// The last signature byte changed: a token that is refused for its signature alone.
std::string TamperedSignature(std::string token) {
    const auto dot = token.rfind('.');
    auto raw = VkzServiceUpdates::Decode(std::string_view(token).substr(dot + 1));
    raw.back() = static_cast<char>(raw.back() ^ 0x01);
    return token.substr(0, dot + 1) + B64(raw);
}

enum class Tamper { Signature, ClaimsOnly, Nothing };

struct Vector {
    std::string Json;
};

class PlanningSmokeTest : public ::testing::Test {
protected:
    Vector MakeVector(const std::string& name, Tamper tamper) {
        const OpensslKey key(root_.Path() / "keys" / name);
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

    void WriteVectors(const std::vector<Vector>& vectors) {
        std::string json = R"({"vectors":[)";
        for (std::size_t i = 0; i < vectors.size(); ++i) {
            json += (i ? "," : "") + vectors[i].Json;
        }
        WriteRaw(json + "]}");
    }

    void WriteRaw(const std::string& text) {
        fs::create_directories(smoke_.VectorsFile().parent_path());
        VkzTest::WriteFile(smoke_.VectorsFile(), text);
    }

    VkzTest::TempDir root_;
    PlanningSmoke smoke_{root_.Path() / "VKZ-Test"};
};

TEST_F(PlanningSmokeTest, PassesWithTwoVectorsWhoseTamperedTokensAreRefusedForTheirSignature) {
    WriteVectors({MakeVector("a", Tamper::Signature), MakeVector("bb", Tamper::Signature)});
    EXPECT_TRUE(smoke_.VerifyBackendVectors());
    // The whole check: profile, retry, a token of its own and the vectors.
    EXPECT_TRUE(smoke_.Run());
}

TEST_F(PlanningSmokeTest, AnyOtherNumberOfVectorsOrATamperedTokenThatVerifiesFails) {
    struct Case {
        const char* Name;
        std::vector<Tamper> Vectors;
    };
    for (const auto& c : std::vector<Case>{
             {"one vector", {Tamper::Signature}},
             {"three vectors", {Tamper::Signature, Tamper::Signature, Tamper::Signature}},
             {"a tampered token that is the token", {Tamper::Signature, Tamper::Nothing}},
         }) {
        std::vector<Vector> vectors;
        for (std::size_t i = 0; i < c.Vectors.size(); ++i) {
            vectors.push_back(MakeVector(std::string(i + 1, 'k'), c.Vectors[i]));
        }
        WriteVectors(vectors);
        EXPECT_FALSE(smoke_.VerifyBackendVectors()) << c.Name;
    }
}

TEST_F(PlanningSmokeTest, ARefusalOfAnotherKindOrABrokenFileIsAnErrorNotAResult) {
    // Refused for its claims (a nonce of another request), not its signature.
    WriteVectors({MakeVector("a", Tamper::Signature), MakeVector("bb", Tamper::ClaimsOnly)});
    EXPECT_THROW(smoke_.VerifyBackendVectors(), Lumapak::Core::InvalidDataError);

    WriteRaw(R"({"other":[]})");
    EXPECT_THROW(smoke_.VerifyBackendVectors(), Lumapak::Core::KeyNotFoundError);
    WriteRaw(R"({"vectors":[{"publicJwk":{"kid":"k","x":1,"y":"y"},"expected":{}}]})");
    EXPECT_ANY_THROW(smoke_.VerifyBackendVectors());
    WriteRaw("not json");
    EXPECT_ANY_THROW(smoke_.VerifyBackendVectors());

    fs::remove(smoke_.VectorsFile());
    EXPECT_THROW(smoke_.VerifyBackendVectors(), Lumapak::Core::Error);
    EXPECT_THROW(smoke_.Run(), Lumapak::Core::Error); // the rest passed; the missing file is raised
}

} // namespace

/*
 * Runs signed update metadata through the whole verification and pins down which check refuses it.
 * The fixture signs claims, verifies them against a configuration holding the same signer's key,
 * and reduces the result to a short text with the exception kind and message. Since claims are
 * changed before they are signed, a refusal comes from the rule under test and not from a broken
 * signature. The later tests cover the order of the checks and the rules for the offered package,
 * with MSI packages resolved directly without signing.
 */
#include "ServiceUpdateTestSupport.h"

#include "Lumapak/Core/Errors.h"

#include <gtest/gtest.h>

#include <functional>

using namespace VkzTest::Trust;
using Lumapak::Core::CryptographicError;
using Lumapak::Core::InvalidDataError;

namespace {

// Compared as whole texts, so a change to the wording in the client must be made here too. The
// claim rules share one message, which is why the tests tell them apart only by the input.
constexpr const char* kMismatch = "VKZ-Updateantwort ist abgelaufen, wiederholt oder passt nicht zu dieser Anfrage.";
constexpr const char* kNotReleased = "Nicht freigegebenes VKZ-Updatepaket.";
constexpr const char* kKeyRefused = "Unbekannter oder zweckfremder VKZ-Updateschlüssel.";
constexpr const char* kBadSignature = "Ungültige VKZ-Updatesignatur.";

// "Kind: message" of the failure, or "" when the metadata was accepted.
std::string Outcome(const std::function<void()>& verify) {
    try {
        verify();
    } catch (const CryptographicError& error) {
        return std::string("crypto: ") + error.what();
    } catch (const InvalidDataError& error) {
        // The prefix separates the two kinds even if their messages were equal. An exception of
        // another type is not caught and fails the test.
        return std::string("data: ") + error.what();
    }
    return "";
}

class SignedMetadataTest : public ::testing::Test {
protected:
    // Drops the returned claims and reports only the outcome. The installed version is fixed at
    // 1.0.0, matching CurrentVersion in MakeClaims.
    std::string Verify(const std::string& metadata, std::int64_t minimumSequence = 0, std::int64_t now = kNow) const {
        return Outcome([&] {
            VkzServiceUpdates::VerifySignedMetadata(metadata, configuration_, "1.0.0", kNonce, now, minimumSequence);
        });
    }
    // Starts from claims with sequence 5 and a minimum of 5, so a row that sets 4 falls just below
    // the limit. The claims are signed after the change, which keeps the signature valid.
    std::string VerifyClaims(const std::function<void(ServiceUpdateClaims&)>& change,
                             std::int64_t minimumSequence = 5) {
        auto claims = MakeClaims(kNonce, kNow, 5);
        change(claims);
        return Verify(Sign(signer_, claims), minimumSequence);
    }

    VkzTest::ServiceUpdateSigner signer_;
    // Must stay declared after signer_: members are initialised in declaration order, and this
    // initialiser reads the signer's public coordinates.
    ServiceUpdateConfiguration configuration_ = MakeConfiguration(signer_);
};

} // namespace

TEST_F(SignedMetadataTest, EveryClaimRuleRefusesWithTheMismatchMessage) {
    struct Case {
        const char* name;
        std::function<void(ServiceUpdateClaims&)> change;
        bool accepted;
    };
    // Also 32 bytes long and validly encoded, so it differs from kNonce only in its value.
    const std::string otherNonce = VkzServiceUpdates::Encode(std::string(32, '\x01'));
    // Each row keeps the rest of the claims valid where it can, so the named rule decides. The
    // escaped version shows that CurrentVersion is compared as written: "1%2E0%2E0" is not decoded
    // to 1.0.0.
    const Case cases[] = {
        {"as signed", [](auto&) {}, true},
        {"format 2", [](auto& c) { c.V = 2; }, false},
        {"other issuer", [](auto& c) { c.Iss = "vkz-other"; }, false},
        {"other audience", [](auto& c) { c.Aud = "vkz-other"; }, false},
        {"other product", [](auto& c) { c.ProductId = "vkz-other"; }, false},
        {"null product", [](auto& c) { c.ProductId = std::nullopt; }, false},
        {"beta channel", [](auto& c) { c.Channel = "beta"; }, false},
        {"other platform", [](auto& c) { c.Platform = "linux"; }, false},
        {"other processor", [](auto& c) { c.Arch = "arm64"; }, false},
        {"other version", [](auto& c) { c.CurrentVersion = "1.0.1"; }, false},
        {"escaped version", [](auto& c) { c.CurrentVersion = "1%2E0%2E0"; }, false},
        {"other nonce", [&](auto& c) { c.Nonce = otherNonce; }, false},
        {"equal sequence", [](auto& c) { c.Sequence = 5; }, true},
        {"lower sequence", [](auto& c) { c.Sequence = 4; }, false},
        {"issued now", [](auto& c) { c.Iat = kNow; }, true},
        {"issued in the future",
         [](auto& c) {
             // The claims are unexpired and their window is 1 second, which leaves the issue time,
             // one second ahead of now, as the reason for refusal.
             c.Iat = kNow + 1;
             c.Exp = kNow + 2;
         },
         false},
        {"expiring now",
         [](auto& c) {
             // The window of 10 seconds is short enough; what fails is Exp equal to now, so the
             // expiry must lie strictly after the current time.
             c.Iat = kNow - 10;
             c.Exp = kNow;
         },
         false},
        {"window of 600",
         [](auto& c) {
             // 100 seconds before now plus 500 after gives 600, the longest window that is
             // accepted.
             c.Iat = kNow - 100;
             c.Exp = kNow + 500;
         },
         true},
        {"window of 601",
         [](auto& c) {
             // 100 + 501 = 601, one second too long, although the claims are neither expired nor
             // issued in the future.
             c.Iat = kNow - 100;
             c.Exp = kNow + 501;
         },
         false},
        {"expiry before issue", [](auto& c) { c.Exp = c.Iat; }, false},
        {"negative issue",
         [](auto& c) {
             c.Iat = -1;
             c.Exp = 100;
         },
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VerifyClaims(c.change), c.accepted ? "" : std::string("data: ") + kMismatch) << c.name;
    }
    // A negative sequence is refused even where the minimum allows it.
    EXPECT_EQ(VerifyClaims([](auto& c) { c.Sequence = -1; }, -5), std::string("data: ") + kMismatch);
}

TEST_F(SignedMetadataTest, TheVerifiedClaimsComeBackWhole) {
    // Sequence 9 meets the minimum of 9 passed below, the equal case that must still be accepted.
    auto claims = MakeClaims(kNonce, kNow, 9);
    claims.Release = MakeRelease();
    const auto verified =
        VkzServiceUpdates::VerifySignedMetadata(Sign(signer_, claims), configuration_, "1.0.0", kNonce, kNow, 9);
    EXPECT_EQ(verified, claims);
}

TEST_F(SignedMetadataTest, FormHeaderKeyAndSignatureAreCheckedInOrder) {
    const std::string good = Sign(signer_, MakeClaims());
    // Joins the parts without signing them, which lets a row pair an existing signature with a
    // payload it was not made for.
    const auto parts = [&](const std::string& header, const std::string& payload, const std::string& signature) {
        return VkzTest::ServiceUpdateSigner::Base64Url(header) + "." +
               VkzTest::ServiceUpdateSigner::Base64Url(payload) + "." + signature;
    };
    const std::string payload = ServiceUpdateJsonContext::Write(MakeClaims());
    // Gives each odd header a valid signature of its own, so the refusal can only come from the
    // header rules.
    const auto signedWith = [&](const std::string& header) { return signer_.Compact(header, payload); };
    const std::string signature = good.substr(good.rfind('.') + 1);
    // The signature rows cut or extend these 64 raw bytes and encode them again. Editing the
    // encoded text instead could trip the base64url check before the signature length is looked
    // at.
    const std::string rawSignature = VkzServiceUpdates::Decode(signature);
    const VkzTest::ServiceUpdateSigner stranger;

    struct Case {
        const char* name;
        std::string metadata;
        std::string outcome;
    };
    // The expected messages fix the order. 65537 characters is one over 65536 and holds no dot,
    // yet the size is reported, not the form. Two header members give the header message and not a
    // missing-member error, so the count is checked before the strict read. With three members the
    // unknown cty reaches that read. The repeated alg shows that three written members are not
    // enough: the names must also differ.
    const Case cases[] = {
        {"good", good, ""},
        {"too long", std::string(65537, 'A'), "data: Zu große VKZ-Updatesignatur."},
        {"two parts", good.substr(0, good.rfind('.')), "crypto: Ungültiges VKZ-JWS."},
        {"four parts", good + ".AA", "crypto: Ungültiges VKZ-JWS."},
        {"padded part", good + "==", "crypto: Ungültige Base64url-Daten."},
        {"fourth header member", signedWith(R"({"alg":"ES256","kid":"vkz-update-test","typ":"vkz-update+jwt","x":1})"),
         "crypto: Unerlaubte VKZ-Signaturheader."},
        {"two header members", signedWith(R"({"alg":"ES256","kid":"vkz-update-test"})"),
         "crypto: Unerlaubte VKZ-Signaturheader."},
        // A value tree keeps one member per name: members are counted as written.
        {"typ twice", signedWith(R"({"alg":"ES256","kid":"vkz-update-test","typ":"JWT","typ":"vkz-update+jwt"})"),
         "crypto: Unerlaubte VKZ-Signaturheader."},
        {"three members, alg twice", signedWith(R"({"alg":"none","alg":"ES256","kid":"vkz-update-test"})"),
         "crypto: Unerlaubte VKZ-Signaturheader."},
        {"unknown header member", signedWith(R"({"alg":"ES256","kid":"vkz-update-test","cty":"x"})"),
         "data: The JSON member $.cty is not part of the format."},
        {"null header", signedWith("null"), "crypto: Fehlender VKZ-Signaturheader."},
        {"header array", signedWith("[1,2,3]"), "data: The JSON value at $ could not be read as an object."},
        {"other algorithm", signedWith(R"({"alg":"ES384","kid":"vkz-update-test","typ":"vkz-update+jwt"})"),
         std::string("crypto: ") + kKeyRefused},
        {"other type", signedWith(R"({"alg":"ES256","kid":"vkz-update-test","typ":"JWT"})"),
         std::string("crypto: ") + kKeyRefused},
        {"unknown key", signedWith(Header("vkz-update-other")), std::string("crypto: ") + kKeyRefused},
        {"key id in another case", signedWith(Header("VKZ-update-test")), std::string("crypto: ") + kKeyRefused},
        {"signature of 63 bytes",
         good.substr(0, good.rfind('.') + 1) + VkzServiceUpdates::Encode(rawSignature.substr(0, 63)),
         std::string("crypto: ") + kBadSignature},
        {"signature of 65 bytes", good.substr(0, good.rfind('.') + 1) + VkzServiceUpdates::Encode(rawSignature + "A"),
         std::string("crypto: ") + kBadSignature},
        {"changed payload", parts(Header(), payload + " ", signature), std::string("crypto: ") + kBadSignature},
        {"another key's signature", stranger.Compact(Header(), payload), std::string("crypto: ") + kBadSignature},
        {"null claims", signer_.Compact(Header(), "null"), "data: Fehlende VKZ-Updateclaims."},
        {"claims without release",
         signer_.Compact(Header(), payload.substr(0, payload.find(",\r\n  \"release\"")) + "\r\n}"),
         "data: The JSON member $.release is missing."},
    };
    // The changed payload only gains a trailing space, which leaves the JSON meaning alone, but
    // the signature covers the bytes. The row without release cuts the text at the writer's CRLF
    // and two-space indentation and relies on release being the last member; another layout in the
    // writer would break that row.
    for (const auto& c : cases) {
        EXPECT_EQ(Verify(c.metadata), c.outcome) << c.name;
    }
}

TEST_F(SignedMetadataTest, OfferedReleasesMustBeDownloadableAndNewer) {
    struct Case {
        const char* name;
        std::function<void(ServiceRelease&)> change;
        std::string outcome;
    };
    const std::string mismatch = std::string("data: ") + kNotReleased;
    // Addresses are compared after normalising, so a written port 443 still matches the allowed
    // origin, while 8443 or another host does not. The extension may be in capitals. The size
    // limit is 2^30 = 1073741824 bytes inclusive. Version and address errors keep their own
    // messages; the other refusals share one. The MSI kind is refused because this configuration
    // does not request MSI metadata.
    const Case cases[] = {
        {"as made", [](auto&) {}, ""},
        {"capital extension", [](auto& r) { r.Url = "https://updates.vkz.test/d/SETUP.EXE"; }, ""},
        {"default port written", [](auto& r) { r.Url = "https://updates.vkz.test:443/d/setup.exe"; }, ""},
        {"same version", [](auto& r) { r.Version = "1.0.0"; },
         "data: Das VKZ-Update muss neuer als die vorhandene Version sein."},
        {"older version", [](auto& r) { r.Version = "0.9.9"; },
         "data: Das VKZ-Update muss neuer als die vorhandene Version sein."},
        {"bad version", [](auto& r) { r.Version = "1.1"; }, "data: Ungültige VKZ-Version."},
        {"plain http", [](auto& r) { r.Url = "http://updates.vkz.test/d/setup.exe"; },
         "data: VKZ-Updates erfordern eine freigegebene HTTPS-Adresse."},
        {"foreign origin", [](auto& r) { r.Url = "https://mirror.vkz.test/d/setup.exe"; }, mismatch},
        {"other port", [](auto& r) { r.Url = "https://updates.vkz.test:8443/d/setup.exe"; }, mismatch},
        {"not an executable", [](auto& r) { r.Url = "https://updates.vkz.test/d/setup.zip"; }, mismatch},
        {"msi kind", [](auto& r) { r.ArtifactKind = "authenticode-msi"; }, mismatch},
        {"blank id", [](auto& r) { r.ReleaseId = " "; }, mismatch},
        {"no bytes", [](auto& r) { r.Size = 0; }, mismatch},
        {"one GiB", [](auto& r) { r.Size = 1073741824; }, ""},
        {"one byte over a GiB", [](auto& r) { r.Size = 1073741825; }, mismatch},
        {"short digest", [](auto& r) { r.Sha256 = std::string(63, 'a'); }, mismatch},
    };
    for (const auto& c : cases) {
        // Fresh claims for each row, so changes don't add up. Release must be filled before the
        // change is applied, as the row receives a reference into the optional.
        auto claims = MakeClaims();
        claims.Release = MakeRelease();
        c.change(*claims.Release);
        EXPECT_EQ(Verify(Sign(signer_, claims)), c.outcome) << c.name;
    }
}

TEST_F(SignedMetadataTest, MsiReleasesNeedTheContentAddressedPackagePath) {
    // The last argument turns on MSI metadata, which changes both the accepted artifact kind and
    // the rules for the path.
    auto configuration = MakeConfiguration(signer_, "https://updates.vkz.test", true);
    // 64 hexadecimal digits with letters among them, so that the capital-digest row below has a
    // letter to change.
    const std::string digest = std::string(32, 'a') + std::string(32, '0');
    const auto release = [&](std::string url, std::string sha, std::string version = "1.1.0") {
        return ServiceRelease{"r-2", version, url, 4096, sha, "", "authenticode-msi"};
    };
    // The file name is the digest itself, which ties the address to the expected content.
    const std::string path = "https://updates.vkz.test/packages/" + digest + ".msi";
    EXPECT_NO_THROW(VkzServiceUpdates::ResolvePackageUrl(release(path, digest), configuration));
    // The largest version accepted here, with 255, 255 and 65535 as the limits of the three parts.
    EXPECT_NO_THROW(VkzServiceUpdates::ResolvePackageUrl(release(path, digest, "255.255.65535"), configuration));
    struct Case {
        const char* name;
        ServiceRelease release;
    };
    std::string upper = digest;
    // One capital letter is enough. The row uses this text in both the path and the digest, so the
    // two still agree and the capital is the only difference, although IsSha256 itself accepts
    // capitals.
    upper[0] = 'A';
    // The version rows go one past a limit: 256 for the middle part and 65536 for the last. The
    // final row keeps a valid MSI path but names the executable kind, which an MSI configuration
    // refuses.
    const Case refused[] = {
        {"query", release(path + "?x=1", digest)},
        {"capital digest", release("https://updates.vkz.test/packages/" + upper + ".msi", upper)},
        {"other file", release("https://updates.vkz.test/packages/setup.msi", digest)},
        {"minor over 255", release(path, digest, "1.256.0")},
        {"build over 65535", release(path, digest, "1.0.65536")},
        {"executable kind", ServiceRelease{"r-2", "1.1.0", path, 4096, digest, "", "authenticode"}},
    };
    for (const auto& c : refused) {
        EXPECT_THROW(VkzServiceUpdates::ResolvePackageUrl(c.release, configuration), InvalidDataError) << c.name;
    }
}

/*
 * Checks the small building blocks that verification of update metadata rests on: base64url,
 * version numbers, digest texts, HTTPS addresses and P-256 keys. Each test pairs accepted values
 * with near misses that break one rule, and compares the German message where callers depend on
 * it. The encoder and decoder are tested as inverses, and the key test reuses the encoder to make
 * coordinates of a chosen length.
 */
#include "ServiceUpdateTestSupport.h"

#include "Lumapak/Core/Errors.h"

#include <gtest/gtest.h>

using namespace VkzTest::Trust;
using Lumapak::Core::CryptographicError;
using Lumapak::Core::InvalidDataError;

namespace {

// Catches every standard exception and keeps only its text, so a check through this helper says
// nothing about the exception's type. Where the type matters, EXPECT_THROW stands beside it.
std::string MessageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

} // namespace

TEST(ServiceUpdateUtilitiesTest, Base64UrlDecodesOnlyCanonicalUnpaddedText) {
    struct Case {
        std::string text;
        std::string bytes; // when accepted
        std::string failure; // when refused
    };
    // Unused low bits must be zero. "AA" has 12 bits, 8 for the byte and 4 zero bits left over; in
    // "AB" the leftover is 0001, so it is refused. "AAE" ends in 000100 and leaves 00, "AAF" ends
    // in 000101 and leaves 01. Lengths 1 and 5 leave a single 6-bit character, too little for a
    // byte. Strings holding a zero byte are built with an explicit length, since a plain literal
    // would end there.
    const Case cases[] = {
        {"AA", std::string(1, '\0'), ""},
        {"AAE", std::string("\0\x01", 2), ""},
        {"-_-_", "\xfb\xff\xbf", ""},
        {"AB", "", "Nichtkanonische Base64url-Daten."},
        {"AAF", "", "Nichtkanonische Base64url-Daten."},
        {"AA==", "", "Ungültige Base64url-Daten."},
        {"A+B/", "", "Ungültige Base64url-Daten."},
        {"AA AA", "", "Ungültige Base64url-Daten."},
        {"", "", "Ungültige Base64url-Daten."},
        {"A", "", "Die Base64-Daten haben eine ungültige Länge."},
        {"AAAAA", "", "Die Base64-Daten haben eine ungültige Länge."},
    };
    for (const auto& c : cases) {
        if (c.failure.empty()) {
            EXPECT_EQ(VkzServiceUpdates::Decode(c.text), c.bytes) << c.text;
            // Encoding the bytes must give back the same text, so each accepted byte string has
            // this one spelling.
            EXPECT_EQ(VkzServiceUpdates::Encode(c.bytes), c.text) << c.text;
        } else {
            try {
                VkzServiceUpdates::Decode(c.text);
                // Records the failure without throwing, so the catch below doesn't see it and the
                // loop goes on.
                ADD_FAILURE() << c.text << " was accepted";
            } catch (const CryptographicError& error) {
                EXPECT_EQ(std::string(error.what()), c.failure) << c.text;
            }
        }
    }
}

TEST(ServiceUpdateUtilitiesTest, VersionsHaveThreeDecimalPartsWithoutLeadingZeros) {
    EXPECT_EQ(VkzServiceUpdates::VersionNumber("0.5.3"), (ServiceVersion{0, 5, 3}));
    EXPECT_EQ(VkzServiceUpdates::VersionNumber("10.0.0"), (ServiceVersion{10, 0, 0}));
    EXPECT_EQ(VkzServiceUpdates::VersionNumber("999999999.0.1"), (ServiceVersion{999999999, 0, 1}));
    // Parts compare as numbers: 9 is less than 10, whereas a text comparison would put "1.10.0"
    // before "1.9.0".
    EXPECT_LT(VkzServiceUpdates::VersionNumber("1.9.0"), VkzServiceUpdates::VersionNumber("1.10.0"));
    // A part may have nine digits, as 999999999 above shows, but 1234567890 has ten and is refused
    // even though it would fit a 32-bit integer.
    for (const char* text :
         {"1.2", "1.2.3.4", "01.2.3", "1.2.3-beta", "1.2.1234567890", "1..3", "+1.2.3", " 1.2.3", ""}) {
        EXPECT_EQ(MessageOf([&] { VkzServiceUpdates::VersionNumber(std::string(text)); }), "Ungültige VKZ-Version.")
            << text;
    }
    EXPECT_THROW(VkzServiceUpdates::VersionNumber(std::nullopt), InvalidDataError);
}

TEST(ServiceUpdateUtilitiesTest, Sha256TextsAreSixtyFourHexadecimalDigits) {
    EXPECT_TRUE(VkzServiceUpdates::IsSha256(std::string(32, 'a') + std::string(32, 'F')));
    EXPECT_TRUE(VkzServiceUpdates::IsSha256(std::string(64, '0')));
    EXPECT_FALSE(VkzServiceUpdates::IsSha256(std::string(63, 'a')));
    EXPECT_FALSE(VkzServiceUpdates::IsSha256(std::string(65, 'a')));
    // Has the right length of 64, so only the letter "g" can cause the refusal.
    EXPECT_FALSE(VkzServiceUpdates::IsSha256(std::string(63, 'a') + "g"));
    EXPECT_FALSE(VkzServiceUpdates::IsSha256(std::nullopt));
}

TEST(ServiceUpdateUtilitiesTest, HttpsAcceptsOnlyAbsoluteHttpsAddressesWithoutUserOrFragment) {
    // Scheme and host come back in lower case, the default port 443 is dropped, and the query is
    // reported apart from the path. Origins can therefore be compared as plain text.
    const auto address = VkzServiceUpdates::Https("HTTPS://Updates.VKZ.test:443/v1/x?y=1");
    EXPECT_EQ(address.Host, "updates.vkz.test");
    EXPECT_EQ(address.Path, "/v1/x");
    EXPECT_TRUE(address.HasQuery);
    EXPECT_EQ(address.SchemeAndAuthority(), "https://updates.vkz.test");
    // A port other than 443 stays part of the origin, and a path is not required.
    EXPECT_EQ(VkzServiceUpdates::Https("https://127.0.0.1:8443").SchemeAndAuthority(), "https://127.0.0.1:8443");
    for (const char* text :
         {"http://updates.vkz.test/", "https://user@updates.vkz.test/", "https://updates.vkz.test/#top",
          "https:///path", "/relative", "ftp://updates.vkz.test/", "https://up dates/", ""}) {
        EXPECT_EQ(MessageOf([&] { VkzServiceUpdates::Https(std::string(text)); }),
                  "VKZ-Updates erfordern eine freigegebene HTTPS-Adresse.")
            << text;
    }
    EXPECT_THROW(VkzServiceUpdates::Https(std::nullopt), InvalidDataError);
}

TEST(ServiceUpdateUtilitiesTest, PublicKeysImportOnlyPointsOfTheCurve) {
    const VkzTest::ServiceUpdateSigner signer;
    const auto key = VkzServiceUpdates::PublicKey({kKid, signer.X(), signer.Y()});
    const std::string data = "signed bytes";
    EXPECT_TRUE(key.VerifyRawSignature(data, signer.SignRaw(data)));
    EXPECT_FALSE(key.VerifyRawSignature("other bytes", signer.SignRaw(data)));
    // A raw signature of 63 bytes makes the check return false; it does not throw.
    EXPECT_FALSE(key.VerifyRawSignature(data, signer.SignRaw(data).substr(0, 63)));

    // 31 bytes is one short of a P-256 coordinate, which gives the client's own message.
    const std::string shortCoordinate = VkzServiceUpdates::Encode(std::string(31, '\x01'));
    EXPECT_EQ(MessageOf([&] {
                  VkzServiceUpdates::PublicKey({kKid, shortCoordinate, signer.Y()});
              }),
              "Ungültiger öffentlicher P-256-Schlüssel.");
    // Right lengths, but (1, 1) is no point of P-256: the library's refusal passes through.
    const std::string one = VkzServiceUpdates::Encode(std::string(31, '\0') + "\x01");
    EXPECT_THROW(VkzServiceUpdates::PublicKey({kKid, one, one}), CryptographicError);
    EXPECT_NE(MessageOf([&] { VkzServiceUpdates::PublicKey({kKid, one, one}); }), "");
}

/*
 * Checks how a numeric verification status, with an optional signer and certificate hash, becomes
 * a validity flag, a kind and a phrase for the user. Status 0 is the valid one; known failure
 * codes have their own kind, and the others tested share a fallback. The text form, equality and
 * hash are checked on the same values, as they have to agree on what makes two results equal.
 */
#include "Lumapak/Core/Security/SignatureCheck.h"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace Lumapak::Core::Security;

namespace {

// The status is held as a signed number, while the codes are easier to read as unsigned hex. The
// cast keeps the bits: 0x800B0100 is 2148204800, and less 2^32 that is -2146762496, the number the
// text form prints.
std::int32_t Code(std::uint32_t value) { return static_cast<std::int32_t>(value); }

TEST(SignatureCheck, StatusesMapToKindsAndPhrases) {
    struct Case {
        std::uint32_t status;
        SignatureKind kind;
        std::string phrase;
    };
    // The last four rows have no kind of their own and fall back to Unverifiable. Their phrase
    // carries the code as eight upper-case hex digits with leading zeros, so 1 appears as
    // 0x00000001.
    const Case cases[] = {
        {0x800B0100, SignatureKind::NotSigned, "not signed"},
        {0x800B0003, SignatureKind::UnsignedFileType, "of a file type that carries no Authenticode signature"},
        {0x80096010, SignatureKind::Tampered, "its signature does not match its contents"},
        {0x800B0109, SignatureKind::UntrustedRoot, "signed with a certificate this computer does not trust"},
        {0x800B0101, SignatureKind::Expired, "signed with an expired certificate"},
        {0x800B010C, SignatureKind::Revoked, "signed with a revoked certificate"},
        {0x800B0111, SignatureKind::DistrustedPublisher, "signed by a publisher this computer distrusts"},
        {0x800B010A, SignatureKind::Unverifiable, "its signature could not be verified (0x800B010A)"},
        {0x00000001, SignatureKind::Unverifiable, "its signature could not be verified (0x00000001)"},
        {0x80070002, SignatureKind::Unverifiable, "its signature could not be verified (0x80070002)"},
        {0xFFFFFFFF, SignatureKind::Unverifiable, "its signature could not be verified (0xFFFFFFFF)"},
    };
    for (const Case& c : cases) {
        const SignatureCheck check(Code(c.status));
        EXPECT_FALSE(check.IsValid()) << c.phrase;
        EXPECT_EQ(check.Kind(), c.kind) << c.phrase;
        EXPECT_EQ(check.Describe(), c.phrase);
    }
}

TEST(SignatureCheck, TrustedResultNamesItsSignerOrAnUnknownPublisher) {
    const SignatureCheck named(0, "Example Ltd", std::string(64, 'A'));
    EXPECT_TRUE(named.IsValid());
    EXPECT_EQ(named.Kind(), SignatureKind::Valid);
    EXPECT_EQ(named.Describe(), "signed by Example Ltd");

    // The file is trusted even when its certificate could not be read.
    const SignatureCheck unnamed(0);
    EXPECT_TRUE(unnamed.IsValid());
    EXPECT_EQ(unnamed.Describe(), "signed by an unknown publisher");
}

TEST(SignatureCheck, TextFormListsMembersInRecordOrder) {
    const std::string hash(64, 'F');
    EXPECT_EQ(SignatureCheck(0, "Example Ltd", hash).ToString(),
              "SignatureCheck { Status = 0, Signer = Example Ltd, SignerCertificateSha256 = " + hash +
                  ", IsValid = True, Kind = Valid }");
    // A missing signer or hash prints as nothing after its equals sign, and the status appears as
    // a signed decimal.
    EXPECT_EQ(SignatureCheck(Code(0x800B0100)).ToString(),
              "SignatureCheck { Status = -2146762496, Signer = , SignerCertificateSha256 = , "
              "IsValid = False, Kind = NotSigned }");
}

TEST(SignatureCheck, EqualityAndHashCoverStatusSignerAndHash) {
    const SignatureCheck a(0, "A", "01");
    // Each entry differs from a in exactly one field, so equality that skipped a field would fail
    // on one of them. A missing value must also differ from a present one.
    const std::vector<SignatureCheck> different = {SignatureCheck(1, "A", "01"), SignatureCheck(0, "B", "01"),
                                                   SignatureCheck(0, "A", "02"), SignatureCheck(0, std::nullopt, "01"),
                                                   SignatureCheck(0, "A", std::nullopt)};
    EXPECT_EQ(a, SignatureCheck(0, "A", "01"));
    EXPECT_EQ(std::hash<SignatureCheck>{}(a), std::hash<SignatureCheck>{}(SignatureCheck(0, "A", "01")));
    for (const SignatureCheck& other : different) {
        EXPECT_NE(a, other) << other.ToString();
    }
    std::unordered_set<SignatureCheck> set(different.begin(), different.end());
    set.insert(a);
    set.insert(SignatureCheck(0, "A", "01"));
    // The five different entries and a make six. The second copy of a is dropped, which works only
    // if equal values also have equal hashes.
    EXPECT_EQ(set.size(), different.size() + 1);
}

} // namespace

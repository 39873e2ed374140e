#include "Lumapak/Core/Logging/SecretRedaction.h"
#include "Lumapak/Core/Logging/CommandArgument.h"
#include "Lumapak/Core/Logging/Logger.h"

#include <gtest/gtest.h>

using namespace Lumapak::Core::Logging;

namespace {

// The registry is process-wide and only grows: every test uses secrets of its own.

TEST(SecretRedaction, LongerSecretGoesFirstSoItsWholeOccurrenceIsOneMask) {
    SecretRedaction::Register("hunter");
    SecretRedaction::Register("hunter2-extra");
    EXPECT_EQ(SecretRedaction::Redact("pw=HUNTER2-Extra and hunter and Hunter2"),
              "pw=<vertraulich> and <vertraulich> and <vertraulich>2");
}

TEST(SecretRedaction, SpaceAndAtSignAreMaskedInEveryEncodedFormAndCase) {
    SecretRedaction::Register("p@ss w0rd");
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"plain p@ss w0rd.", "plain <vertraulich>."},           {"upper P@SS W0RD", "upper <vertraulich>"},
        {"uri ?pw=p%40ss%20w0rd&x", "uri ?pw=<vertraulich>&x"}, {"uri lower p%40SS%20W0RD", "uri lower <vertraulich>"},
        {"form pw=p%40ss+w0rd", "form pw=<vertraulich>"},       {"not it: p@ssw0rd p@ss", "not it: p@ssw0rd p@ss"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SecretRedaction::Redact(c.text), c.expected) << c.text;
    }
}

TEST(SecretRedaction, EachReplacementWorksOnTheResultOfTheOneBefore) {
    // The shorter secret only appears once the longer one has become the mask.
    SecretRedaction::Register("LongSecret-1");
    SecretRedaction::Register("h>Q");
    EXPECT_EQ(SecretRedaction::Redact("x longsecret-1Q y"), "x <vertraulic<vertraulich> y");
    EXPECT_EQ(SecretRedaction::Redact("x longsecret-1Q \xC3\xBC"), "x <vertraulic<vertraulich> \xC3\xBC");
}

TEST(SecretRedaction, EncodedForms) {
    EXPECT_EQ(SecretRedaction::PercentEncode("a-b.c_d~e!*()' @/+\xC3\xB6"),
              "a-b.c_d~e%21%2A%28%29%27%20%40%2F%2B%C3%B6");
    EXPECT_EQ(SecretRedaction::FormUrlEncode("a-b.c_d~e!*()' @/+\xC3\xB6"), "a-b.c_d%7Ee!*()%27+%40%2F%2B%C3%B6");
}

TEST(SecretRedaction, TextOutsideAsciiAndSecretsOutsideAscii) {
    SecretRedaction::Register("gr\xC3\xBCn-Schl\xC3\xBCssel"); // grün-Schlüssel
    SecretRedaction::Register("tok3n");
    // Non-ASCII text, ASCII secret; non-ASCII secret in another case (Ü against ü).
    EXPECT_EQ(SecretRedaction::Redact("M\xC3\xBCller TOK3N GR\xC3\x9CN-SCHL\xC3\x9CSSEL \xE2\x82\xAC"),
              "M\xC3\xBCller <vertraulich> <vertraulich> \xE2\x82\xAC");
    // A secret whose upper-case form is plain ASCII (long s) matches ASCII text as well.
    SecretRedaction::Register("\xC5\xBFpecial-key"); // ſpecial-key
    EXPECT_EQ(SecretRedaction::Redact("SPECIAL-KEY ascii"), "<vertraulich> ascii");
    EXPECT_EQ(SecretRedaction::Redact("special-key \xC3\xA4"), "<vertraulich> \xC3\xA4");
}

TEST(SecretRedaction, EmptySecretIsIgnoredAndPlainTextIsUntouched) {
    SecretRedaction::Register("");
    const std::string text = "nothing secret here\r\nsecond line";
    EXPECT_EQ(SecretRedaction::Redact(text), text);
    EXPECT_EQ(SecretRedaction::Redact(""), "");
}

TEST(CommandArgument, SecretTextFormNeverShowsTheValue) {
    const auto argument = CommandArgument::Secret("--proxy=http://alice:S3cr%t@proxy:8080", {"alice", "S3cr%t"});
    EXPECT_TRUE(argument.IsSecret);
    EXPECT_EQ(argument.Value, "--proxy=http://alice:S3cr%t@proxy:8080");
    EXPECT_EQ(argument.ToString(), "<vertrauliches Argument>");
    // The whole argument, the user and the password are registered (the password also encoded).
    EXPECT_EQ(Logger::Redact("ran --proxy=http://alice:S3cr%t@proxy:8080"), "ran <vertraulich>");
    EXPECT_EQ(Logger::Redact("user ALICE pw s3cr%25t"), "user <vertraulich> pw <vertraulich>");

    const CommandArgument plain{"--user=alice"};
    EXPECT_FALSE(plain.IsSecret);
    EXPECT_EQ(plain.ToString(), "--user=<vertraulich>");
    EXPECT_EQ(plain, (CommandArgument{"--user=alice", false}));
    EXPECT_NE(plain, (CommandArgument{"--user=alice", true}));
    EXPECT_NE(plain, (CommandArgument{"--user=Alice", false}));
}

} // namespace

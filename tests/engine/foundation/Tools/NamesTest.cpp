#include "Lumapak/Core/Tools/Names.h"

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <optional>
#include <string>

using namespace Lumapak::Core::CoreTools;
using Lumapak::Core::Versions::UnboundedInteger;

namespace {

// Makes `locale` the process's default (the current culture) for the object's lifetime.
class ScopedDefaultLocale {
public:
    explicit ScopedDefaultLocale(const char* locale) : previous_(uloc_getDefault()) { Set(locale); }
    ~ScopedDefaultLocale() { Set(previous_.c_str()); }
    ScopedDefaultLocale(const ScopedDefaultLocale&) = delete;
    ScopedDefaultLocale& operator=(const ScopedDefaultLocale&) = delete;

private:
    static void Set(const char* locale) {
        UErrorCode status = U_ZERO_ERROR;
        uloc_setDefault(locale, &status);
        ASSERT_TRUE(U_SUCCESS(status)) << locale;
    }
    std::string previous_;
};

std::optional<std::string> Text(const std::optional<UnboundedInteger>& value) {
    return value ? std::optional<std::string>(value->ToString()) : std::nullopt;
}

const std::string kForty = "1234567890123456789012345678901234567890";

} // namespace

TEST(FormatAsName, BuildsDisplayNamesFromIdentifiers) {
    ScopedDefaultLocale english("en_US");
    struct Case {
        std::string identifier;
        std::string name;
    };
    const Case cases[] = {
        {"Git.Git", "Git.Git"},
        {"date-util", "Date Util"},
        {"vlc.install", "Vlc"},
        {"my-app.portable", "My App"},
        {"extras/my_app", "My App"},
        {"a/b/c-d", "C D"},
        {"scope:pkg", "Scope"},
        {"main/tool:x64", "Tool"},
        {"name[beta]", "Name [Beta]"},
        {"name [beta]", "Name [Beta]"},
        {"[x]", " [X]"},
        {"iPhone-SDK", "IPhone SDK"}, // nothing is lower-cased
        {"\xC3\xA4pfel-\xC3\xB6l", "\xC3\x84pfel \xC3\x96l"},
        {"\xC3\x9F"
         "tra\xC3\x9F"
         "e",
         "\xC3\x9F"
         "tra\xC3\x9F"
         "e"}, // sharp s has no one-letter capital
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatAsName(c.identifier), c.name) << c.identifier;
    }
}

TEST(FormatAsName, CapitalisesWithTheCurrentCulture) {
    {
        ScopedDefaultLocale turkish("tr_TR");
        EXPECT_EQ(FormatAsName("istanbul-izmir"), "\xC4\xB0stanbul \xC4\xB0zmir");
        // A capital outside ASCII after ones inside it.
        EXPECT_EQ(FormatAsName("ankara-izmir[beta]"), "Ankara \xC4\xB0zmir [Beta]");
    }
    ScopedDefaultLocale english("en_US");
    EXPECT_EQ(FormatAsName("istanbul-izmir"), "Istanbul Izmir");
}

TEST(HashStringAsLong, MatchesMd5PrefixReadLittleEndian) {
    // Expected values computed outside this code with Python:
    //   struct.unpack('<q', hashlib.md5(text.encode()).digest()[:8])[0]
    struct Case {
        std::string text;
        std::int64_t hash;
    };
    const Case cases[] = {
        {"", 338333539836370388LL},
        {"abc", -5742139842178842224LL},
        {"Git.Git", -7424328298491677308LL},
        {"git.git", 457765253118010362LL},
        {"Stra\xC3\x9F"
         "e \xC3\x84",
         5440111521171337679LL}, // "Straße Ä"
        {"\xF0\x9F\x98\x80", 8100411802189955626LL}, // U+1F600, outside the BMP
        {"Microsoft.VisualStudioCode", 6270552048193077990LL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HashStringAsLong(c.text), c.hash) << c.text;
    }
}

TEST(GetMajorVersion, TakesTheLeadingNumber) {
    struct Case {
        std::optional<std::string> text;
        std::optional<std::string> major;
    };
    const Case cases[] = {
        {"v12.3.4", "12"},
        {">=1.2", "1"},
        {" <= =>3.1 ", "3"},
        {"1:2.3", "2"},
        {"2!3.0", "3"},
        {"10:v4", "4"},
        {"1a:2", "1"}, // not an epoch: "1a" is no number
        {":5", std::nullopt},
        {"12abc", "12"},
        {"V7", "7"},
        {"007.1", "7"},
        {kForty + ".1", kForty},
        {"v", std::nullopt},
        {"vx1", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text(GetMajorVersion(c.text)), c.major) << c.text.value_or("(absent)");
    }
}

TEST(MajorVersionOf, PrefersTheDottedReading) {
    struct Case {
        std::optional<std::string> text;
        std::optional<std::string> major;
    };
    const Case cases[] = {
        {"v12.3", "12"},       {"2.4.1-rc1", "2"},           {"00" + kForty + ".5", kForty},
        {"release 3.1", "3"}, // the dotted reading skips the words
        {"1.0b2", "1"}, // no dotted reading: the leading number
        {"abc", std::nullopt}, // no digit at all
        {"", std::nullopt},    {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text(MajorVersionOf(c.text)), c.major) << c.text.value_or("(absent)");
    }
}

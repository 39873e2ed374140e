// Name normalisation: the normalised names and publishers, and each pattern's edge cases.

#include "Vestrel/Tamsel/Core/NameNormalization.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Vestrel::Tamsel::Core::NameNormalization;
using Pattern = NameNormalization::Pattern;
using Texts = std::vector<std::string>;

TEST(NameNormalization, NamesAndPublishers) {
    enum Kind { Name, Publisher, Both };
    const struct {
        Kind kind;
        const char* text;
        const char* expected;
    } cases[] = {
        {Both, "", ""},
        {Both, " \t\u00a0 ", ""},
        {Both, "***", ""},
        {Name, "abc@@d", "abc"},
        {Name, "ab@@cd", "abcd"},
        {Name, "\"(Acme)\"", "acme"},
        {Name, "(Acme) Tool", "tool"},
        {Name, "ABC.DEF-1.2-EN-01", "ABC.DEF-1.2-EN-01"},
        {Name, "  ABC.DEF-1.2-EN-01 ", "ABC.DEF-1.2-EN-01"},
        {Name, "Acme Tool x64 en-US", "acmetool"},
        {Name, "Acme 32/64-bit", "acme"},
        {Name, "Acme x64 32-bit", "acme32bit"},
        {Name, "Acme en-US en-GB", "acme"},
        {Name, "Acme en-US fr-FR", "acme"},
        {Name, "Acme xx-YY", "acmexxyy"},
        {Name, "Acme Update (KB123456)", "acmeupdatekb123456"},
        {Name, "Acme Tool 2.5.1", "acmetool"},
        {Name, "Acme Tool EN", "acmetool"},
        {Name, "Roblox Player for Windows", "robloxplayer"},
        {Name, "Acme Holding Tools", "acmetools"},
        {Publisher, "Acme Holding Tools", "acme"},
        {Publisher, "Acme, Inc.", "acme"},
        {Publisher, "Inc", "inc"},
        {Publisher, "A.B.C. Tools", "abctools"},
        {Name, "Foo installed at C:\\Program Files\\Foo\\bar.exe baz", "foobaz"},
        {Name, "Bomgar Jump Client 22.1.3 (x64)", "bomgarjumpclient"},
        {Name, "Ärger Über Alles Version 3.1", "ärgerüberalles"},
        {Publisher, "https://acme.example GmbH", "acmeexample"},
        // "Software" is part of the name: the index's stored publishers keep it.
        {Publisher, "SweetScape Software", "sweetscapesoftware"},
        {Publisher, "Foxit Software Inc.", "foxitsoftware"},
        {Publisher, "Piriform Software Ltd", "piriformsoftware"},
        {Name, "Acme Software Tools GmbH", "acmesoftwaretools"},
    };
    for (const auto& c : cases) {
        if (c.kind != Publisher) {
            EXPECT_EQ(NameNormalization::NormalizeName(c.text), c.expected) << "name " << c.text;
        }
        if (c.kind != Name) {
            EXPECT_EQ(NameNormalization::NormalizePublisher(c.text), c.expected) << "publisher " << c.text;
        }
    }
}

TEST(NameNormalization, PatternEdgeCases) {
    const struct {
        Pattern pattern;
        const char* text;
        Texts matches;
    } cases[] = {
        {Pattern::ArchitectureX32, "x86_64", {"x86"}},
        {Pattern::ArchitectureX64, "x86_64", {"x86_64"}},
        {Pattern::ArchitectureX32, "Linux86 x866", {}},
        {Pattern::ArchitectureX64, "Tool x64 Edition", {"x64 Edition"}},
        {Pattern::ArchitectureX64, "x64", {"x64"}},
        {Pattern::Architecture32Bit, "32 bits edition", {"32 bits edition"}},
        {Pattern::Architecture32Or64Bit, "64\\32 bit", {"64\\32 bit"}},
        {Pattern::Locale, "xen-US", {"xen-US"}},
        {Pattern::Locale, "Tool en-US", {"en-US"}},
        {Pattern::Locale, "ca-es-valencia", {"ca-es-valencia"}},
        {Pattern::Locale, "CA-ES-VALENCIA", {"CA-ES-VALENCIA"}},
        {Pattern::Locale, "sr-Latn-RS", {"sr-Latn-RS"}},
        {Pattern::KbNumbers, "(KB123456) (KB)", {"(KB123456)"}},
        {Pattern::NonNestedBracket, "(a (b) c)", {"(b)"}},
        {Pattern::NonNestedBracket, "(a  c)", {"(a  c)"}},
        {Pattern::AcronymSeparators, "A.B.C", {".", "."}},
        {Pattern::AcronymSeparators, "A.BC", {}},
        {Pattern::NonLetters, "Acme 2010 Tools", {"2010"}},
        {Pattern::NonLetters, "Acme-2010", {}},
        {Pattern::Roblox, "Roblox Player for Windows", {" for Windows"}},
        {Pattern::Roblox, "Roblox Player 2 for Windows", {}},
        {Pattern::Bomgar, "Bomgar Jump Client 1.2", {" 1.2"}},
        {Pattern::Bomgar, "Bomgar Access Console a", {" a"}},
        {Pattern::Bomgar, "bomgar representative console b", {" b"}},
        {Pattern::Bomgar, "Bomgar Button c", {" c"}},
        {Pattern::Bomgar, "Embedded Callback d", {" d"}},
        {Pattern::Bomgar, "Bomgar Jumper x", {}},
        {Pattern::BracketEnclosed, "a (b) c [d] e", {"(b) c [d]"}},
        {Pattern::FilePath,
         "Foo installed at C:\\Program Files\\Foo\\bar.exe baz",
         {"installed at C:\\Program Files\\Foo\\bar.exe"}},
        {Pattern::SapPackage, "ABC.DEF-1.2-EN-01", {"ABC.DEF-1.2-EN-01"}},
        {Pattern::SapPackage, "abc.def-1.2-en-01", {"abc.def-1.2-en-01"}},
        {Pattern::SapPackage, "ABC-1.2-EN-01", {}},
        {Pattern::VersionDelimited, "Win10.2 V2.0-beta", {"10.2", "V2.0-beta"}},
        {Pattern::VersionLetter, "Tool r2.1", {"r2.1"}},
        {Pattern::Version, "Tool for V10", {"for V10"}},
        {Pattern::Version, "Versión 3", {"Versión 3"}},
        // A letter outside the Basic Multilingual Plane is two surrogate halves, neither a letter:
        // the class takes one half at a time, a run takes the pair.
        {Pattern::NonLettersAndDigits, "a\U0001D400b", {"\uFFFD", "\uFFFD"}},
        {Pattern::LeadingSymbols, "\U0001D400b", {"\U0001D400"}},
        {Pattern::Locale, "\U0001D400en-US", {"en-US"}},
        // The Kelvin sign folds with k.
        {Pattern::KbNumbers, "(\u212AB1)", {"(\u212AB1)"}},
        {Pattern::Locale, "\u212Aen-US", {"\u212Aen-US"}},
        // Dotted and dotless Turkish i do not fold with I.
        {Pattern::FilePath, "\u0131n C:\\x", {"C:\\x"}},
        {Pattern::FilePath, "\u0130N C:\\x", {"C:\\x"}},
        {Pattern::FilePath, "in C:\\x", {"in C:\\x"}},
        // Pinned: the matcher also folds the long s with s (not asked for, kept).
        {Pattern::Version, "\u017FP1", {"\u017FP1"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NameNormalization::Matches(c.pattern, c.text), c.matches)
            << "pattern " << static_cast<int>(c.pattern) << " on " << c.text;
    }
}

// Texts far longer than the matcher's JIT stack holds normalise as their short forms do.
TEST(NameNormalization, VeryLongVersionsAndPathsNormaliseAsShortOnesDo) {
    std::string version = "1";
    for (int part = 1; part < 2000; ++part) {
        version += "." + std::to_string(part % 10);
    }
    std::string path = "C:";
    for (int folder = 0; folder < 3000; ++folder) {
        path += "\\Folder";
    }
    path += "\\tool.exe";
    EXPECT_EQ(NameNormalization::NormalizeName("Acme Tool " + version), "acmetool");
    // Compared whole, so a failure does not print the texts.
    EXPECT_TRUE(NameNormalization::Matches(Pattern::VersionDelimited, "Acme Tool " + version) == Texts{version});
    EXPECT_EQ(NameNormalization::NormalizeName("Acme Tool installed at " + path + " Extra"), "acmetoolextra");
    EXPECT_TRUE(NameNormalization::Matches(Pattern::FilePath, "Acme Tool installed at " + path + " Extra") ==
                Texts{"installed at " + path});
}

// A path in brackets or quotes that does not end where they close used to backtrack through every
// way of splitting its folders, so a name of a few dozen characters ran into the match limit.
TEST(NameNormalization, AnUnclosedPathInBracketsNormalisesAsQuicklyAsAShortOne) {
    for (const char* open : {"(", "(CHANGE #1 TO ", "\""}) {
        std::string deep = std::string("Tool ") + open + "C:";
        for (int folder = 0; folder < 40; ++folder) {
            deep += "\\a";
        }
        deep += "\\ x";
        deep += open[0] == '"' ? "\"" : ")";
        const std::string shallow = std::string("Tool ") + open + "C:\\a\\ x" + (open[0] == '"' ? "\"" : ")");
        SCOPED_TRACE(open);
        EXPECT_EQ(NameNormalization::NormalizeName(deep), NameNormalization::NormalizeName(shallow));
    }
}

} // namespace

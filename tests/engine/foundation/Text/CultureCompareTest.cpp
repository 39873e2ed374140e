// Culture comparison: case is ignored, accents and the culture's letter order are not.

#include "Lumapak/Core/Text/CultureCompare.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Lumapak::Core::Text::CompareIgnoreCase;
using Lumapak::Core::Text::ContainsCultureIgnoreCase;

struct CultureCase {
    const char* A;
    const char* B;
    const char* Culture;
    int Expected;
};

TEST(CultureCompareTest, IgnoresCaseButKeepsAccentsAndTheCulturesOrder) {
    for (const auto& c : std::vector<CultureCase>{
             {"beta", "BETA", "", 0},
             {"alpha", "Beta", "", -1}, // linguistic, not ordinal ('B' < 'a' in code units)
             {"20150405", "latest", "", -1}, // digits before letters
             {"resume", "résumé", "", -1}, // an accent is a difference
             {"z", "ä", "", 1},
             {"z", "ä", "sv-SE", -1}, // Swedish sorts ä after z
             {"x", "x", "no-such-culture-tag", 0},
         }) {
        EXPECT_EQ(CompareIgnoreCase(c.A, c.B, c.Culture), c.Expected) << c.A << " / " << c.B << " / " << c.Culture;
        EXPECT_EQ(CompareIgnoreCase(c.B, c.A, c.Culture), -c.Expected) << c.B << " / " << c.A << " / " << c.Culture;
    }
}

// A filter finds its text in any letter case, but an accent still tells letters apart;
// where collation gives no answer it falls back to ordinal case-folding.
TEST(CultureCompareTest, ContainmentIgnoresCaseButKeepsAccents) {
    struct Case {
        const char* Text;
        const char* Needle;
        const char* Culture;
        bool Expected;
    };
    for (const auto& c : std::vector<Case>{
             {"Demo.App winget Update Erfolgreich", "WINGET", "de-DE", true},
             {"Demo.App winget Update Erfolgreich", "erfolg", "de-DE", true},
             {"Demo.App winget Update Erfolgreich", "choco", "de-DE", false},
             {"Müller.Tool", "MÜLLER", "de-DE", true},
             {"Muller.Tool", "müller", "de-DE", false}, // an accent is a difference
             {"anything", "", "de-DE", true},
             {"", "x", "de-DE", false},
             {"Ärger", "är", "no-such-culture-tag", true},
         }) {
        EXPECT_EQ(ContainsCultureIgnoreCase(c.Text, c.Needle, c.Culture), c.Expected)
            << c.Text << " / " << c.Needle << " / " << c.Culture;
    }
}

struct ContainsCase {
    const char* Text;
    const char* Part;
    const char* Culture;
    bool Expected;
};

TEST(CultureCompareTest, ContainmentBeyondAsciiAndCombiningAccents) {
    for (const auto& c : std::vector<ContainsCase>{
             {"Mozilla Firefox", "FIREFOX", "de-DE", true},
             {"Übersetzer Tool", "übersetzer", "de-DE", true}, // beyond ASCII
             {"ÖL-Werkzeug", "öl-w", "de-DE", true},
             {"Resume Builder", "résumé", "de-DE", false}, // an accent is a difference
             {"Résumé Builder", "RÉSUMÉ", "de-DE", true},
             {"Cafe\xCC\x81 Bar", "CAFÉ", "de-DE", true}, // a combining accent equals the composed letter
             {"Notepad", "pad ", "de-DE", false}, // the part as typed, blank included
             {"Notepad", "", "de-DE", true},
             {"", "a", "de-DE", false},
             {"abc", "B", "no-such-culture-tag", true},
         }) {
        EXPECT_EQ(ContainsCultureIgnoreCase(c.Text, c.Part, c.Culture), c.Expected) << c.Text << " / " << c.Part;
    }
}

} // namespace

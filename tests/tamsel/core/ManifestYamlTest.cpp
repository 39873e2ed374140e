/*
 * Exercises the two ways of reading manifest YAML: ParseYamlManifest, which gives a typed Manifest
 * with fallbacks applied, and ParseYamlManifestDocuments, which gives the plain tree with keys and
 * values as written. Many tests pass the same bytes to both, because the two differ on purpose
 * over blank entries, repeated keys and splitting. Larger inputs come from fixture files and small
 * rules from inline text in tables. The last tests cover refused input, including the limit on
 * nesting depth.
 */
#include "Vestrel/Tamsel/Core/ManifestYaml.h"

#include "TestSupport.h"

#include "Lumapak/Core/Errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace Vestrel::Tamsel::Core;
using namespace VkzTest;

namespace {

// Copies the shared list into a plain vector so that it can be compared by content with an
// expected vector.
std::vector<std::string> Strings(const SharedList<std::string>& list) { return *list; }

// std::get throws std::bad_variant_access when the value is not a mapping, so a document of the
// wrong shape fails the test instead of reading as empty.
const PlainMapping& AsMap(const PlainValue& value) { return std::get<PlainMapping>(value.Value); }

// Keeps the order of the mapping, which the tests on first, last and complete key lists rely on.
std::vector<std::string> Keys(const PlainValue& value) {
    std::vector<std::string> keys;
    for (const auto& entry : AsMap(value)) {
        keys.push_back(entry.Key);
    }
    return keys;
}

// Compares keys exactly, so a test must use the spelling found in the YAML. A missing key throws,
// which fails the test, and the returned reference is valid only as long as the map passed in.
const PlainValue& At(const PlainValue& map, std::string_view key) {
    for (const auto& entry : AsMap(map)) {
        if (entry.Key == key) {
            return entry.Value;
        }
    }
    throw std::out_of_range(std::string(key));
}

TEST(ManifestYaml, MergedManifestGivesEveryFieldAndSplitsIntoThreeDocuments) {
    const std::string bytes = ReadFile(FixturePath("manifests/merged.yaml"));
    const Manifest m = ManifestYaml::ParseYamlManifest(bytes);

    EXPECT_EQ(m.Id, "Example.Editor");
    EXPECT_EQ(m.Name, "Example Editor");
    EXPECT_EQ(m.Version, "12.3.0");
    EXPECT_EQ(m.Channel, std::string());
    EXPECT_EQ(m.Publisher, "Example Software");
    EXPECT_EQ(m.Description, "An editor for examples.");
    EXPECT_EQ(m.ShortDescription, "An editor.");
    EXPECT_EQ(m.Moniker, "exed");
    EXPECT_EQ(m.License, "MIT");
    EXPECT_EQ(m.Copyright, "(c) Example");
    EXPECT_EQ(m.ReleaseNotesUrl, "https://example.invalid/notes");
    // Blank tags are gone here, while the plain tree further down still holds "" and "  " between
    // the same two tags.
    EXPECT_EQ(Strings(m.Tags), (std::vector<std::string>{"editor", "text"}));
    ASSERT_EQ(m.Agreements->size(), 2u);
    EXPECT_EQ(m.Agreements->at(0), (PackageAgreement{"EULA", "Be nice.", "https://example.invalid/eula"}));
    EXPECT_EQ(m.Agreements->at(1), (PackageAgreement{"Empty", std::nullopt, std::nullopt}));
    // The entry without a DocumentUrl is left out; an empty address counts.
    ASSERT_EQ(m.Documentation->size(), 2u);
    EXPECT_EQ(m.Documentation->at(0), (Documentation{"Manual", "https://example.invalid/manual"}));
    EXPECT_EQ(m.Documentation->at(1), (Documentation{std::nullopt, ""}));
    // The icon with nothing but a blank theme is dropped.
    ASSERT_EQ(m.Icons->size(), 1u);
    EXPECT_EQ(m.Icons->at(0).IconResolution, "32x32");
    // Package dependencies keep an empty entry, unlike tags.
    EXPECT_EQ(Strings(m.PackageDependencies), (std::vector<std::string>{"Example.Runtime", ""}));

    ASSERT_EQ(m.Installers->size(), 2u);
    const Installer& x64 = m.Installers->at(0);
    EXPECT_EQ(x64.InstallerType, "exe");
    EXPECT_EQ(x64.Scope, "user");
    EXPECT_EQ(x64.MinimumOsVersion, "10.0.17763.0");
    EXPECT_EQ(Strings(x64.Platforms), (std::vector<std::string>{"Windows.Desktop"}));
    EXPECT_EQ(x64.Switches.Silent, "/quiet");
    EXPECT_EQ(x64.Switches.Log, "/log=<LOGPATH>");
    EXPECT_EQ(Strings(x64.Commands), (std::vector<std::string>{"exed"}));
    EXPECT_FALSE(x64.RequireExplicitUpgrade);
    const Installer& x86 = m.Installers->at(1);
    EXPECT_EQ(x86.InstallerType, "msi");
    EXPECT_EQ(x86.Scope, "") << "an empty installer value is used, not the manifest's";
    EXPECT_EQ(Strings(x86.Platforms), (std::vector<std::string>{"Windows.Desktop", "Windows.Universal"}));
    EXPECT_EQ(x86.Switches.Silent, "/S");
    EXPECT_TRUE(x86.RequireExplicitUpgrade);
    // The manifest's own flag is set although the first installer's is not: one installer that
    // requires an explicit upgrade is enough.
    EXPECT_TRUE(m.RequireExplicitUpgrade);

    // A merged manifest standing alone is split into version, default locale and installer
    // documents, in that order. The identifier and version are repeated in them, and each gets its
    // own ManifestType.
    const PlainValue documents = ManifestYaml::ParseYamlManifestDocuments(bytes);
    const auto& list = std::get<PlainSequence>(documents.Value);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(Keys(list[0]), (std::vector<std::string>{"PackageIdentifier", "PackageVersion", "DefaultLocale",
                                                       "ManifestType", "ManifestVersion"}));
    EXPECT_EQ(At(list[0], "DefaultLocale"), PlainValue("de-DE"));
    EXPECT_EQ(At(list[0], "ManifestType"), PlainValue("version"));
    EXPECT_EQ(At(list[0], "ManifestVersion"), PlainValue("1.9.0"));
    EXPECT_EQ(At(list[1], "ManifestType"), PlainValue("defaultLocale"));
    EXPECT_EQ(At(list[2], "ManifestType"), PlainValue("installer"));
    const auto localeKeys = Keys(list[1]);
    EXPECT_EQ(localeKeys.front(), "PackageIdentifier");
    EXPECT_EQ(localeKeys.back(), "ManifestVersion");
    // Installer settings must not leak into the locale document; they belong in the third one.
    EXPECT_EQ(std::count(localeKeys.begin(), localeKeys.end(), "InstallerType"), 0);
    EXPECT_EQ(At(list[1], "Tags"), (PlainValue(PlainSequence{"editor", "", "  ", "text"})));
    const auto installerKeys = Keys(list[2]);
    // The full list is compared, so it fixes the order too: identifying keys first, installer keys
    // between, and the manifest type and version last.
    EXPECT_EQ(installerKeys,
              (std::vector<std::string>{"PackageIdentifier", "PackageVersion", "Platform", "MinimumOSVersion",
                                        "InstallerType", "Scope", "InstallModes", "InstallerSwitches", "Dependencies",
                                        "Installers", "ManifestType", "ManifestVersion"}));
}

TEST(ManifestYaml, MultiDocumentFileMergesTopLevelKeysInAnyCaseButNotInstallerKeys) {
    const std::string bytes = ReadFile(FixturePath("manifests/multi.yaml"));
    const Manifest m = ManifestYaml::ParseYamlManifest(bytes);
    EXPECT_EQ(m.Id, "Example.Viewer");
    EXPECT_EQ(m.Publisher, "Viewer Maker");
    EXPECT_EQ(m.Name, "Example Viewer");
    // Name, publisher and installers sit in separate documents, and the typed manifest is put
    // together from all of them.
    EXPECT_EQ(m.Description, "Views things.") << "no Description falls back to ShortDescription";
    ASSERT_EQ(m.Installers->size(), 1u);
    EXPECT_EQ(m.Installers->at(0).Architecture, "arm64");
    EXPECT_EQ(m.Installers->at(0).Url, std::nullopt) << "installer keys match exactly";
    EXPECT_EQ(m.Installers->at(0).Sha256, "BB");

    const PlainValue documents = ManifestYaml::ParseYamlManifestDocuments(bytes);
    const auto& list = std::get<PlainSequence>(documents.Value);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(At(list[0], "ManifestType"), PlainValue("version"));
    EXPECT_EQ(At(list[1], "packageidentifier"), PlainValue("Example.Viewer")) << "keys keep their spelling";
    EXPECT_EQ(At(list[2], "ManifestType"), PlainValue("installer"));
}

TEST(ManifestYaml, AnInstallerManifestWithAByteOrderMarkGivesItsDependenciesAtBothLevels) {
    const std::string bytes = ReadFile(FixturePath("manifests/installer-bom.yaml"));
    // Guards the fixture itself. If the file were saved without its byte order mark, the rest of
    // the test would still pass but prove nothing about the mark.
    ASSERT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    const Manifest m = ManifestYaml::ParseYamlManifest(bytes);
    EXPECT_EQ(m.Id, "Example.Viewer");
    EXPECT_EQ(m.Version, "4.2.1");
    EXPECT_EQ(Strings(m.PackageDependencies), (std::vector<std::string>{"Example.Runtime"}));
    ASSERT_EQ(m.Installers->size(), 2u);
    EXPECT_EQ(m.Installers->at(0).Architecture, "x64");
    EXPECT_EQ(Strings(m.Installers->at(0).PackageDependencies),
              (std::vector<std::string>{"Example.Runtime.X64", "Example.Codecs"}));
    // Dependencies can be written in two forms, and both must end up in the same list. The first
    // installer and the second each keep their own entries, separate from the manifest's.
    EXPECT_EQ(Strings(m.Installers->at(1).PackageDependencies), (std::vector<std::string>{"Example.Legacy"}))
        << "the plain list stays read";

    const PlainValue documents = ManifestYaml::ParseYamlManifestDocuments(bytes);
    // A single document that is not of the merged type comes back as the mapping itself, not as a
    // sequence of one; At would throw on a sequence.
    EXPECT_EQ(At(documents, "PackageIdentifier"), PlainValue("Example.Viewer"));

    // The mark is read as the mark, not as a character that moves what follows off the first column.
    const struct {
        const char* label;
        // A hex escape in C++ runs on for as long as hex digits follow. The text after \xBF must
        // therefore start with some other character, as P, - and % do here; a key starting with A
        // to F would be swallowed into the escape.
        std::string yaml;
    } marked[] = {
        {"before a key", "\xEF\xBB\xBFPublisher: A\n"},
        {"before a document marker", "\xEF\xBB\xBF---\nPublisher: A\n---\nMoniker: a\n"},
        {"before a directive", "\xEF\xBB\xBF%YAML 1.1\n---\nPublisher: A\n"},
    };
    for (const auto& c : marked) {
        EXPECT_EQ(ManifestYaml::ParseYamlManifest(c.yaml).Publisher, "A") << c.label;
        EXPECT_NO_THROW(ManifestYaml::ParseYamlManifestDocuments(c.yaml)) << c.label;
    }
}

// Each row is a small YAML text with a check on the parsed manifest, covering one rule for
// defaults, nulls, fallbacks or repeated keys.
TEST(ManifestYaml, ValueRules) {
    struct Case {
        const char* name;
        const char* yaml;
        std::function<void(const Manifest&)> check;
    };
    const Case cases[] = {
        {"single platform text", "Installers:\n  - Platform: Windows.Desktop\n",
         [](const Manifest& m) {
             // A lone text counts as a list of one for Platform. Commands has no such rule, as a
             // later row shows.
             EXPECT_EQ(Strings(m.Installers->at(0).Platforms), (std::vector<std::string>{"Windows.Desktop"}));
         }},
        {"platform list", "Installers:\n  - Platform: [Windows.Desktop, Windows.Universal]\n",
         [](const Manifest& m) { EXPECT_EQ(m.Installers->at(0).Platforms->size(), 2u); }},
        {"platform inherited", "Platform: [Windows.Universal]\nInstallers:\n  - Architecture: x64\n",
         [](const Manifest& m) {
             EXPECT_EQ(Strings(m.Installers->at(0).Platforms), (std::vector<std::string>{"Windows.Universal"}));
         }},
        {"switches fall back one by one",
         "Switches:\n  Silent: /s\n  Log: /l\nInstallers:\n  - InstallerSwitches:\n      Silent: /own\n",
         [](const Manifest& m) {
             // The installer sets only Silent, so Log comes from the manifest's switches and
             // Custom, set by neither, stays absent. An installer's own block doesn't replace the
             // manifest's block as a whole.
             EXPECT_EQ(m.Installers->at(0).Switches.Silent, "/own");
             EXPECT_EQ(m.Installers->at(0).Switches.Log, "/l");
             EXPECT_EQ(m.Installers->at(0).Switches.Custom, std::nullopt);
         }},
        {"plain null forms are absent, quoted null is text",
         "Publisher: ~\nAuthor: NULL\nLicense: \"null\"\nMoniker:\nCopyright: !!str null\n",
         [](const Manifest& m) {
             // ~, NULL and an empty value are all null when written plainly. Quotes or an explicit
             // !!str tag turn the same letters into ordinary text.
             EXPECT_EQ(m.Publisher, std::nullopt);
             EXPECT_EQ(m.Author, std::nullopt);
             EXPECT_EQ(m.License, "null");
             EXPECT_EQ(m.Moniker, std::nullopt);
             EXPECT_EQ(m.Copyright, "null") << "a tagged scalar keeps its text";
         }},
        {"no name takes the identifier", "PackageIdentifier: A.B\n",
         [](const Manifest& m) { EXPECT_EQ(m.Name, "A.B"); }},
        {"no identifier either", "PackageVersion: 1\n",
         [](const Manifest& m) {
             // The identifier becomes an empty string when missing, not an absent value, and the
             // name then takes over that empty string.
             EXPECT_EQ(m.Id, "");
             EXPECT_EQ(m.Name, "");
         }},
        {"explicit upgrade on one installer", "Installers:\n  - Architecture: x86\n  - RequireExplicitUpgrade: TRUE\n",
         [](const Manifest& m) {
             // The flag stays with the installer that sets it and is read in any letter case, but
             // it still raises the manifest's flag.
             EXPECT_FALSE(m.Installers->at(0).RequireExplicitUpgrade);
             EXPECT_TRUE(m.Installers->at(1).RequireExplicitUpgrade);
             EXPECT_TRUE(m.RequireExplicitUpgrade);
         }},
        {"a single text is no command list", "Installers:\n  - Commands: tool\n",
         [](const Manifest& m) { EXPECT_TRUE(m.Installers->at(0).Commands->empty()); }},
        {"a null installer value takes the manifest's", "InstallerType: zip\nInstallers:\n  - InstallerType: ~\n",
         [](const Manifest& m) { EXPECT_EQ(m.Installers->at(0).InstallerType, "zip"); }},
        {"nested files fall back when the installer has none",
         "NestedInstallerFiles:\n  - RelativeFilePath: a.exe\n    PortableCommandAlias: a\n"
         "Installers:\n  - NestedInstallerFiles:\n      - RelativeFilePath: \" \"\n",
         [](const Manifest& m) {
             // The installer does have a list, but its only entry has a blank path and is dropped.
             // The fallback looks at what is left, finds nothing and takes the manifest's a.exe.
             ASSERT_EQ(m.Installers->at(0).NestedInstallerFiles->size(), 1u);
             EXPECT_EQ(m.Installers->at(0).NestedInstallerFiles->at(0), (NestedInstallerFile{"a.exe", "a"}));
         }},
        {"a repeated top-level key in other case: the later wins", "Publisher: First\npublisher: Second\n",
         [](const Manifest& m) { EXPECT_EQ(m.Publisher, "Second"); }},
        {"a later document replaces a key", "Moniker: one\n---\nMONIKER: two\n---\n- not a map\n",
         [](const Manifest& m) { EXPECT_EQ(m.Moniker, "two"); }},
        {"an alias reads as absent", "Publisher: &p Maker\nAuthor: *p\n",
         [](const Manifest& m) {
             // The anchored value itself is read normally; only the reference to it yields
             // nothing, so aliases are not expanded.
             EXPECT_EQ(m.Publisher, "Maker");
             EXPECT_EQ(m.Author, std::nullopt);
         }},
        {"an empty file", "",
         [](const Manifest& m) {
             EXPECT_EQ(m.Id, "");
             EXPECT_TRUE(m.Installers->empty());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An ASSERT inside a check returns from that lambda only, so the loop still goes on to the
        // remaining rows.
        c.check(ManifestYaml::ParseYamlManifest(c.yaml));
    }
}

TEST(ManifestYaml, DocumentsKeepOnlyMapsAndRefuseKeysDifferingInCase) {
    // One mapping is returned bare. Scalars stay text, so 1 becomes "1", and only null gets a
    // value of its own.
    EXPECT_EQ(ManifestYaml::ParseYamlManifestDocuments("a: 1\nb: [x, ~]\n"),
              (PlainValue(PlainMapping{{"a", "1"}, {"b", PlainSequence{"x", nullptr}}})));
    // Documents that are not mappings are left out, and with none remaining the result is an empty
    // sequence rather than null.
    EXPECT_EQ(ManifestYaml::ParseYamlManifestDocuments("- 1\n---\nplain\n"), PlainValue(PlainSequence{}));
    EXPECT_EQ(ManifestYaml::ParseYamlManifestDocuments("a: 1\n---\nb: 2\n"),
              (PlainValue(PlainSequence{PlainMapping{{"a", "1"}}, PlainMapping{{"b", "2"}}})));
    // A merged type is split only when it stands alone.
    const PlainValue two = ManifestYaml::ParseYamlManifestDocuments("ManifestType: Merged\n---\nb: 2\n");
    // Two documents stay two. The same type standing alone gives three, with both key and value
    // matched in any case.
    EXPECT_EQ(std::get<PlainSequence>(two.Value).size(), 2u);
    EXPECT_EQ(std::get<PlainSequence>(ManifestYaml::ParseYamlManifestDocuments("manifesttype: MERGED\n").Value).size(),
              3u);

    EXPECT_THROW(ManifestYaml::ParseYamlManifestDocuments("Publisher: a\nPUBLISHER: b\n"),
                 Lumapak::Core::InvalidDataError);
    // The check on keys reaches nested mappings too, not just the top level.
    EXPECT_THROW(ManifestYaml::ParseYamlManifestDocuments("Installers:\n  - Scope: a\n    scope: b\n"),
                 Lumapak::Core::InvalidDataError);
    // The typed reader takes the same text, since it matches installer keys exactly and so sees
    // scope as a different key from Scope.
    EXPECT_NO_THROW(ManifestYaml::ParseYamlManifest("Installers:\n  - Scope: a\n    scope: b\n"));
}

TEST(ManifestYaml, TextThatIsNotYamlOrNestsTooDeeplyIsRefused) {
    // The last input is 100000 unclosed brackets. It must end in the same error as the others,
    // which requires the parser to stop descending before it exhausts the stack.
    for (const std::string& bytes : {std::string("a: [unclosed\n"), std::string("a: b: c\n"), std::string("\t- tab\n"),
                                     std::string(100000, '[')}) {
        // Only the first 20 bytes go into the failure message, so the long input can't flood the
        // output.
        EXPECT_THROW(ManifestYaml::ParseYamlManifest(bytes), Lumapak::Core::InvalidDataError) << bytes.substr(0, 20);
        EXPECT_THROW(ManifestYaml::ParseYamlManifestDocuments(bytes), Lumapak::Core::InvalidDataError);
    }
    // Bytes that are not UTF-8 read as replacement characters instead of failing.
    EXPECT_EQ(ManifestYaml::ParseYamlManifest("Publisher: A\xff\n").Publisher, "A\xEF\xBF\xBD");
}

// A manifest whose top map holds collections nested `depth` levels deep in all, in flow or in block style,
// the innermost holding "x".
std::string NestedManifest(int depth, bool flow) {
    std::string text = "PackageIdentifier: Nested.Deep\nTags:";
    if (flow) {
        // The top map counts as one level, so depth - 1 brackets are added: depth 3 gives "Tags:
        // [[x]]", one map and two lists.
        return text + " " + std::string(depth - 1, '[') + "x" + std::string(depth - 1, ']') + "\n";
    }
    // Each round opens one more map, indented two spaces deeper than the last. Depth 3 runs for
    // levels 1 and 2, giving two nested k maps below the top one.
    for (int level = 1; level < depth; ++level) {
        text += "\n" + std::string(2 * level, ' ') + "k:";
    }
    return text + " x\n";
}

// How many collections deep the tree goes.
int Depth(const PlainValue& value) {
    // A scalar counts 0 and a collection one more than its deepest child, so an empty collection
    // counts 1 and {a: [x]} counts 2.
    int below = 0;
    if (const auto* map = std::get_if<PlainMapping>(&value.Value)) {
        for (const auto& entry : *map) {
            below = std::max(below, Depth(entry.Value));
        }
        return below + 1;
    }
    if (const auto* list = std::get_if<PlainSequence>(&value.Value)) {
        for (const auto& item : *list) {
            below = std::max(below, Depth(item));
        }
        return below + 1;
    }
    return 0;
}

TEST(ManifestYaml, WellFormedTextNestedToTheLimitIsReadAndOneLevelDeeperIsRefused) {
    // Both styles are tried because the limit must fall at the same depth for lists in brackets
    // and maps made by indentation.
    for (const bool flow : {true, false}) {
        SCOPED_TRACE(flow ? "flow lists" : "block maps");
        const PlainValue document = ManifestYaml::ParseYamlManifestDocuments(NestedManifest(512, flow));
        // Measuring the tree shows that all 512 levels were kept, not merely that parsing ended
        // without an error.
        EXPECT_EQ(Depth(document), 512);
        EXPECT_EQ(ManifestYaml::ParseYamlManifest(NestedManifest(512, flow)).Id, "Nested.Deep");
        // Together with 512 being accepted, this fixes the exact boundary for both readers.
        EXPECT_THROW(ManifestYaml::ParseYamlManifestDocuments(NestedManifest(513, flow)),
                     Lumapak::Core::InvalidDataError);
        EXPECT_THROW(ManifestYaml::ParseYamlManifest(NestedManifest(513, flow)), Lumapak::Core::InvalidDataError);
    }
}

} // namespace

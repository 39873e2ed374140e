/*
 * Feeds small JSON answers to RestSource::ParseRestManifest and
 * RestSource::BuildStructuredDocuments and pins what comes out. The two give different views of an
 * answer: the Manifest record has blank list texts dropped and fallbacks filled in, while the
 * documents are copies of the answer's nodes with blanks kept and a few keys stamped on. Show and
 * ShowAll turn those document trees into text, so key order and spelling take part in the
 * comparison. One large answer, TwoVersions, serves a full read of both views; the tables and
 * small answers after it isolate fallbacks, odd spellings and faulty kinds. The tests share only
 * constants and run in any order.
 */
#include "Vestrel/Tamsel/Core/RestSource.h"

#include "Lumapak/Core/Errors.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <variant>

using namespace Vestrel::Tamsel::Core;

namespace {

// A document tree as compact text: numbers in their shortest form, keys as they are held.
std::string Show(const PlainValue& value) {
    // Recurses through the tree: the visitor picks one branch for the kind held, and mappings and
    // sequences call Show again for their children.
    return std::visit(
        [](const auto& item) -> std::string {
            using T = std::decay_t<decltype(item)>;
            // These tests have to be if constexpr. The visitor is instantiated for each kind, and
            // a body such as the one reading entry.Key compiles for mappings only; a plain if
            // would try to compile it for a double as well.
            if constexpr (std::is_same_v<T, std::monostate>) {
                return "null";
            } else if constexpr (std::is_same_v<T, std::string>) {
                // The text goes in without escaping, so a quote inside a value would show bare and
                // look like the end of the text.
                return "\"" + item + "\"";
            } else if constexpr (std::is_same_v<T, bool>) {
                return item ? "true" : "false";
            } else if constexpr (std::is_same_v<T, double>) {
                // The trailing d shows that the number is held as a double: JSON 3 becomes 3d. A
                // number held as some integer kind would fall to the last branch and fail the
                // comparison.
                return fmt::format("{}d", item);
            } else if constexpr (std::is_same_v<T, PlainMapping>) {
                // The text starts with one character, so a size above 1 means that an entry has
                // been written and a comma is due. Entries are taken in the order held, without
                // sorting, which is what lets the tests check key order.
                std::string out = "{";
                for (const auto& entry : item) {
                    // The inner parentheses matter: they build a std::string first. Without them
                    // the comma literal and the quote literal would be two char pointers, which
                    // cannot be added.
                    out += (out.size() > 1 ? "," : "") + ("\"" + entry.Key + "\":") + Show(entry.Value);
                }
                return out + "}";
            } else if constexpr (std::is_same_v<T, PlainSequence>) {
                std::string out = "[";
                for (const auto& element : item) {
                    out += (out.size() > 1 ? "," : "") + Show(element);
                }
                return out + "]";
            } else {
                // Catches the remaining kinds of the variant, so that an unexpected one shows up
                // as a readable mismatch in the expected text.
                return "<other kind>";
            }
        },
        value.Value);
}

// Gives one text per document, so a failed vector comparison prints whole documents that can be
// read side by side with the expected ones.
std::vector<std::string> ShowAll(const PlainSequence& documents) {
    std::vector<std::string> shown;
    for (const auto& document : documents) {
        shown.push_back(Show(document));
    }
    return shown;
}

// A package with two versions: 2.0 with its own locale, installers and locales, 1.0 bare.
constexpr const char* TwoVersions = R"({"Data":{
  "PackageIdentifier":"Vendor.App","Moniker":"app","NestedInstallerType":"exe",
  "NestedInstallerFiles":[{"RelativeFilePath":"top\\app.exe","PortableCommandAlias":"app"}],
  "DefaultLocale":{"PackageName":"Data App","Icons":[{"IconUrl":"https://cdn.example/data.png"}]},
  "Versions":[
    {"PackageVersion":"1.0","Installers":[]},
    {"PackageVersion":"2.0","ManifestVersion":"1.9.0",
     "InstallerSwitches":{"Silent":"/S","Log":"/log"},
     "PackageDependencies":["Dep.Top"],
     "DefaultLocale":{"PackageLocale":"de-DE","Publisher":"Vendor","PackageName":"App",
       "ShortDescription":"Short","License":"MIT","Tags":["a","",null,"b"],
       "Documentations":[{"DocumentLabel":"Guide","DocumentUrl":"https://docs.example"},{"DocumentLabel":"No url"}],
       "Agreements":[{"AgreementLabel":"Terms","Agreement":"Text","AgreementUrl":"https://terms.example"},{}]},
     "Installers":[
       {"Architecture":"x64","InstallerType":"zip","InstallerUrl":"https://dl.example/a.zip","InstallerSha256":"AA",
        "Scope":"user","InstallerSwitches":{"Silent":"/quiet","Custom":"/c"},"Commands":["app",""],
        "NestedInstallerFiles":[{"RelativeFilePath":"own.exe"},{"RelativeFilePath":"  "},"skip"]},
       {"Architecture":"arm64","NestedInstallerType":"msi","ProductCode":"{P}","UpgradeCode":"{U}",
        "PackageFamilyName":"Vendor.App_abc","ReleaseDate":"2026-01-02","InstallerLocale":"en-US"}],
     "Locales":[{"PackageLocale":"fr-FR","packageidentifier":"wrong","ShortDescription":"Court"}]}]}})";

// Values are expected from three places: the version 2.0 node first, then the surrounding data
// node, and the caller's arguments for what the answer does not say.
TEST(RestManifestReader, TheRequestedVersionIsReadFromItsOwnNodes) {
    // Version 2.0 is the second item of the list, so taking the first one would fail here. The
    // answer names no channel, so "stable" can come only from the argument.
    const auto result =
        RestSource::ParseRestManifest(TwoVersions, std::string("asked.id"), std::string("2.0"), std::string("stable"));
    // A reference into result, which therefore has to stay alive for the rest of the test.
    const Manifest& m = result.Manifest;
    // The data node's own identifier wins over "asked.id". The asked one counts only when the
    // answer has none, as MissingMembersGiveEmptyValues shows.
    EXPECT_EQ(m.Id, "Vendor.App");
    // Both nodes hold a DefaultLocale: the data node says "Data App", the version says "App", and
    // the version's is used.
    EXPECT_EQ(m.Name, "App");
    EXPECT_EQ(m.Version, "2.0");
    EXPECT_EQ(m.Channel, "stable");
    EXPECT_EQ(m.Publisher, "Vendor");
    EXPECT_EQ(m.ShortDescription, "Short");
    EXPECT_EQ(m.Description, "Short") << "the short description stands in";
    EXPECT_EQ(m.Moniker, "app");
    EXPECT_EQ(m.License, "MIT");
    // No node holds this member, and an optional text is then null, not an empty text.
    EXPECT_EQ(m.PackageUrl, std::nullopt);
    // The answer lists "a", "", null and "b"; the empty text and the null are dropped and the
    // order stays.
    EXPECT_EQ(*m.Tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(*m.PackageDependencies, std::vector<std::string>{"Dep.Top"});
    // The answer holds two items. The one with a label but no address is dropped, unlike an empty
    // agreement below, which is kept.
    ASSERT_EQ(m.Documentation->size(), 1u);
    EXPECT_EQ(m.Documentation->at(0), (Documentation{std::string("Guide"), std::string("https://docs.example")}));
    ASSERT_EQ(m.Agreements->size(), 2u);
    EXPECT_EQ(m.Agreements->at(0).Url, "https://terms.example");
    EXPECT_EQ(m.Agreements->at(1), PackageAgreement{}) << "an empty item is an agreement of three nulls";
    ASSERT_EQ(m.Icons->size(), 1u) << "the data node's locale gives the icons the version's lacks";
    EXPECT_EQ(m.Icons->at(0).IconUrl, "https://cdn.example/data.png");

    ASSERT_EQ(m.Installers->size(), 2u);
    const Installer& zip = m.Installers->at(0);
    EXPECT_EQ(zip.Architecture, "x64");
    EXPECT_EQ(zip.Url, "https://dl.example/a.zip");
    EXPECT_EQ(zip.Sha256, "AA");
    EXPECT_EQ(zip.Scope, "user");
    EXPECT_EQ(zip.NestedInstallerType, "exe") << "from the data node";
    // Three raw items shrink to one: the blank path "  " and the bare text "skip" are passed over
    // without an error.
    ASSERT_EQ(zip.NestedInstallerFiles->size(), 1u);
    // The alias is null although the data node's list has one with "app". An installer's own list
    // replaces the outer list as a whole; items are not merged.
    EXPECT_EQ(zip.NestedInstallerFiles->at(0), (NestedInstallerFile{std::string("own.exe"), std::nullopt}));
    // Switches are merged key by key. The version gives Silent "/S" and Log "/log", the installer
    // gives Silent "/quiet" and Custom "/c"; the result is "/quiet", "/c" and "/log".
    EXPECT_EQ(zip.Switches.Silent, "/quiet");
    EXPECT_EQ(zip.Switches.Custom, "/c");
    EXPECT_EQ(zip.Switches.Log, "/log") << "merged over the version's switches";
    EXPECT_EQ(*zip.Commands, std::vector<std::string>{"app"});
    const Installer& msi = m.Installers->at(1);
    // The installer's own value wins over the data node's "exe".
    EXPECT_EQ(msi.NestedInstallerType, "msi");
    ASSERT_EQ(msi.NestedInstallerFiles->size(), 1u) << "the data node's list when the installer has none";
    // JSON and C++ both write the backslash doubled, so the two spellings stand for the same path
    // with a single backslash.
    EXPECT_EQ(msi.NestedInstallerFiles->at(0), (NestedInstallerFile{std::string("top\\app.exe"), std::string("app")}));
    EXPECT_EQ(msi.ProductCode, "{P}");
    EXPECT_EQ(msi.UpgradeCode, "{U}");
    EXPECT_EQ(msi.PackageFamilyName, "Vendor.App_abc");
    EXPECT_EQ(msi.ReleaseDate, "2026-01-02");
    EXPECT_EQ(msi.Locale, "en-US");
    // This installer has no switches of its own, so the version's "/S" comes through unchanged.
    EXPECT_EQ(msi.Switches.Silent, "/S");
    // A list absent from the answer is an empty list, not a null one; the dereference here depends
    // on that.
    EXPECT_TRUE(msi.Platforms->empty());
    EXPECT_FALSE(msi.RequireExplicitUpgrade);
}

// The documents keep the copied keys in order and in their spelling; a key set in another case
// replaces the value in place, new keys go to the end.
TEST(RestManifestReader, StructuredDocumentsOfTheRequestedVersion) {
    // The expected order is version, default locale, installer, then one document per item of
    // Locales. Version 2.0 has one such item, which makes four.
    const auto documents = RestSource::BuildStructuredDocuments(TwoVersions, std::string("asked.id"),
                                                                std::string("2.0"), std::string("stable"));
    const auto shown = ShowAll(documents);
    // Has to be an assertion that stops the test, because the indexes below would run past the end
    // of a shorter list.
    ASSERT_EQ(shown.size(), 4u);
    // "de-DE" is the PackageLocale of the version's default locale, and "1.9.0" is the version
    // node's own ManifestVersion. The edge cases below show what is written when the answer gives
    // neither: "en-US" and "1.10.0".
    EXPECT_EQ(shown[0], R"({"PackageIdentifier":"Vendor.App","PackageVersion":"2.0","DefaultLocale":"de-DE",)"
                        R"("ManifestType":"version","ManifestVersion":"1.9.0"})");
    // A copy of the version's DefaultLocale node with the stamped keys behind it. The blank and
    // null tags, the documentation without an address and the empty agreement all survive here,
    // although the Manifest record drops some of them.
    EXPECT_EQ(shown[1],
              R"({"PackageLocale":"de-DE","Publisher":"Vendor","PackageName":"App","ShortDescription":"Short",)"
              R"("License":"MIT","Tags":["a","",null,"b"],"Documentations":[{"DocumentLabel":"Guide",)"
              R"("DocumentUrl":"https://docs.example"},{"DocumentLabel":"No url"}],"Agreements":[{"AgreementLabel":)"
              R"("Terms","Agreement":"Text","AgreementUrl":"https://terms.example"},{}],)"
              R"("PackageIdentifier":"Vendor.App","PackageVersion":"2.0","ManifestType":"defaultLocale",)"
              R"("ManifestVersion":"1.9.0"})");
    // The installer document is a copy of the version node. PackageVersion and ManifestVersion are
    // already in that node, so they keep their places at the front and are not added again at the
    // end.
    EXPECT_TRUE(shown[2].starts_with(R"({"PackageVersion":"2.0","ManifestVersion":"1.9.0","InstallerSwitches":)"))
        << shown[2];
    // The locale nodes are taken out of the installer document, since they have documents of their
    // own.
    EXPECT_EQ(shown[2].find("DefaultLocale"), std::string::npos);
    EXPECT_EQ(shown[2].find("\"Locales\""), std::string::npos);
    EXPECT_NE(shown[2].find(R"("Commands":["app",""])"), std::string::npos);
    // Only the keys that the version node lacks are appended. Channel is among them because
    // "stable" is not blank; the other three documents carry no channel.
    EXPECT_TRUE(
        shown[2].ends_with(R"("PackageIdentifier":"Vendor.App","Channel":"stable","ManifestType":"installer"})"))
        << shown[2];
    // The answer spells the key "packageidentifier" with the value "wrong". The value is replaced,
    // while the spelling and the position between the two other keys stay.
    EXPECT_EQ(shown[3], R"({"PackageLocale":"fr-FR","packageidentifier":"Vendor.App","ShortDescription":"Court",)"
                        R"("PackageVersion":"2.0","ManifestType":"locale","ManifestVersion":"1.9.0"})");
}

// The edge cases of the reader, each on a small answer.
TEST(RestManifestReader, EdgeCases) {
    // Each row gives an answer, what is asked for, and the complete documents. In the third row
    // "dup" is 1, then 2, and "Dup":3 matches it regardless of case, so one key "dup" with 3d
    // remains in the first one's place. In the same row "manifestversion":"x" is overwritten with
    // "1.10.0" and keeps its spelling.
    const struct {
        const char* name;
        const char* answer;
        // When no version item matches, as with "9.9", the data node itself is copied as the
        // installer document, without its DefaultLocale and Locales but with Versions still
        // inside. The asked text is stamped as PackageVersion, even when it is empty.
        const char* version;
        // Both "" and " " leave the Channel key out; "beta" adds it, and to the installer document
        // alone.
        const char* channel;
        // Without a DefaultLocale node the whole data node is copied for the default locale
        // document, including its Versions or Locales list. That is why those lists appear in the
        // second document of the last two rows.
        std::vector<std::string> documents;
    } cases[] = {
        {"no data node: the root is it",
         R"({"PackageIdentifier":"Root.App","PackageName":"Root"})",
         "1.0",
         "",
         {R"({"PackageIdentifier":"Root.App","PackageVersion":"1.0","DefaultLocale":"en-US","ManifestType":"version","ManifestVersion":"1.10.0"})",
          R"({"PackageIdentifier":"Root.App","PackageName":"Root","PackageVersion":"1.0","PackageLocale":"en-US","ManifestType":"defaultLocale","ManifestVersion":"1.10.0"})",
          R"({"PackageIdentifier":"Root.App","PackageName":"Root","PackageVersion":"1.0","ManifestType":"installer","ManifestVersion":"1.10.0"})"}},
        {"version not held: the data node without its locales",
         R"({"Data":{"PackageIdentifier":"A","DefaultLocale":{"PackageName":"N"},"Locales":[],"Versions":[{"PackageVersion":"1.0"}],"Count":3}})",
         "9.9",
         " ",
         {R"({"PackageIdentifier":"A","PackageVersion":"9.9","DefaultLocale":"en-US","ManifestType":"version","ManifestVersion":"1.10.0"})",
          R"({"PackageName":"N","PackageIdentifier":"A","PackageVersion":"9.9","PackageLocale":"en-US","ManifestType":"defaultLocale","ManifestVersion":"1.10.0"})",
          R"({"PackageIdentifier":"A","Versions":[{"PackageVersion":"1.0"}],"Count":3d,"PackageVersion":"9.9","ManifestType":"installer","ManifestVersion":"1.10.0"})"}},
        {"numbers become doubles, a repeated member keeps its last value, keys in another case merge, an empty "
         "identifier stays",
         R"({"PackageIdentifier":"","Big":18446744073709551615,"Neg":-2,"F":0.5,"B":true,"N":null,"dup":1,"dup":2,"Dup":3,"manifestversion":"x"})",
         "",
         "",
         {R"({"PackageIdentifier":"","PackageVersion":"","DefaultLocale":"en-US","ManifestType":"version","ManifestVersion":"1.10.0"})",
          R"({"PackageIdentifier":"","Big":1.8446744073709552e+19d,"Neg":-2d,"F":0.5d,"B":true,"N":null,"dup":3d,"manifestversion":"1.10.0","PackageVersion":"","PackageLocale":"en-US","ManifestType":"defaultLocale"})",
          R"({"PackageIdentifier":"","Big":1.8446744073709552e+19d,"Neg":-2d,"F":0.5d,"B":true,"N":null,"dup":3d,"manifestversion":"1.10.0","PackageVersion":"","ManifestType":"installer"})"}},
        {"a version item without a version matches no version asked for",
         R"({"Versions":[{"Installers":[]},{"PackageVersion":"1.0"}]})",
         "1.0",
         "beta",
         {R"({"PackageIdentifier":"asked","PackageVersion":"1.0","DefaultLocale":"en-US","ManifestType":"version","ManifestVersion":"1.10.0"})",
          R"({"Versions":[{"Installers":[]},{"PackageVersion":"1.0"}],"PackageIdentifier":"asked","PackageVersion":"1.0","PackageLocale":"en-US","ManifestType":"defaultLocale","ManifestVersion":"1.10.0"})",
          R"({"PackageVersion":"1.0","PackageIdentifier":"asked","Channel":"beta","ManifestType":"installer","ManifestVersion":"1.10.0"})"}},
        {"a locale item that is no object copies to an empty document",
         R"({"Locales":["fr",{"X":1}]})",
         "1",
         "",
         {R"({"PackageIdentifier":"asked","PackageVersion":"1","DefaultLocale":"en-US","ManifestType":"version","ManifestVersion":"1.10.0"})",
          R"({"Locales":["fr",{"X":1d}],"PackageIdentifier":"asked","PackageVersion":"1","PackageLocale":"en-US","ManifestType":"defaultLocale","ManifestVersion":"1.10.0"})",
          R"({"PackageIdentifier":"asked","PackageVersion":"1","ManifestType":"installer","ManifestVersion":"1.10.0"})",
          R"({"PackageIdentifier":"asked","PackageVersion":"1","ManifestType":"locale","ManifestVersion":"1.10.0"})",
          R"({"X":1d,"PackageIdentifier":"asked","PackageVersion":"1","ManifestType":"locale","ManifestVersion":"1.10.0"})"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing the whole list checks the number and order of the documents too. "asked"
        // appears only in the rows whose answer has no PackageIdentifier; an identifier that is
        // present but empty is not replaced.
        EXPECT_EQ(ShowAll(RestSource::BuildStructuredDocuments(c.answer, std::string("asked"), std::string(c.version),
                                                               std::string(c.channel))),
                  c.documents);
    }
}

// Covers the fallbacks: version "9" is not in the answer, so the data node is read in its place,
// and the identifier comes from the caller.
TEST(RestManifestReader, MissingMembersGiveEmptyValues) {
    const auto m =
        RestSource::ParseRestManifest(R"({"Data":{"PackageName":"Only","Versions":[{"PackageVersion":"1"}]}})",
                                      std::string("asked"), std::string("9"), std::nullopt)
            .Manifest;
    EXPECT_EQ(m.Id, "asked");
    EXPECT_EQ(m.Name, "Only");
    // A null channel stays null and is not turned into an empty text.
    EXPECT_EQ(m.Channel, std::nullopt);
    EXPECT_TRUE(m.Installers->empty()) << "read from the data node, which has none";
    EXPECT_TRUE(m.Tags->empty());
    // The short description normally stands in for this one, but neither is present here.
    EXPECT_EQ(m.Description, std::nullopt);

    // With nothing in the answer, the name becomes an empty text while the publisher is null, so
    // callers have to test the two differently.
    const auto empty = RestSource::ParseRestManifest("{}", std::string("asked"), std::string("1"), std::string());
    EXPECT_EQ(empty.Manifest.Name, "");
    EXPECT_EQ(empty.Manifest.Publisher, std::nullopt);
}

// The version and root built around each row's installer hold neither switches nor dependencies,
// so the expected values can come only from the installer itself.
TEST(RestManifestReader, SwitchesAndDependencies) {
    const struct {
        const char* name;
        const char* installer;
        // Null means that no silent switch was found. In the first row InstallerSwitches is
        // present but is a text; its presence alone keeps the older Switches object from being
        // read, so "/old" must not appear.
        Text silent;
        // In the dependencies object six items give two names: "A" directly and "B" from its
        // PackageIdentifier. The object without an identifier, the number 7, the blank text and
        // the null identifier are skipped. The flat list is preferred only if something remains
        // after blanks are dropped, so [""] gives way to the nested "A".
        std::vector<std::string> dependencies;
    } cases[] = {
        {"switches as a text: empty, the old name not asked",
         R"({"InstallerSwitches":"/S","Switches":{"Silent":"/old"}})",
         std::nullopt,
         {}},
        {"the old name alone", R"({"Switches":{"Silent":"/old"}})", std::string("/old"), {}},
        {"dependencies object",
         R"({"Dependencies":{"PackageDependencies":["A",{"PackageIdentifier":"B"},{"MinimumVersion":"1"},7," ",{"PackageIdentifier":null}]}})",
         std::nullopt,
         {"A", "B"}},
        {"the flat list wins",
         R"({"PackageDependencies":["Flat"],"Dependencies":{"PackageDependencies":["A"]}})",
         std::nullopt,
         {"Flat"}},
        {"an empty flat list gives way",
         R"({"PackageDependencies":[""],"Dependencies":{"PackageDependencies":["A"]}})",
         std::nullopt,
         {"A"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The installer text is spliced in unchanged, so it has to be a complete JSON object. The
        // closing text ends the installer list, the version, the version list and the root, in
        // that order.
        const std::string answer =
            std::string(R"({"Versions":[{"PackageVersion":"1","Installers":[)") + c.installer + "]}]}";
        const auto m =
            RestSource::ParseRestManifest(answer, std::string("id"), std::string("1"), std::string()).Manifest;
        ASSERT_EQ(m.Installers->size(), 1u);
        EXPECT_EQ(m.Installers->at(0).Switches.Silent, c.silent);
        // Rows without dependencies expect an empty list here, so the pointer must be set even
        // then.
        EXPECT_EQ(*m.Installers->at(0).PackageDependencies, c.dependencies);
    }
}

// Four items go in and two come out: the one whose only text is blank and the number 3 are
// dropped, while an icon with just a theme is kept although it has no address.
TEST(RestManifestReader, IconsSkipBlankItems) {
    const auto m =
        RestSource::ParseRestManifest(
            R"({"DefaultLocale":{"Icons":[{"IconUrl":" "},{"IconTheme":"dark"},3,{"IconUrl":"u","IconSha256":"S"}]}})",
            std::string("id"), std::string("1"), std::string())
            .Manifest;
    ASSERT_EQ(m.Icons->size(), 2u);
    EXPECT_EQ(m.Icons->at(0).IconTheme, "dark");
    EXPECT_EQ(m.Icons->at(1).IconSha256, "S");
}

// Kinds that do not fit raise the reader's error; so does text that is no JSON.
TEST(RestManifestReader, KindsThatDoNotFitRaise) {
    // Strictness depends on the place: a number in Tags raises, while a number in the dependencies
    // object or in Icons is skipped, as the tests above show. 1e999 is well-formed JSON but lies
    // beyond the range of a double, and it raises even under a key that the manifest does not use.
    for (const char* answer : {
             R"({"Data":"x"})",
             R"({"Data":{"Versions":[1]}})",
             R"({"Versions":[{"PackageVersion":1}]})",
             R"({"Versions":[{"PackageVersion":"1","Installers":["x"]}]})",
             R"({"PackageIdentifier":5})",
             R"({"PackageName":[]})",
             R"({"DefaultLocale":"en-US"})",
             R"({"Tags":[1]})",
             R"({"Versions":[{"PackageVersion":"1","Installers":[{"Commands":[{}]}]}]})",
             R"({"Big":1e999})",
             "[",
         }) {
        // The answer is streamed into the message because the loop has no row names to tell the
        // failing one.
        EXPECT_THROW(RestSource::ParseRestManifest(answer, std::string("id"), std::string("1"), std::string()),
                     Lumapak::Core::InvalidDataError)
            << answer;
    }
}

} // namespace

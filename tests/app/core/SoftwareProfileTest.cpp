#include "VKZ/UpdateManager/Core/StateStore.h"

#include "Lumapak/Core/Errors.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace VKZ::UpdateManager::Core;
using Lumapak::Core::InvalidDataError;

const std::string kSchemaMessage = "Ungültiges Profil oder nicht unterstützte Schemaversion.";
const std::string kManagerMessage = "Das Profil enthält einen unbekannten Manager oder eine leere Paket-ID.";
const std::string kSourceMessage = "Profilquellen müssen absolute URLs ohne Zugangsdaten oder Abfrageparameter sein.";
const std::string kEnvironmentMessage = "Umgebungen im Profil müssen portable Bezeichnungen sein, keine lokalen Pfade.";
const std::string kSizeMessage = "Das Profil überschreitet 4 MiB.";

std::string ErrorOf(const std::string& text) {
    try {
        StateStore::ImportProfile(text);
    } catch (const InvalidDataError& error) {
        return error.what();
    }
    return "accepted";
}

ProfilePackage Package(std::string managerId = "winget", std::string source = "https://cdn.example.org/cache") {
    return ProfilePackage{std::move(managerId), std::move(source), "Git.Git", "", "", "", ""};
}

std::string ExportErrorOf(const SoftwareProfile& profile) {
    try {
        StateStore::ExportProfile(profile);
    } catch (const InvalidDataError& error) {
        return error.what();
    }
    return "accepted";
}

TEST(SoftwareProfileTest, GoldenProfileImportsAndExportsByteForByte) {
    const auto text = VkzTest::ReadFile(VkzTest::FixturePath("profile.json"));
    const auto profile = StateStore::ImportProfile(text);
    EXPECT_EQ(profile.Name, "B\u00fcro-PC & Labor");
    ASSERT_EQ(profile.Packages.size(), 2u);
    EXPECT_EQ(profile.Packages[1].Environment, "Python 1");
    EXPECT_EQ(StateStore::ExportProfile(profile), text);
    EXPECT_EQ(StateStore::ImportProfile(StateStore::ExportProfile(profile)), profile);
}

TEST(SoftwareProfileTest, PackageRulesAreCheckedInOrder) {
    struct Case {
        const char* Name;
        const char* Package;
        std::string Expected;
    } cases[] = {
        {"known manager", R"("ManagerId": "pwsh", "Source": "https://a.example/", "PackageId": "x")", {}},
        {"manager in other case", R"("ManagerId": "WinGet", "Source": "https://a.example/", "PackageId": "x")",
         kManagerMessage},
        {"unknown manager", R"("ManagerId": "apt", "Source": "https://a.example/", "PackageId": "x")", kManagerMessage},
        {"no manager", R"("Source": "https://a.example/", "PackageId": "x")", kManagerMessage},
        {"blank package id", R"("ManagerId": "pip", "Source": "https://a.example/", "PackageId": " \u3000")",
         kManagerMessage},
        {"no package id, bad source too", R"("ManagerId": "pip", "Source": "relative")", kManagerMessage},
        {"no source", R"("ManagerId": "npm", "PackageId": "x")", kSourceMessage},
        // A null text the rules look at is an absent one, refused with the rule's message.
        {"null manager", R"("ManagerId": null, "Source": "https://a.example/", "PackageId": "x")", kManagerMessage},
        {"null package id", R"("ManagerId": "npm", "Source": "https://a.example/", "PackageId": null)",
         kManagerMessage},
        {"null source", R"("ManagerId": "npm", "Source": null, "PackageId": "x")", kSourceMessage},
        {"relative source", R"("ManagerId": "npm", "Source": "/feed", "PackageId": "x")", kSourceMessage},
        {"credentials", R"("ManagerId": "npm", "Source": "https://u:p@a.example/", "PackageId": "x")", kSourceMessage},
        {"query", R"("ManagerId": "npm", "Source": "https://a.example/?k=v", "PackageId": "x")", kSourceMessage},
        {"fragment", R"("ManagerId": "npm", "Source": "https://a.example/#top", "PackageId": "x")", kSourceMessage},
        {"file URL", R"("ManagerId": "scoop", "Source": "file:///C:/feed", "PackageId": "x")", {}},
        {"drive colon", R"("ManagerId": "pip", "Source": "https://a.example/", "PackageId": "x", "Environment": "C:")",
         kEnvironmentMessage},
        {"backslash", R"("ManagerId": "pip", "Source": "https://a/", "PackageId": "x", "Environment": "a\\b")",
         kEnvironmentMessage},
        {"slash", R"("ManagerId": "pip", "Source": "https://a/", "PackageId": "x", "Environment": "a/b")",
         kEnvironmentMessage},
        {"portable label",
         R"("ManagerId": "pip", "Source": "https://a/", "PackageId": "x", "Environment": "Python 2")",
         {}},
        {"null environment", R"("ManagerId": "pip", "Source": "https://a/", "PackageId": "x", "Environment": null)",
         "could not be read as a string"},
        {"unknown member", R"("ManagerId": "pip", "Source": "https://a/", "PackageId": "x", "Comment": "")",
         "$.Packages[0].Comment is not part of the format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto error = ErrorOf(std::string(R"({"Packages": [{)") + c.Package + "}]}");
        if (c.Expected.empty()) {
            EXPECT_EQ(error, "accepted");
        } else {
            EXPECT_NE(error.find(c.Expected), std::string::npos) << error;
        }
    }
}

TEST(SoftwareProfileTest, ProfileRulesAreChecked) {
    struct Case {
        const char* Name;
        std::string Text;
        std::string Expected;
    } cases[] = {
        {"no name keeps the default", "{}", "accepted"},
        {"blank name", R"({"Name": "   "})", kSchemaMessage},
        {"empty name", R"({"Name": ""})", kSchemaMessage},
        {"null name", R"({"Name": null})", kSchemaMessage},
        {"newer schema", R"({"SchemaVersion": 2})", kSchemaMessage},
        {"null document", "null", "Das Profil ist leer."},
        {"null packages", R"({"Packages": null})", "$.Packages could not be read as an array"},
        {"comment member", R"({"Comment": "x"})", "$.Comment is not part of the format"},
        {"malformed", R"({"Name": )", "not a valid JSON document"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto error = ErrorOf(c.Text);
        EXPECT_NE(error.find(c.Expected), std::string::npos) << error;
    }
    EXPECT_EQ(StateStore::ImportProfile("{}").Name, "VKZ Standard-PC");
}

TEST(SoftwareProfileTest, AtMost1000Packages) {
    SoftwareProfile profile;
    profile.Packages.assign(1000, Package());
    const auto text = StateStore::ExportProfile(profile);
    EXPECT_EQ(StateStore::ImportProfile(text).Packages.size(), 1000u);
    profile.Packages.push_back(Package());
    EXPECT_EQ(ExportErrorOf(profile), kSchemaMessage);
}

TEST(SoftwareProfileTest, SizeLimitCountsUtf16CodeUnits) {
    // "ä" is two bytes of UTF-8 but one code unit; "😀" four bytes but two code units.
    const std::string head = R"({"Name": ")";
    const std::string tail = R"("})";
    const auto textOf = [&](std::size_t units) {
        std::string fill;
        std::size_t count = head.size() + tail.size();
        while (count + 2 <= units) {
            fill += "\U0001F600";
            count += 2;
        }
        while (count < units) {
            fill += "\u00e4";
            ++count;
        }
        return head + fill + tail;
    };
    EXPECT_EQ(ErrorOf(textOf(4'194'304)), "accepted");
    EXPECT_EQ(ErrorOf(textOf(4'194'305)), kSizeMessage);
}

TEST(SoftwareProfileTest, ExportRefusesWhatImportWouldRefuse) {
    SoftwareProfile profile;
    profile.Packages = {Package("winget", "feeds/local")};
    EXPECT_EQ(ExportErrorOf(profile), kSourceMessage);
    profile.Packages = {Package("dotnet-tool")};
    profile.Packages[0].Environment = "Projekt 1";
    EXPECT_EQ(ExportErrorOf(profile), "accepted");
}

TEST(KnownManagerIdsTest, AreTheEightIdentifiers) {
    EXPECT_EQ(StateStore::KnownManagerIds(),
              (std::set<std::string, std::less<>>{"winget", "chocolatey", "scoop", "npm", "pip", "dotnet-tool", "winps",
                                                  "pwsh"}));
}

} // namespace

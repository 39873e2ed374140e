#include "Vestrel/Tamsel/Core/SourceStoreManager.h"

#include "Vestrel/Tamsel/Core/SourceStoreJson.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/Core/Text/Formats.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "Lumapak/Platform/PackageIdentity.h"
#include "Lumapak/Platform/ProcessToken.h"

#include "TestSupport.h"
#include "WingetStandin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

using namespace Vestrel::Tamsel::Core;
using namespace std::chrono_literals;
using VkzTest::ReadFile;
using VkzTest::TempDir;
using VkzTest::WriteFile;

namespace fs = std::filesystem;

namespace {

using VkzTest::ExportAnswer;
using VkzTest::UnelevatedToken;

// Shared by the tests that build a packaged root: the manager recognises that layout by the folder
// chain "Packages", this family name and "LocalState", so a change here moves the expected paths
// with it.
constexpr std::string_view kFamily = "Microsoft.DesktopAppInstaller_8wekyb3d8bbwe";

std::vector<std::string> Names(const SourceStore& store) {
    std::vector<std::string> names;
    for (const auto& source : *store.Sources) {
        names.push_back(source.Name.value_or("<none>") + "=" + source.Identifier.value_or("<none>"));
    }
    return names;
}

// --- The application root and its layouts ------------------------------------------------------

TEST(SourceStoreLayout, PackagedOnlyForAppInstallersOwnDataFolderInAnyLetterCase) {
    TempDir dir;
    struct Case {
        fs::path Root;
        bool Packaged;
    };
    // The accepted spellings differ only in letter case, a trailing separator or a "sub/.."
    // detour, which shows that the path is normalised before its last three folders are compared.
    // Each rejected row breaks one link: another family, a parent that is not "Packages", or a
    // last folder other than "LocalState". The row directly under "/" has no "Packages" above the
    // family folder, so the check has to cope with a path that is too short.
    const Case cases[] = {
        {dir / "Packages" / std::string(kFamily) / "LocalState", true},
        {dir / "packages" / "microsoft.desktopappinstaller_8wekyb3d8bbwe" / "localstate", true},
        {dir / "Packages" / std::string(kFamily) / "LocalState" / "", true},
        {dir / "Packages" / std::string(kFamily) / "LocalState" / "sub" / "..", true},
        {dir / "Packages" / "Other.App_8wekyb3d8bbwe" / "LocalState", false},
        {dir / "Elsewhere" / std::string(kFamily) / "LocalState", false},
        {dir / "Packages" / std::string(kFamily) / "LocalCache", false},
        {fs::path("/") / std::string(kFamily) / "LocalState", false},
        {dir / "Vestrel" / "Tamsel", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Root.string());
        EXPECT_EQ(SourceStoreManager::UsesPackagedLayout(c.Root), c.Packaged);
    }
}

TEST(SourceStoreLayout, TheDefaultRootFollowsThePackageIdentity) {
    // Expected paths start from the same known folder the manager asks for, so the test does not
    // depend on the account it runs under.
    const fs::path local = Lumapak::Platform::GetKnownFolder(Lumapak::Platform::KnownFolder::LocalApplicationData);
    EXPECT_EQ(SourceStoreManager::NormalizeAppRoot(Text()), local / "Vestrel" / "Tamsel");
    EXPECT_EQ(SourceStoreManager::NormalizeAppRoot(Text("  ")), local / "Vestrel" / "Tamsel");
    // An empty path stands for the default root here too. This creates folders below the known
    // local data folder and not in a TempDir, so they remain after the test.
    SourceStoreManager::EnsureAppDirs(fs::path());
    EXPECT_TRUE(fs::is_directory(local / "Vestrel" / "Tamsel" / "sources"));

    // From here to the end of the scope the process counts as packaged. The checks above need the
    // other identity, so they have to come before this line.
    Lumapak::Platform::ScopedPackageIdentityOverride packaged(true);
    const fs::path root = SourceStoreManager::NormalizeAppRoot(Text());
    EXPECT_EQ(root, local / "Packages" / std::string(kFamily) / "LocalState");
    EXPECT_TRUE(SourceStoreManager::UsesPackagedLayout(root));
    // The empty path is resolved through the same default, so the pins file gets the packaged name
    // "pinning.db" and not "pins.db".
    EXPECT_EQ(SourceStoreManager::PinsDbPath(fs::path()), root / "pinning.db");
}

TEST(SourceStoreLayout, ARelativeRootIsTakenFromTheCurrentFolder) {
    // The "." step and the trailing separator both disappear: "state/./core/" becomes "state/core"
    // below the current folder. Without that, two spellings of one root would compare as different
    // paths.
    EXPECT_EQ(SourceStoreManager::NormalizeAppRoot(Text("state/./core/")), fs::current_path() / "state" / "core");
}

TEST(SourceStoreLayout, PathsOfBothLayouts) {
    TempDir dir;
    const fs::path priv = dir / "core";
    const fs::path pkg = dir / "Packages" / std::string(kFamily) / "LocalState";
    // The name holds two characters a folder name cannot carry, ":" and "/", while the identifier
    // is plain. The expected folder therefore tells which of the two was used: "corp_eu_west"
    // comes from the name, "Corp.Id" from the identifier.
    const SourceRecord odd("corp:eu/west", SourceKind::Rest, "https://corp.example", "Corp.Id");
    const SourceRecord winget = SourceStore::Default().Sources->front();
    struct Case {
        fs::path Actual;
        fs::path Expected;
    };
    // In the private layout the last argument chooses between name (false) and identifier (true).
    // The packaged layout uses the identifier even when false is passed, and puts a folder for the
    // source type above it. The packaged installed.db is the exception to that: it sits in the
    // identifier's folder directly below the root, without the type folder.
    const Case cases[] = {
        {SourceStoreManager::SourceStateDir(odd, priv, false), priv / "sources" / "corp_eu_west"},
        {SourceStoreManager::SourceStateDir(odd, priv, true), priv / "sources" / "Corp.Id"},
        {SourceStoreManager::SourceStateDir(winget, priv, true),
         priv / "sources" / "Microsoft.Winget.Source_8wekyb3d8bbwe"},
        {SourceStoreManager::SourceInstalledDbPath(odd, priv, false),
         priv / "sources" / "corp_eu_west" / "installed.db"},
        {SourceStoreManager::PinsDbPath(priv), priv / "pins.db"},
        {SourceStoreManager::GetPackagedFileCacheRoot(priv), priv / "Microsoft" / "Windows Package Manager"},
        {SourceStoreManager::SystemWingetMirrorStorePath(priv), priv / "system-sources.json"},
        {SourceStoreManager::SystemWingetMirrorExportStampPath(pkg), pkg / "system-sources.stamp"},
        {SourceStoreManager::SourceStateDir(odd, pkg, false), pkg / "Microsoft.Rest" / "Corp.Id"},
        {SourceStoreManager::SourceStateDir(winget, pkg, false),
         pkg / "Microsoft.PreIndexed.Package" / "Microsoft.Winget.Source_8wekyb3d8bbwe"},
        {SourceStoreManager::SourceInstalledDbPath(odd, pkg, false), pkg / "Corp.Id" / "installed.db"},
        {SourceStoreManager::PinsDbPath(pkg), pkg / "pinning.db"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.Actual, c.Expected);
    }
}

TEST(SourceStoreLayout, SanitizedSegmentsStayOneFolderBelowTheirParent) {
    struct Case {
        std::string_view Input;
        std::string Expected;
    };
    // Reserved and control characters become "_" one for one, so "name. ." ends in three
    // underscores for its dot, space and dot. Dots and spaces are replaced only at the end, which
    // is why ".hidden" stays. Device names get a leading "_" in any letter case and with any of
    // the extensions tried, but COM0, LPT10 and CONSOLE are not device names. "aux." becomes
    // "aux_" without a prefix, because replacing its dot already makes it an ordinary name. The
    // explicit length 14 keeps the text after the embedded NUL in the input.
    const Case cases[] = {
        {"winget", "winget"},
        {"a\\b/c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
        {".", "_"},
        {"..", "__"},
        {"name. .", "name___"},
        {"trail ", "trail_"},
        {".hidden", ".hidden"},
        {std::string_view("tab\tnew\nnul\0x\x7f", 14), "tab_new_nul_x_"},
        {"", "_"},
        {"CON", "_CON"},
        {"nul.txt", "_nul.txt"},
        {"Com7.tar.gz", "_Com7.tar.gz"},
        {"lpt9", "_lpt9"},
        {"COM0", "COM0"},
        {"LPT10", "LPT10"},
        {"CONSOLE", "CONSOLE"},
        {"aux.", "aux_"},
        {"Grüße", "Grüße"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Input));
        EXPECT_EQ(SourceStoreManager::SanitizePathSegment(c.Input), c.Expected);
    }
}

// --- "sources.json" --------------------------------------------------------------------------------

TEST(SourcesJson, WritesEveryMemberInOrderWithSevenFractionDigitsAndZ) {
    // Every member gets a value that differs from a fresh record's, so a member that the writer or
    // the reader drops shows up as a difference.
    SourceRecord full("corp", SourceKind::Rest, "https://corp.example/api", "corp-id");
    full.TrustLevel = "Trusted";
    full.Explicit = true;
    full.Priority = -4;
    // The fraction .123456789 has more digits than the file holds. It is written as .1234567: the
    // last 89 ns are cut off, where rounding would have given .1234568.
    full.LastUpdate =
        UtcTime(std::chrono::sys_days(std::chrono::year(2026) / 1 / 31).time_since_epoch() + 8h + 15min + 123456789ns);
    full.SourceVersion = "1.2";
    full.ETag = "\"e\"";
    full.LastModified = "Sat, 31 Jan 2026 08:15:00 GMT";
    // The second record covers the other extreme. Its trust level is cleared explicitly so that
    // this member, too, is written as null.
    SourceRecord empty;
    empty.TrustLevel = std::nullopt;
    const SourceStore store{MakeList<SourceRecord>({full, empty})};

    EXPECT_EQ(WriteSourceStoreJson(store), "{\r\n"
                                           "  \"sources\": [\r\n"
                                           "    {\r\n"
                                           "      \"name\": \"corp\",\r\n"
                                           "      \"kind\": \"Rest\",\r\n"
                                           "      \"arg\": \"https://corp.example/api\",\r\n"
                                           "      \"identifier\": \"corp-id\",\r\n"
                                           "      \"trustLevel\": \"Trusted\",\r\n"
                                           "      \"explicit\": true,\r\n"
                                           "      \"priority\": -4,\r\n"
                                           "      \"lastUpdate\": \"2026-01-31T08:15:00.1234567Z\",\r\n"
                                           "      \"sourceVersion\": \"1.2\",\r\n"
                                           "      \"eTag\": \"\\u0022e\\u0022\",\r\n"
                                           "      \"lastModified\": \"Sat, 31 Jan 2026 08:15:00 GMT\"\r\n"
                                           "    },\r\n"
                                           "    {\r\n"
                                           "      \"name\": null,\r\n"
                                           "      \"kind\": \"PreIndexed\",\r\n"
                                           "      \"arg\": null,\r\n"
                                           "      \"identifier\": null,\r\n"
                                           "      \"trustLevel\": null,\r\n"
                                           "      \"explicit\": false,\r\n"
                                           "      \"priority\": 0,\r\n"
                                           "      \"lastUpdate\": null,\r\n"
                                           "      \"sourceVersion\": null,\r\n"
                                           "      \"eTag\": null,\r\n"
                                           "      \"lastModified\": null\r\n"
                                           "    }\r\n"
                                           "  ]\r\n"
                                           "}");

    // The round trip starts from the writer's own output. Both assertions must stop the test on
    // failure, since the lines after them dereference the result and index into its list.
    const auto back = ReadSourceStoreJson(WriteSourceStoreJson(store));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->Sources->size(), 2u);
    full.LastUpdate = UtcTime(full.LastUpdate->time_since_epoch() - 89ns); // the file keeps 100 ns ticks
    EXPECT_EQ(back->Sources->at(0), full);
    EXPECT_EQ(back->Sources->at(1), empty);
}

TEST(SourcesJson, ReadingLeniencies) {
    struct Case {
        const char* Name;
        std::string Json;
        std::vector<std::string> Expected; // "kind name trust explicit priority"; "<null>" for no store
    };
    // Values are read leniently but keys are not: "rest" and 1 both mean Rest, while "Name" is
    // ignored beside "name". A source without a kind is PreIndexed and one without a trust level
    // has "None". A missing or null "sources" still yields a store with an empty list, whereas a
    // document that is just null yields no store at all.
    const Case cases[] = {
        {"BomAndKindInAnyCaseOrAsNumber",
         "\xEF\xBB\xBF{\"sources\":[{\"name\":\"a\",\"kind\":\"rest\"},{\"name\":\"b\",\"kind\":1},"
         "{\"name\":\"c\",\"kind\":0,\"trustLevel\":\"Trusted\"}]}",
         {"Rest a None", "Rest b None", "PreIndexed c Trusted"}},
        {"UnknownAndMiscasedKeysAreIgnored",
         "{\"sources\":[{\"Name\":\"x\",\"name\":\"y\",\"extra\":[1,{}],\"explicit\":true,\"priority\":3}],"
         "\"version\":2}",
         {"PreIndexed y None explicit 3"}},
        {"NoSourcesMemberOrNullSourcesIsAnEmptyList", "{}", {}},
        {"NullSources", "{\"sources\":null}", {}},
        {"NullDocument", " null ", {"<null>"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto store = ReadSourceStoreJson(c.Json);
        std::vector<std::string> described;
        if (!store) {
            described.push_back("<null>");
        } else {
            for (const auto& s : *store->Sources) {
                // Optional parts are added only when they say something, so a zero priority leaves
                // no trace. The second row therefore reads "PreIndexed y None explicit 3", the
                // first only "Rest a None".
                described.push_back(std::string(SourceKindName(s.Kind)) + " " + s.Name.value_or("<none>") + " " +
                                    s.TrustLevel.value_or("<none>") + (s.Explicit ? " explicit " : "") +
                                    (s.Priority ? std::to_string(s.Priority) : ""));
            }
        }
        EXPECT_EQ(described, c.Expected);
    }
    // The leniency ends here. Comments, trailing commas, unknown kinds by name or number, a
    // priority of 4294967296 that does not fit 32 bits, an unreadable time, a wrong shape and
    // broken UTF-8 (0xC3 needs a continuation byte, not a bracket) all end in the same error type,
    // so callers need to catch only that one.
    for (const char* bad : {"{\"sources\":[]} // note", "{\"sources\":[],}", "{\"sources\":[{\"kind\":\"Other\"}]}",
                            "{\"sources\":[{\"kind\":2}]}", "{\"sources\":[{\"priority\":4294967296}]}",
                            "{\"sources\":[{\"lastUpdate\":\"yesterday\"}]}", "[]", "{\"sources\":{}}", "\xC3("}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ReadSourceStoreJson(bad), Lumapak::Core::InvalidDataError);
    }
}

// Gives each test one private and one packaged root, both with their folders created, so the two
// layouts can be compared side by side on the same store.
class SourceStoreFiles : public ::testing::Test {
protected:
    // Has to stay the first member: the initialisers below build their paths from it, and members
    // are initialised in the order of declaration. Destruction runs the other way round, so the
    // environment override ends before the folder object does.
    TempDir dir;
    VkzTest::ScopedEnv programData{"VKZ_PROGRAM_DATA", (dir / "ProgramData").string()};
    fs::path root = dir / "core";
    fs::path packaged = dir / "Packages" / std::string(kFamily) / "LocalState";

    void SetUp() override {
        SourceStoreManager::EnsureAppDirs(root);
        SourceStoreManager::EnsureAppDirs(packaged);
    }
};

TEST_F(SourceStoreFiles, WithoutSourcesJsonTheDefaultsAreUsedAndNothingIsWritten) {
    const SourceStore store = SourceStoreManager::Load(root);
    EXPECT_EQ(Names(store),
              (std::vector<std::string>{"winget=Microsoft.Winget.Source_8wekyb3d8bbwe", "msstore=StoreEdgeFD"}));
    EXPECT_TRUE(store.Sources->front().Arg->ends_with("/cache"));
    EXPECT_TRUE(store.Sources->back().Arg->ends_with("/v9.0"));
    EXPECT_FALSE(fs::exists(root / "sources.json"));
    // Both lists hold the same sources, so this compares the handles: each call to Default builds
    // its own list. Tests that modify a default store, as the next one does, rely on that, because
    // a shared list would carry their change into later stores.
    EXPECT_NE(SourceStore::Default().Sources, SourceStore::Default().Sources);

    // A file holding just null counts as no store and gives the two defaults again, like a missing
    // file. Malformed JSON must throw instead, or a damaged list would silently be replaced by the
    // defaults.
    WriteFile(root / "sources.json", "null");
    EXPECT_EQ(Names(SourceStoreManager::Load(root)).size(), 2u);
    WriteFile(root / "sources.json", "{\"sources\": [,]}");
    EXPECT_THROW(SourceStoreManager::Load(root), Lumapak::Core::InvalidDataError);
}

TEST_F(SourceStoreFiles, SaveWritesSourcesJsonInThePrivateLayoutAndOnlyMetadataAfterARefreshWhenPackaged) {
    SourceStore store = SourceStore::Default();
    // The version serves as a marker: it is cache metadata, so it can be looked for in
    // sources.json as well as in the packaged metadata file.
    store.Sources->front().SourceVersion = "7";
    SourceStoreManager::Save(store, root);
    EXPECT_EQ(ReadFile(root / "sources.json"), WriteSourceStoreJson(store));
    EXPECT_EQ(SourceStoreManager::Load(root).Sources->front().SourceVersion, "7");

    // Without a third argument a packaged save touches only the metadata file. The check that the
    // user sources file is absent has to come before the next save, which creates it.
    SourceStoreManager::Save(store, packaged);
    EXPECT_FALSE(fs::exists(SourceStoreManager::GetPackagedUserSourcesPath(packaged)));
    EXPECT_NE(ReadFile(packaged / "sources_metadata").find("SourceVersion: 7"), std::string::npos);
    SourceStoreManager::Save(store, packaged, SourceStoreChange::Sources);
    EXPECT_TRUE(fs::exists(SourceStoreManager::GetPackagedUserSourcesPath(packaged)));
}

TEST_F(SourceStoreFiles, SaveIsRefusedUnderASecureSettingsStubAndChangesNoFile) {
    const fs::path userSources = SourceStoreManager::GetPackagedUserSourcesPath(packaged);
    // The stub is written with leading spaces and in lower case on purpose, as both must still be
    // recognised. The private root stays unaffected, since the stub belongs to the packaged one.
    WriteFile(userSources, "  sha256:0123456789abcdef\r\n");
    WriteFile(packaged / "sources_metadata", "Sources:\n");
    EXPECT_FALSE(SourceStoreManager::UsesSystemWingetSourceCommands(root));
    ASSERT_TRUE(SourceStoreManager::UsesSystemWingetSourceCommands(packaged));
    // Both kinds of change are refused, even the one that would write only metadata. The order
    // matters inside Save: the stub has to be noticed before the first write, which the byte
    // comparisons after the loop confirm.
    for (const auto change : {SourceStoreChange::CacheMetadata, SourceStoreChange::Sources}) {
        try {
            SourceStoreManager::Save(SourceStore::Default(), packaged, change);
            FAIL() << "saved";
        } catch (const Lumapak::Core::InvalidOperationError& error) {
            EXPECT_STREQ(error.what(), "System WinGet source settings must be modified through winget.");
        }
    }
    EXPECT_EQ(ReadFile(userSources), "  sha256:0123456789abcdef\r\n");
    EXPECT_EQ(ReadFile(packaged / "sources_metadata"), "Sources:\n");
}

// --- The mirror ------------------------------------------------------------------------------------

TEST_F(SourceStoreFiles, TheMirrorIsFreshForLessThanItsMaximumAge) {
    // The clock must outlive the override that refers to it, so it is declared first. All ages
    // below are measured against this clock and stand still unless it is advanced.
    Lumapak::Core::Runtime::ManualClock clock;
    Lumapak::Core::Runtime::ScopedClockOverride useClock(clock);
    const fs::path stamp = SourceStoreManager::SystemWingetMirrorExportStampPath(root);
    // Changes only the file's write time and leaves its text alone. As freshness follows these
    // changes, the age comes from the write time and not from the time written in the stamp.
    const auto stampAt = [&](std::chrono::minutes ago) {
        fs::last_write_time(stamp, fs::file_time_type::clock::from_sys(clock.UtcNow() - ago));
    };

    SourceStoreManager::StampSystemWingetMirrorExport(root);
    EXPECT_EQ(ReadFile(stamp), Lumapak::Core::Text::FormatRoundTripUtc(clock.UtcNow()));
    EXPECT_FALSE(SourceStoreManager::SystemWingetMirrorIsFresh(root, 15min)) << "a stamp without the mirror file";

    // Completes the pair: freshness needs the mirror file as well as a recent stamp, and up to
    // here only the stamp existed.
    SourceStoreManager::SaveSystemWingetMirrorStore(root, SourceStore::Default());
    EXPECT_TRUE(SourceStoreManager::SystemWingetMirrorIsFresh(root, 15min));
    // An age counts as fresh from zero up to, but not including, the maximum: 14 of 15 minutes
    // passes and exactly 15 does not. A stamp one minute in the future gives age -1 and is stale,
    // so a clock that was set back cannot keep an old mirror in use.
    const std::pair<std::chrono::minutes, bool> ages[] = {{14min, true}, {15min, false}, {-1min, false}};
    for (const auto& [ago, fresh] : ages) {
        SCOPED_TRACE(ago.count());
        stampAt(ago);
        EXPECT_EQ(SourceStoreManager::SystemWingetMirrorIsFresh(root, 15min), fresh);
    }
    // Proves that stamping dates the file by the overridden clock. If the write time did not
    // follow the 20 minute step, the new stamp would already look older than 15 minutes.
    clock.Advance(20min);
    SourceStoreManager::StampSystemWingetMirrorExport(root);
    EXPECT_TRUE(SourceStoreManager::SystemWingetMirrorIsFresh(root, 15min));
}

TEST(SourceStoreMerge, CacheMetadataFollowsTheIdentifierIgnoringCase) {
    const auto withMetadata = [](std::string name, std::string identifier, std::string version) {
        SourceRecord source(name, SourceKind::Rest, "https://" + name, identifier);
        source.LastUpdate = UtcTime(100s);
        source.SourceVersion = version;
        source.ETag = "e-" + version;
        return source;
    };
    // Matches the previous record "old-name" through "kept.id" despite the other case and the
    // other name. The stale LastModified is there to be overwritten by an absent value.
    SourceRecord kept("kept", SourceKind::Rest, "https://kept", "KEPT.ID");
    kept.LastModified = "stale";
    // The reverse situation: a previous record has the same name but the identifier "old.id", so
    // nothing may be copied.
    SourceRecord renamed("renamed", SourceKind::Rest, "https://renamed", "new.id");
    // Without an identifier there is nothing to match on, so this record must come through
    // unchanged even though a previous one has its name.
    SourceRecord noId("noid", SourceKind::Rest, "https://noid", std::nullopt);
    SourceStore target{MakeList<SourceRecord>({kept, renamed, noId})};
    const SourceStore previous{
        MakeList<SourceRecord>({withMetadata("old-name", "kept.id", "1"), withMetadata("renamed", "old.id", "2"),
                                withMetadata("noid", "", "3"), SourceRecord()})};

    SourceStoreManager::MergeSourceCacheMetadata(target, previous);

    const auto& merged = *target.Sources;
    EXPECT_EQ(merged[0].Name, "kept");
    EXPECT_EQ(merged[0].LastUpdate, UtcTime(100s));
    EXPECT_EQ(merged[0].SourceVersion, "1");
    EXPECT_EQ(merged[0].ETag, "e-1");
    EXPECT_EQ(merged[0].LastModified, std::nullopt) << "absent values are copied too";
    EXPECT_EQ(merged[1], renamed);
    EXPECT_EQ(merged[2], noId);

    // Two previous records whose identifiers differ only in case make the lookup ambiguous, so the
    // merge throws instead of picking one of them.
    const SourceStore twice{MakeList<SourceRecord>({withMetadata("a", "Same", "1"), withMetadata("b", "same", "2")})};
    EXPECT_THROW(SourceStoreManager::MergeSourceCacheMetadata(target, twice), Lumapak::Core::ArgumentError);
}

// --- LoadEffective ---------------------------------------------------------------------------------

const std::string kExport =
    "{\"Name\":\"winget\",\"Type\":\"Microsoft.PreIndexed.Package\",\"Arg\":\"https://cdn.example/cache\","
    "\"Data\":\"Microsoft.Winget.Source_8wekyb3d8bbwe\",\"TrustLevel\":[\"Trusted\"],\"Explicit\":false}\r\n"
    "{\"Name\":\"corp\",\"Type\":\"Microsoft.Rest\",\"Arg\":\"https://corp.example\",\"Identifier\":\"corp.id\"}\r\n";

TEST(SourceStoreLoadEffective, ChoosesTheStoreAndTheModeInForce) {
    const UnelevatedToken token;
    enum class Winget { Exports, Fails, Missing };
    struct Case {
        const char* Name;
        SourceMode Requested;
        bool Packaged;
        std::optional<std::string> UserSources;
        std::optional<std::string> Mirror;
        std::optional<std::string> SourcesJson;
        Winget Program;
        std::variant<std::vector<std::string>, std::string> Expected; // names, or the error's message
        EffectiveSourceMode Mode = EffectiveSourceMode::Private;
        // True when the row must run winget exactly once. The check on the calls is what separates
        // a list read from a file from the same list obtained by an export.
        bool Exported = false;
    };
    const std::string mirror =
        R"({"sources":[{"name":"mirrored","kind":"Rest","arg":"https://m","identifier":"corp.id","eTag":"x"}]})";
    const std::string own = R"({"sources":[{"name":"own","kind":"Rest","arg":"https://own","identifier":"own.id"}]})";
    const std::vector<std::string> exported{"winget=Microsoft.Winget.Source_8wekyb3d8bbwe", "corp=corp.id"};
    const std::vector<std::string> defaults{"winget=Microsoft.Winget.Source_8wekyb3d8bbwe", "msstore=StoreEdgeFD"};
    // The rows leave several candidate lists in place at once, so the names returned show which
    // one won. An existing mirror is used without an export even though no stamp was written. A
    // null mirror is an error when the mirror was asked for, but under Auto it leads to the own
    // list. A stub overrides even a request for Private. In the packaged Private row sources.json
    // is ignored, and the tombstone removes msstore from the defaults, which leaves winget alone.
    const Case cases[] = {
        {"PrivateReadsTheOwnList",
         SourceMode::Private,
         false,
         {},
         mirror,
         own,
         Winget::Exports,
         std::vector<std::string>{"own=own.id"}},
        {"MirrorUsesAnExistingFileWithoutExporting",
         SourceMode::SystemWingetMirror,
         false,
         {},
         mirror,
         own,
         Winget::Exports,
         std::vector<std::string>{"mirrored=corp.id"},
         EffectiveSourceMode::SystemWingetMirror},
        {"MirrorWithoutAFileExports",
         SourceMode::SystemWingetMirror,
         false,
         {},
         {},
         own,
         Winget::Exports,
         exported,
         EffectiveSourceMode::SystemWingetMirror,
         true},
        {"MirrorFailuresReachTheCaller",
         SourceMode::SystemWingetMirror,
         false,
         {},
         {},
         own,
         Winget::Fails,
         std::string("Failed to export WinGet sources; winget exited with code 5.")},
        {"ANullMirrorFailsTheMirrorMode",
         SourceMode::SystemWingetMirror,
         false,
         {},
         "null",
         own,
         Winget::Exports,
         std::string("Failed to parse system WinGet mirror source store.")},
        {"AutoExportsWhenItCan",
         SourceMode::Auto,
         false,
         {},
         {},
         own,
         Winget::Exports,
         exported,
         EffectiveSourceMode::SystemWingetMirror,
         true},
        {"AutoWithoutWingetFallsBackSilently", SourceMode::Auto, false, {}, {}, {}, Winget::Missing, defaults},
        {"AutoWithANullMirrorFallsBack",
         SourceMode::Auto,
         false,
         {},
         "null",
         own,
         Winget::Exports,
         std::vector<std::string>{"own=own.id"}},
        {"AStubMeansTheExportWhateverWasAsked", SourceMode::Private, true, "SHA256:00ff", mirror, own, Winget::Exports,
         exported, EffectiveSourceMode::SystemWingetDirect, true},
        {"PackagedPrivateReadsWingetsFiles",
         SourceMode::Private,
         true,
         "Sources:\n- Name: msstore\n  IsTombstone: true\n",
         {},
         own,
         Winget::Missing,
         std::vector<std::string>{"winget=Microsoft.Winget.Source_8wekyb3d8bbwe"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new folder for each row, since an export leaves a mirror and a stamp behind that would
        // change what the next row finds.
        TempDir dir;
        VkzTest::ScopedEnv programData("VKZ_PROGRAM_DATA", (dir / "ProgramData").string());
        const fs::path root = c.Packaged ? dir / "Packages" / std::string(kFamily) / "LocalState" : dir / "core";
        SourceStoreManager::EnsureAppDirs(root);
        if (c.UserSources) {
            WriteFile(SourceStoreManager::GetPackagedUserSourcesPath(root), *c.UserSources);
        }
        if (c.Mirror) {
            WriteFile(SourceStoreManager::SystemWingetMirrorStorePath(root), *c.Mirror);
        }
        if (c.SourcesJson) {
            WriteFile(root / "sources.json", *c.SourcesJson);
        }
        VkzTest::WingetStandin winget;
        // The answer is prepared even for rows that must not run winget. An unexpected export
        // would then succeed, and show in the names or the call count.
        winget.Add(c.Program == Winget::Fails ? ExportAnswer("", 5) : ExportAnswer(kExport));
        // A missing winget is simulated by a path below the temporary folder where nothing was
        // created, so a copy installed on the machine is not meant to be found instead.
        VkzTest::ScopedEnv path("TAMSEL_WINGET_PATH",
                                c.Program == Winget::Missing ? (dir / "none").string() : winget.Program().string());

        // Rows that hold a string expect a failure. They check the error's type and exact text,
        // then skip the remaining checks, so their Mode and Exported values are not looked at.
        if (const auto* message = std::get_if<std::string>(&c.Expected)) {
            try {
                SourceStoreManager::LoadEffective(root, c.Requested);
                ADD_FAILURE() << "loaded";
            } catch (const Lumapak::Core::InvalidOperationError& error) {
                EXPECT_EQ(error.what(), *message);
            }
            continue;
        }
        const auto [store, mode] = SourceStoreManager::LoadEffective(root, c.Requested);
        EXPECT_EQ(Names(store), std::get<std::vector<std::string>>(c.Expected));
        EXPECT_EQ(mode, c.Mode);
        EXPECT_EQ(winget.Calls().size(), c.Exported ? 1u : 0u);
        // Only an export made for the mirror leaves a stamp. The stub row exports as well, but in
        // the direct mode, so there the stamp must be absent.
        const bool mirrored = c.Exported && c.Mode == EffectiveSourceMode::SystemWingetMirror;
        EXPECT_EQ(fs::exists(SourceStoreManager::SystemWingetMirrorExportStampPath(root)), mirrored);
    }
}

TEST(SourceStoreLoadEffective, ARefreshKeepsTheMetadataOfSourcesThatKeepTheirIdentifier) {
    const UnelevatedToken token;
    TempDir dir;
    const fs::path root = dir / "core";
    // Names and identifiers are set against each other: "old" shares its identifier with the
    // exported "corp" apart from case, while "winget" keeps its name but has another identifier.
    // Matching by name would get both results wrong.
    const std::string previous = R"({"sources":[{"name":"old","kind":"Rest","arg":"https://corp.example",)"
                                 R"("identifier":"CORP.ID","sourceVersion":"9","eTag":"t"},)"
                                 R"({"name":"winget","kind":"PreIndexed","arg":"x","identifier":"old-winget",)"
                                 R"("sourceVersion":"8"}]})";
    WriteFile(SourceStoreManager::SystemWingetMirrorStorePath(root), previous);
    VkzTest::WingetStandin winget;
    winget.Add(ExportAnswer(kExport));
    VkzTest::ScopedEnv path("TAMSEL_WINGET_PATH", winget.Program().string());

    // The refresh reads the old mirror before replacing it, otherwise no metadata would be left to
    // carry over. Here version "9" and the tag "t" move to "corp", whose name and place in the
    // list have changed.
    const SourceStore current = SourceStoreManager::RefreshSystemWingetMirrorStore(root);

    ASSERT_EQ(current.Sources->size(), 2u);
    EXPECT_EQ(current.Sources->at(0).SourceVersion, std::nullopt) << "its identifier changed";
    EXPECT_EQ(current.Sources->at(1).SourceVersion, "9");
    EXPECT_EQ(current.Sources->at(1).ETag, "t");
    // The returned store and the file must agree, so a later load of the mirror sees the merged
    // metadata too and not the bare export.
    EXPECT_EQ(ReadFile(SourceStoreManager::SystemWingetMirrorStorePath(root)), WriteSourceStoreJson(current));

    // A failing export leaves the mirror as it was.
    VkzTest::ScopedEnv missing("TAMSEL_WINGET_PATH", (dir / "none").string());
    EXPECT_THROW(SourceStoreManager::RefreshSystemWingetMirrorStore(root), Lumapak::Core::InvalidOperationError);
    EXPECT_EQ(ReadFile(SourceStoreManager::SystemWingetMirrorStorePath(root)), WriteSourceStoreJson(current));
}

TEST_F(SourceStoreFiles, UnderAStubThePackagedStoreIsTheExportAndTheMetadataIsNotRead) {
    const UnelevatedToken token;
    // The stub's presence in this file is what switches Load from reading the packaged files to
    // running winget. No mode is passed, so the switch belongs to Load itself and not just to
    // LoadEffective.
    WriteFile(SourceStoreManager::GetPackagedUserSourcesPath(packaged), "SHA256:00ff");
    // Version 4 is a decoy for a source that the export also lists. Had the file been merged in,
    // the first source would carry that version instead of none.
    WriteFile(packaged / "sources_metadata", "- Name: winget\n  SourceVersion: 4\n");
    VkzTest::WingetStandin winget;
    winget.Add(ExportAnswer(kExport));
    VkzTest::ScopedEnv path("TAMSEL_WINGET_PATH", winget.Program().string());

    const SourceStore store = SourceStoreManager::Load(packaged);

    EXPECT_EQ(Names(store), (std::vector<std::string>{"winget=Microsoft.Winget.Source_8wekyb3d8bbwe", "corp=corp.id"}));
    EXPECT_EQ(store.Sources->front().SourceVersion, std::nullopt);
    EXPECT_EQ(winget.Calls().size(), 1u);
}

} // namespace

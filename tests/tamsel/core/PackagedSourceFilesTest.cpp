/*
 * Checks how a source store is read from and written to two texts: the user's sources, and the
 * metadata of each source such as its last update and ETag. The table cases hand both texts
 * straight to the parser; the fixture cases save and load real files below a temporary folder.
 * Both compare one line per source, as Describe writes it, so the order of the sources is checked
 * too. Reading starts from the built-in sources and merges the entries onto them, which is why a
 * removed built-in source has to be written as a tombstone.
 */
#include "Vestrel/Tamsel/Core/SourceStoreManager.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "Lumapak/Platform/ProcessToken.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

using namespace Vestrel::Tamsel::Core;
using VkzTest::TempDir;

namespace fs = std::filesystem;

namespace {

std::string Describe(const SourceRecord& s) {
    std::string text = s.Name.value_or("<none>") + " " + std::string(SourceKindName(s.Kind)) + " " +
                       s.Arg.value_or("<none>") + " id=" + s.Identifier.value_or("<none>") + " " +
                       s.TrustLevel.value_or("<none>") + (s.Explicit ? " explicit" : "") + " p" +
                       std::to_string(s.Priority);
    // Asks whether a time is present, not whether it is non-zero, so a stored 0 still prints as
    // "@0". Fractions of a second are floored away.
    if (s.LastUpdate) {
        text +=
            " @" + std::to_string(std::chrono::floor<std::chrono::seconds>(s.LastUpdate->time_since_epoch()).count());
    }
    // The pairs hold pointers to the record's own optionals: *field asks whether there is a value,
    // **field is its text. An unset field adds nothing, while an empty text would still add its
    // bare label.
    for (const auto& [label, field] :
         {std::pair{" v=", &s.SourceVersion}, std::pair{" e=", &s.ETag}, std::pair{" m=", &s.LastModified}}) {
        if (*field) {
            text += label + **field;
        }
    }
    return text;
}

// A missing store gives the one line "<no store>", so that it cannot be mistaken for a store
// without sources, which gives no lines at all.
std::vector<std::string> Describe(const std::optional<SourceStore>& store) {
    std::vector<std::string> lines;
    if (!store) {
        lines.push_back("<no store>");
        return lines;
    }
    for (const auto& source : *store->Sources) {
        lines.push_back(Describe(source));
    }
    return lines;
}

// The lines of the untouched built-in sources. Cases append to them what metadata adds, such as "
// v=12".
const std::string kWinget =
    "winget PreIndexed https://cdn.winget.microsoft.com/cache id=Microsoft.Winget.Source_8wekyb3d8bbwe Trusted p0";
const std::string kMsstore = "msstore Rest https://storeedgefd.dsx.mp.microsoft.com/v9.0 id=StoreEdgeFD Trusted p0";

// An unset text means that the file is missing, which is a different input from a blank one.
struct ReadCase {
    const char* Name;
    Text UserSources;
    Text Metadata;
    std::vector<std::string> Expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReadCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.Name; }

class PackagedSourceReading : public ::testing::TestWithParam<ReadCase> {};

// Must stay below kWinget and kMsstore, since globals of one file are initialised in the order
// they are defined. The expected order is non-explicit before explicit, then higher priority
// first, then name ignoring case: B and c with priority 5 come first, then msstore and winget with
// 0, and the explicit A last. Names also match ignoring case, so of "x" and "X" only the later
// entry is left. The date 2026-01-31T08:15:00Z becomes 1767225600 (1 January) + 30 * 86400 + 29700
// = 1769847300.
const ReadCase kReadCases[] = {
    {"BothMissingGiveNoStore", std::nullopt, std::nullopt, {"<no store>"}},
    {"BlankTextsGiveNoStore", " \r\n\t", "", {"<no store>"}},
    {"OnlyMetadataStartsFromTheDefaults",
     std::nullopt,
     "Sources:\n- Name: winget\n  SourceVersion: 12\n",
     {kMsstore, kWinget + " v=12"}},
    {"ATombstoneRemovesABuiltInSource",
     "Sources:\r\n- Name: msstore\r\n  IsTombstone: TRUE\r\n- Name: corp\r\n  Type: Microsoft.Rest\r\n"
     "  Arg: https://corp.example/api\r\n  IsTombstone: false\r\n",
     std::nullopt,
     {"corp Rest https://corp.example/api id=corp None p0", kWinget}},
    {"ATombstoneThatIsNoBooleanIsAnEntry",
     "- Name: corp\n  Type: Microsoft.Rest\n  Arg: https://corp.example\n  IsTombstone: yes\n",
     std::nullopt,
     {"corp Rest https://corp.example id=corp None p0", kMsstore, kWinget}},
    {"AnotherKindOrNoArgLeavesTheBuiltInSourceAsItWas",
     "- Name: winget\n  Type: Microsoft.Other\n  Arg: https://elsewhere\n- Name: msstore\n  Type: Microsoft.Rest\n",
     std::nullopt,
     {kMsstore, kWinget}},
    {"DataIsTheIdentifierWithoutIdentifierAndTheNameWithoutBoth",
     "- Name: a\n  Type: microsoft.rest\n  Arg: x\n  Data: from-data\n"
     "- Name: b\n  Type: Microsoft.Rest\n  Arg: x\n  Data: from-data\n  Identifier: from-identifier\n"
     "- Name: c\n  Type: Microsoft.PreIndexed.Package\n  Arg: x\n"
     "- Name: d\n  Type: Microsoft.Rest\n  Arg: x\n  Identifier:\n",
     std::nullopt,
     {"a Rest x id=from-data None p0", "b Rest x id=from-identifier None p0", "c PreIndexed x id=c None p0",
      "d Rest x id= None p0", kMsstore, kWinget}},
    {"TrustLevelsReadAsTrustedOrNone",
     "- Name: t1\n  Type: Microsoft.Rest\n  Arg: x\n  TrustLevel: 1\n"
     "- Name: t3\n  Type: Microsoft.Rest\n  Arg: x\n  TrustLevel: 3\n"
     "- Name: tw\n  Type: Microsoft.Rest\n  Arg: x\n  TrustLevel: trusted\n"
     "- Name: n0\n  Type: Microsoft.Rest\n  Arg: x\n  TrustLevel: 0\n"
     "- Name: nw\n  Type: Microsoft.Rest\n  Arg: x\n  TrustLevel: None\n"
     "- Name: nx\n  Type: Microsoft.Rest\n  Arg: x\n",
     std::nullopt,
     {kMsstore, "n0 Rest x id=n0 None p0", "nw Rest x id=nw None p0", "nx Rest x id=nx None p0",
      "t1 Rest x id=t1 Trusted p0", "t3 Rest x id=t3 Trusted p0", "tw Rest x id=tw Trusted p0", kWinget}},
    {"ExplicitYesIsFalseAndAPriorityThatIsNoNumberIsZero",
     "- Name: a\n  Type: Microsoft.Rest\n  Arg: x\n  Explicit: yes\n  Priority: high\n"
     "- Name: b\n  Type: Microsoft.Rest\n  Arg: x\n  Explicit: True\n  Priority: ' -3 '\n",
     std::nullopt,
     {"a Rest x id=a None p0", kMsstore, kWinget, "b Rest x id=b None explicit p-3"}},
    {"MetadataFillsNamedSourcesAndIgnoresOthers",
     std::nullopt,
     "Sources:\n- Name: WINGET\n  LastUpdate: 0\n  ETag: '\"abc\"'\n  LastModified:\n"
     "- Name: missing\n  LastUpdate: 5\n- Name: msstore\n  LastUpdate: 2026-01-31T08:15:00Z\n  SourceVersion: 2.0\n",
     {kMsstore + " @1769847300 v=2.0", kWinget + " @0 e=\"abc\""}},
    {"ALastUpdateBeyondTheClockOrUnreadableLeavesItUnset",
     std::nullopt,
     "- Name: winget\n  LastUpdate: 99999999999999\n- Name: msstore\n  LastUpdate: soon\n",
     {kMsstore, kWinget}},
    {"SortedByExplicitThenPriorityThenName",
     "- Name: A\n  Type: Microsoft.Rest\n  Arg: x\n  Explicit: true\n"
     "- Name: c\n  Type: Microsoft.Rest\n  Arg: x\n  Priority: 5\n"
     "- Name: B\n  Type: Microsoft.Rest\n  Arg: x\n  Priority: 5\n",
     std::nullopt,
     {"B Rest x id=B None p5", "c Rest x id=c None p5", kMsstore, kWinget, "A Rest x id=A None explicit p0"}},
    {"QuotesComeOffInPairsOnlyAndCommentsStay",
     "- Name: \"dq\"\n  Type: 'Microsoft.Rest'\n  Arg: \"\n"
     "- Name: sq\n  Type: Microsoft.Rest\n  Arg: 'x' # note\n  Data: \"mixed'\n",
     std::nullopt,
     {"dq Rest \" id=dq None p0", kMsstore, "sq Rest 'x' # note id=\"mixed' None p0", kWinget}},
    {"TheLaterOfTwoEntriesWinsAndIndentationDoesNotMatter",
     "# comment\nName: ignored\nsources:\n- Name: x\n  Type: Microsoft.Rest\n  Arg: first\n"
     "-   Name: X\n      Type: Microsoft.Rest\n        Arg: second\n   :nokey\n   no colon here\n",
     std::nullopt,
     {kMsstore, kWinget, "X Rest second id=X None p0"}},
};

TEST_P(PackagedSourceReading, GivesTheSourcesInTheirOrder) {
    const auto& c = GetParam();
    EXPECT_EQ(Describe(SourceStoreManager::ParsePackagedSourceStore(c.UserSources, c.Metadata)), c.Expected);
}

// The case name becomes part of the test's name, so it has to be unique and may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PackagedSourceReading, ::testing::ValuesIn(kReadCases),
                         [](const auto& param) { return std::string(param.param.Name); });

class PackagedSourceFiles : public ::testing::Test {
protected:
    // Declared first because the members below build their paths from it; members are destroyed in
    // reverse order, so the folder also outlives them.
    TempDir dir;
    // Has to stand above userSources, whose path lies under the ProgramData folder.
    VkzTest::ScopedEnv programData{"VKZ_PROGRAM_DATA", (dir / "ProgramData").string()};
    fs::path root = dir / "Local" / "Packages" / "Microsoft.DesktopAppInstaller_8wekyb3d8bbwe" / "LocalState";
    fs::path userSources = SourceStoreManager::GetPackagedUserSourcesPath(root);

    // Creates only the root. The folders of userSources are left to whoever writes there.
    void SetUp() override { fs::create_directories(root); }
};

// Without a fake SID the user's folder is "S-1-22-1-" followed by the effective user id, so user
// 1000 gets S-1-22-1-1000.
TEST_F(PackagedSourceFiles, UserSourcesLieInProgramDataUnderTheUsersSid) {
    const fs::path base =
        Lumapak::Platform::GetKnownFolder(Lumapak::Platform::KnownFolder::ProgramData) / "Microsoft" / "WinGet";
    const fs::path tail = fs::path("settings") / "pkg" / "Microsoft.DesktopAppInstaller" / "user_sources";
    EXPECT_EQ(userSources, base / ("S-1-22-1-" + std::to_string(::geteuid())) / tail);

    // The SID is given in lower case and expected in upper case in the path.
    Lumapak::Platform::SetFakeUserSid(Lumapak::Platform::FakeUserSid{"s-1-5-21-7"});
    EXPECT_EQ(SourceStoreManager::GetPackagedUserSourcesPath(root), base / "S-1-5-21-7" / tail);
    // There are two levels of absence: a fake that holds no SID gives "UnknownSid", while no fake
    // at all, as set at the end, brings back the real user. The tail stays the same for a root
    // with another folder name.
    Lumapak::Platform::SetFakeUserSid(Lumapak::Platform::FakeUserSid{std::nullopt});
    EXPECT_EQ(SourceStoreManager::GetPackagedUserSourcesPath(dir / "other"), base / "UnknownSid" / tail);
    // The fake outlasts this test unless it is taken back. The checks above are EXPECTs, which go
    // on after a failure, so a failed comparison does not skip this line.
    Lumapak::Platform::SetFakeUserSid(std::nullopt);
}

TEST_F(PackagedSourceFiles, AStoreWrittenReadsBackSortedWithTombstonesForRemovedBuiltInSources) {
    // The default store has winget first and msstore second; the erase and the front() below
    // depend on that order.
    SourceStore store = SourceStore::Default();
    store.Sources->erase(store.Sources->begin() + 1); // the user removed msstore
    // Taken after the erase and last used before the first push_back, because either call may move
    // the elements and leave the reference dangling.
    SourceRecord& winget = store.Sources->front();
    // The 700 ms are there to be lost: the file holds whole seconds, so 1767225600 is written and
    // read back.
    winget.LastUpdate = UtcTime(std::chrono::seconds(1767225600) + std::chrono::milliseconds(700));
    winget.ETag = "\"0x1\"";
    SourceRecord corp("corp", SourceKind::Rest, "https://corp.example/api", "corp-id");
    // Lower case on purpose: the level is read back as "Trusted". The mirror's "Partner" below is
    // no level the reader knows and comes back as "None".
    corp.TrustLevel = "trusted";
    corp.Explicit = true;
    corp.Priority = -2;
    store.Sources->push_back(corp);
    SourceRecord mirror("Mirror", SourceKind::PreIndexed, "https://mirror.example/cache", std::nullopt);
    mirror.TrustLevel = "Partner";
    mirror.Priority = 7;
    store.Sources->push_back(mirror);

    SourceStoreManager::SavePackagedStore(root, store, SourceStoreChange::Sources);

    const std::string written = VkzTest::ReadFile(userSources);
    // Compares from msstore to the end of the text, so the tombstone must also be the last entry.
    // It carries the full built-in record, and without it the next load would bring msstore back
    // from the defaults.
    EXPECT_EQ(written.substr(written.find("- Name: msstore")),
              "- Name: msstore\r\n"
              "  Type: Microsoft.Rest\r\n"
              "  Arg: https://storeedgefd.dsx.mp.microsoft.com/v9.0\r\n"
              "  Data: StoreEdgeFD\r\n"
              "  TrustLevel: 1\r\n"
              "  Explicit: false\r\n"
              "  Priority: 0\r\n"
              "  IsTombstone: true\r\n");
    // Only winget has metadata, so corp and the mirror are not listed. The ETag is wrapped in
    // single quotes because reading strips one matching pair, which would otherwise be the ETag's
    // own double quotes. The empty SourceVersion and LastModified read back as unset, unlike an
    // empty "Data".
    EXPECT_EQ(VkzTest::ReadFile(root / "sources_metadata"), "Sources:\r\n"
                                                            "- Name: winget\r\n"
                                                            "  LastUpdate: 1767225600\r\n"
                                                            "  SourceVersion: \r\n"
                                                            "  ETag: '\"0x1\"'\r\n"
                                                            "  LastModified: \r\n");
    // The mirror's absent identifier is written as an empty "Data", which reads back as empty.
    EXPECT_EQ(Describe(SourceStoreManager::LoadPackagedStore(root)),
              (std::vector<std::string>{"Mirror PreIndexed https://mirror.example/cache id= None p7",
                                        kWinget + " @1767225600 e=\"0x1\"",
                                        "corp Rest https://corp.example/api id=corp-id Trusted explicit p-2"}));
}

TEST_F(PackagedSourceFiles, ARefreshRewritesOnlyTheMetadata) {
    // "Extra" is a key that the expected written entries do not have, and the lines end in a bare
    // line feed. A rewrite of this file would therefore show, even if the sources stayed the same.
    const std::string userText = "Sources:\n- Name: corp\n  Type: Microsoft.Rest\n  Arg: https://corp.example\n"
                                 "  Extra: kept by WinGet\n";
    VkzTest::WriteFile(userSources, userText);
    SourceStore store = *SourceStoreManager::LoadPackagedStore(root);
    // With equal priorities the names decide, so the last of corp, msstore and winget is winget.
    store.Sources->back().SourceVersion = "3";

    SourceStoreManager::SavePackagedStore(root, store, SourceStoreChange::CacheMetadata);

    EXPECT_EQ(VkzTest::ReadFile(userSources), userText);
    EXPECT_NE(VkzTest::ReadFile(root / "sources_metadata").find("SourceVersion: 3"), std::string::npos);
}

TEST_F(PackagedSourceFiles, AnUnsupportedKindStopsTheSaveBeforeAnyFileChanges) {
    SourceStore store = SourceStore::Default();
    // A value outside the enumeration, put on the first source. The last source gets a version, so
    // that there would be metadata to write as well.
    store.Sources->front().Kind = static_cast<SourceKind>(7);
    store.Sources->back().SourceVersion = "1";
    try {
        SourceStoreManager::SavePackagedStore(root, store, SourceStoreChange::Sources);
        FAIL() << "saved";
    } catch (const Lumapak::Core::InvalidOperationError& error) {
        EXPECT_STREQ(error.what(), "Unsupported source kind: 7");
    }
    // Both files being absent shows that the kind is checked before the first write, so a failed
    // save does not leave one file new and the other old.
    EXPECT_FALSE(fs::exists(userSources));
    EXPECT_FALSE(fs::exists(root / "sources_metadata"));
}

TEST_F(PackagedSourceFiles, BytesThatAreNoUtf8ReadAsReplacementCharactersSoTheStoreSavesAgain) {
    // A Latin-1 "e acute" (0xE9) that another tool wrote into a source name and its metadata.
    VkzTest::WriteFile(userSources, "Sources:\n- Name: caf\xE9\n  Type: Microsoft.Rest\n  Arg: https://corp.example\n");
    // The literal is split before the 1 because a hex escape takes as many hex digits as follow:
    // "\xFF1" would be read as one number too large for a char.
    VkzTest::WriteFile(root / "sources_metadata", "Sources:\n- Name: caf\xE9\n  ETag: \xFF"
                                                  "1\n");
    SourceStore store = *SourceStoreManager::LoadPackagedStore(root);
    // "caf" sorts before msstore and winget, so the entry comes first. The bad byte is replaced
    // alike in both texts, so the metadata still finds its source by name.
    const auto& corp = store.Sources->front();
    EXPECT_EQ(corp.Name, Text("caf\xEF\xBF\xBD"));
    EXPECT_EQ(corp.ETag, Text("\xEF\xBF\xBD"
                              "1"));

    for (const auto change : {SourceStoreChange::Sources, SourceStoreChange::CacheMetadata}) {
        EXPECT_NO_THROW(SourceStoreManager::SavePackagedStore(root, store, change));
    }
    // EF BF BD is the UTF-8 form of the replacement character U+FFFD. The saved file now holds it
    // in place of the original byte.
    EXPECT_NE(VkzTest::ReadFile(userSources).find("- Name: caf\xEF\xBF\xBD\r\n"), std::string::npos);
    EXPECT_EQ(Describe(SourceStoreManager::LoadPackagedStore(root)).front(),
              "caf\xEF\xBF\xBD Rest https://corp.example id=caf\xEF\xBF\xBD None p0 e=\xEF\xBF\xBD"
              "1");
}

TEST_F(PackagedSourceFiles, MissingFilesGiveNoStore) {
    // Absence is an empty optional and not the default store, so callers must test the result
    // before they dereference it.
    EXPECT_EQ(SourceStoreManager::LoadPackagedStore(root), std::nullopt);
}

} // namespace

#include "Vestrel/Tamsel/Core/Repository.h"

#include "Vestrel/Tamsel/Core/SourceStoreJson.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Net/Uri.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "Lumapak/Platform/ProcessToken.h"

#include "LoopbackHttp.h"
#include "TestSupport.h"
#include "WingetStandin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace Vestrel::Tamsel::Core;
using namespace std::chrono_literals;
using Lumapak::Core::SettingsEngine::Settings;
using VkzTest::ReadFile;
using VkzTest::ScopedEnv;
using VkzTest::TempDir;
using VkzTest::WriteFile;

namespace fs = std::filesystem;

namespace {

using VkzTest::ExportAnswer;
using VkzTest::UnelevatedToken;

constexpr std::string_view kFamily = "Microsoft.DesktopAppInstaller_8wekyb3d8bbwe";

const std::string kOwnList = R"({"sources":[{"name":"own","kind":"Rest","arg":"https://own","identifier":"own.id"}]})";
const std::string kMirror =
    R"({"sources":[{"name":"mirrored","kind":"Rest","arg":"https://m","identifier":"corp.id","eTag":"x"}]})";
const std::string kExport =
    "{\"Name\":\"corp\",\"Type\":\"Microsoft.Rest\",\"Arg\":\"https://corp.example\",\"Identifier\":\"corp.id\"}\r\n";

std::vector<std::string> Names(const SourceStore& store) {
    std::vector<std::string> names;
    for (const auto& source : *store.Sources) {
        names.push_back(source.Name.value_or("<none>"));
    }
    return names;
}

Lumapak::Core::Net::Uri MakeUri(const std::string& text) {
    return *Lumapak::Core::Net::Uri::TryCreate(text, Lumapak::Core::Net::UriKind::Absolute);
}

RepositoryOptions PrivateAt(const fs::path& root) {
    RepositoryOptions options;
    options.AppRoot = root.string();
    return options;
}

// Every repository test runs without a real winget and without the caller's mode variables.
class RepositoryTest : public ::testing::Test {
protected:
    UnelevatedToken token;
    TempDir dir;
    VkzTest::WingetStandin winget;
    std::optional<ScopedEnv> wingetPath{std::in_place, "TAMSEL_WINGET_PATH", (dir / "no-winget").string()};
    ScopedEnv rootVariable{"TAMSEL_APPROOT", std::nullopt};
    ScopedEnv modeVariable{"TAMSEL_SOURCE_MODE", std::nullopt};

    void UseStandin(int exitCode = 0) {
        winget.Add(ExportAnswer(exitCode == 0 ? kExport : "", exitCode));
        wingetPath.reset();
        wingetPath.emplace("TAMSEL_WINGET_PATH", winget.Program().string());
    }
};

// --- The requested mode -------------------------------------------------------------------------

TEST(RepositorySourceMode, TheOptionThenTheVariableThenTheRootDecide) {
    struct Case {
        std::optional<SourceMode> Option;
        Text Root;
        Text Variable;
        SourceMode Expected;
    };
    const Text root = std::string("/data/core");
    const Case cases[] = {
        {{}, {}, {}, SourceMode::Auto},
        {{}, root, {}, SourceMode::Private},
        {{}, std::string(""), {}, SourceMode::Private}, // present, whatever its content
        {{}, {}, std::string("  System-WinGet-MIRROR \t"), SourceMode::SystemWingetMirror},
        {{}, root, std::string("SystemWingetMirror"), SourceMode::SystemWingetMirror},
        {{}, root, std::string("AUTO"), SourceMode::Auto},
        {{}, {}, std::string(" private\n"), SourceMode::Private},
        {{}, {}, std::string("mirror"), SourceMode::Auto},
        {{}, root, std::string("mirror"), SourceMode::Private},
        {{}, {}, std::string(""), SourceMode::Auto},
        {{}, root, std::string("system_winget_mirror"), SourceMode::Private},
        {SourceMode::Private, {}, std::string("system-winget-mirror"), SourceMode::Private},
        {SourceMode::Auto, root, std::string("private"), SourceMode::Auto},
        {SourceMode::SystemWingetMirror, root, {}, SourceMode::SystemWingetMirror},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Root.value_or("<no root>") + " / " + c.Variable.value_or("<no variable>") + " / " +
                     (c.Option ? std::to_string(static_cast<int>(*c.Option)) : "<no option>"));
        EXPECT_EQ(Repository::ResolveRequestedSourceMode(c.Option, c.Root, c.Variable), c.Expected);
    }
}

// --- Opening ------------------------------------------------------------------------------------

TEST_F(RepositoryTest, OpeningTakesTheRootAndTheModeFromOptionsOrEnvironment) {
    const fs::path root = dir / "core";
    WriteFile(root / "sources.json", kOwnList);
    WriteFile(SourceStoreManager::SystemWingetMirrorStorePath(root), kMirror);
    struct Case {
        const char* Name;
        bool RootAsOption;
        std::optional<SourceMode> Option;
        Text Variable;
        EffectiveSourceMode Mode;
        std::vector<std::string> Sources;
    };
    const Case cases[] = {
        {"RootOptionMeansPrivate", true, {}, {}, EffectiveSourceMode::Private, {"own"}},
        {"RootVariableMeansPrivateToo", false, {}, {}, EffectiveSourceMode::Private, {"own"}},
        {"VariableChoosesTheMirror",
         false,
         {},
         std::string(" System-Winget-Mirror "),
         EffectiveSourceMode::SystemWingetMirror,
         {"mirrored"}},
        {"OptionWinsOverTheVariable",
         true,
         SourceMode::Private,
         std::string("system-winget-mirror"),
         EffectiveSourceMode::Private,
         {"own"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        RepositoryOptions options;
        options.SourceMode = c.Option;
        ScopedEnv rootEnv("TAMSEL_APPROOT", c.RootAsOption ? std::nullopt : std::optional(root.string()));
        ScopedEnv modeEnv("TAMSEL_SOURCE_MODE", c.Variable);
        if (c.RootAsOption) {
            options.AppRoot = root.string();
        }
        const auto repository = Repository::Open(options);
        EXPECT_EQ(repository->AppRoot(), SourceStoreManager::NormalizeAppRoot(root));
        EXPECT_EQ(repository->Mode(), c.Mode);
        EXPECT_EQ(repository->UsesSourceIdentifiers(), c.Mode == EffectiveSourceMode::SystemWingetMirror);
        EXPECT_EQ(Names(repository->Store()), c.Sources);
    }
    EXPECT_TRUE(winget.Calls().empty());
}

TEST_F(RepositoryTest, WithoutOptionsOrVariablesTheDefaultRootIsMadeAndAutoFallsBackToTheOwnList) {
    UseStandin(5);
    const auto repository = Repository::Open();

    const fs::path expected = SourceStoreManager::NormalizeAppRoot(Text{});
    EXPECT_EQ(repository->AppRoot(), expected);
    EXPECT_TRUE(fs::is_directory(expected / "sources"));
    EXPECT_EQ(winget.Calls().size(), 1u) << "Auto tries the system winget first";
    EXPECT_EQ(repository->Mode(), EffectiveSourceMode::Private);
    EXPECT_EQ(Names(repository->Store()), Names(SourceStore::Default()));
    EXPECT_EQ(repository->AutoUpdateInterval(), RepositoryOptions{}.PreIndexedSourceAutoUpdateInterval);
    EXPECT_FALSE(repository->Diagnostics());
}

TEST_F(RepositoryTest, OpeningFailuresReachTheCallerAndNoRepositoryIsMade) {
    const fs::path root = dir / "core";
    {
        WriteFile(root / "sources.json", "{ not json");
        EXPECT_THROW(Repository::Open(PrivateAt(root)), Lumapak::Core::InvalidDataError);
        fs::remove(root / "sources.json");
    }
    {
        UseStandin(5);
        RepositoryOptions options = PrivateAt(root);
        options.SourceMode = SourceMode::SystemWingetMirror;
        try {
            Repository::Open(options);
            ADD_FAILURE() << "opened";
        } catch (const Lumapak::Core::InvalidOperationError& error) {
            EXPECT_EQ(std::string(error.what()), "Failed to export WinGet sources; winget exited with code 5.");
        }
    }
    for (const char* agent : {"Tamsel/", "Tamsel/0.1 (unclosed", "Tam sel/0.1 ä", "Tamsel/0.1;x"}) {
        SCOPED_TRACE(agent);
        RepositoryOptions options = PrivateAt(root);
        options.UserAgent = std::string(agent);
        EXPECT_THROW(Repository::Open(options), Lumapak::Core::InvalidDataError);
    }
}

TEST(RepositoryUserAgent, AProductListSplitsIntoProductsAndComments) {
    struct Case {
        std::string_view Text;
        std::vector<std::string> Products;
    };
    const Case cases[] = {
        {"Tamsel/0.1", {"Tamsel/0.1"}},
        {"  Tamsel/0.1   Other ", {"Tamsel/0.1", "Other"}},
        {"Tamsel/0.1 (Windows NT 10.0; x64) Next/2", {"Tamsel/0.1", "(Windows NT 10.0; x64)", "Next/2"}},
        {"App/1(nested (comment) \\) here)", {"App/1", "(nested (comment) \\) here)"}},
        {"", {}},
        {" \t", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Text));
        EXPECT_EQ(Repository::ParseUserAgentProducts(c.Text), c.Products);
    }
}

// --- The HTTP client ----------------------------------------------------------------------------

class RepositoryHttpTest : public RepositoryTest {
protected:
    void SetUp() override { UseProxy(std::nullopt); }
    void TearDown() override { UseProxy(std::nullopt); }
    static void UseProxy(const std::optional<std::string>& address) {
        Settings::Set(Settings::K::EnableProxy, address.has_value());
        Settings::SetValue(Settings::K::ProxyURL, address.value_or(""));
        Settings::Set(Settings::K::EnableProxyAuth, false);
    }
};

TEST_F(RepositoryHttpTest, TheClientSendsTheAgentLeavesContentEncodedAndBoundsOnlyConnecting) {
    const std::string gzipped("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x4b\x04\x00\x43\xbe\xb7\xe8\x01\x00\x00\x00",
                              21);
    VkzTest::Http::LoopbackServer origin([&](const VkzTest::Http::Request&) -> std::optional<std::string> {
        return VkzTest::Http::Response(200, "OK", gzipped, {{"Content-Encoding", "gzip"}});
    });
    RepositoryOptions options = PrivateAt(dir / "core");
    options.UserAgent = std::string(" Tamsel/0.1   (test run) ");
    const auto repository = Repository::Open(options);

    const auto response = repository->Http().Get(MakeUri(origin.Url("/index")));

    EXPECT_EQ(response.Content, gzipped) << "the core reads encoded bodies as sent";
    const auto seen = origin.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Header("User-Agent"), "Tamsel/0.1 (test run)");
    EXPECT_FALSE(seen[0].Header("Accept-Encoding"));
    EXPECT_EQ(repository->Http().Timeout(), Lumapak::Core::Net::HttpClient::InfiniteTimeout);
    EXPECT_EQ(repository->Http().ConnectTimeout(), std::chrono::milliseconds(30s));
}

TEST_F(RepositoryHttpTest, TheClientTakesTheEnginesProxyAndNeverTheEnvironments) {
    for (const bool proxyOn : {false, true}) {
        SCOPED_TRACE(proxyOn ? "proxy on" : "proxy off");
        VkzTest::Http::LoopbackServer origin([](const VkzTest::Http::Request&) -> std::optional<std::string> {
            return VkzTest::Http::Response(200, "OK", "answer");
        });
        VkzTest::Http::LoopbackServer configured(VkzTest::Http::Forward);
        VkzTest::Http::LoopbackServer environment(VkzTest::Http::Forward);
        ScopedEnv lower("http_proxy", environment.Url("")), upper("HTTP_PROXY", environment.Url("")),
            all("ALL_PROXY", environment.Url(""));
        UseProxy(proxyOn ? std::optional(configured.Url("")) : std::nullopt);

        const auto repository = Repository::Open(PrivateAt(dir / "core"));
        EXPECT_EQ(repository->Http().Get(MakeUri(origin.Url("/x"))).Content, "answer");

        EXPECT_EQ(configured.Requests().size(), proxyOn ? 1u : 0u);
        EXPECT_TRUE(environment.Requests().empty());
        EXPECT_EQ(origin.Requests().size(), 1u);
    }
}

TEST_F(RepositoryHttpTest, ADisposedRepositoryHasNoClient) {
    const auto repository = Repository::Open(PrivateAt(dir / "core"));
    repository->Dispose();
    EXPECT_THROW(repository->Http(), Lumapak::Core::InvalidOperationError);
    repository->Dispose();
    EXPECT_EQ(Names(repository->Store()), Names(SourceStore::Default())) << "only the client goes";
}

// --- Refreshing and saving the store ------------------------------------------------------------

TEST_F(RepositoryTest, AQueryRefreshReadsTheSystemSourcesAgainOnlyWhereTheModeTakesThemFromThere) {
    enum class Layout { Private, Mirror, Direct };
    struct Case {
        const char* Name;
        Layout Kind;
        std::chrono::milliseconds MaxAge;
        int ExportExit;
        std::vector<std::string> Sources;
        Text Warning;
        std::size_t Exports;
    };
    const std::string warning = std::string(Repository::SystemSourcesRefreshWarning) +
                                "Failed to export WinGet sources; winget exited with code 7.";
    const Case cases[] = {
        {"PrivateChangesNothing", Layout::Private, 0ms, 0, {"own"}, {}, 0},
        {"AFreshMirrorStays", Layout::Mirror, 15min, 0, {"mirrored"}, {}, 0},
        {"AStaleMirrorIsRefreshed", Layout::Mirror, 0ms, 0, {"corp"}, {}, 1},
        {"AFailedMirrorRefreshWarnsAndKeepsTheOldSources", Layout::Mirror, 0ms, 7, {"mirrored"}, warning, 1},
        {"DirectExportsEveryTime", Layout::Direct, 15min, 0, {"corp"}, {}, 2},
        {"AFailedDirectExportWarnsAndKeepsTheOldSources", Layout::Direct, 15min, 7, {"corp"}, warning, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir caseDir;
        ScopedEnv programData("VKZ_PROGRAM_DATA", (caseDir / "ProgramData").string());
        VkzTest::WingetStandin standin;
        standin.Add(ExportAnswer(kExport));
        ScopedEnv path("TAMSEL_WINGET_PATH", standin.Program().string());
        const fs::path root =
            c.Kind == Layout::Direct ? caseDir / "Packages" / std::string(kFamily) / "LocalState" : caseDir / "core";
        RepositoryOptions options = PrivateAt(root);
        if (c.Kind == Layout::Direct) {
            SourceStoreManager::EnsureAppDirs(root);
            WriteFile(SourceStoreManager::GetPackagedUserSourcesPath(root), "SHA256:00ff");
        } else if (c.Kind == Layout::Mirror) {
            WriteFile(SourceStoreManager::SystemWingetMirrorStorePath(root), kMirror);
            SourceStoreManager::StampSystemWingetMirrorExport(root);
            options.SourceMode = SourceMode::SystemWingetMirror;
        } else {
            WriteFile(root / "sources.json", kOwnList);
        }
        const auto repository = Repository::Open(options);
        ASSERT_EQ(repository->Mode(), c.Kind == Layout::Direct   ? EffectiveSourceMode::SystemWingetDirect
                                      : c.Kind == Layout::Mirror ? EffectiveSourceMode::SystemWingetMirror
                                                                 : EffectiveSourceMode::Private);

        VkzTest::WingetStandin later;
        later.Add(ExportAnswer(c.ExportExit == 0 ? kExport : "", c.ExportExit));
        ScopedEnv laterPath("TAMSEL_WINGET_PATH", later.Program().string());
        EXPECT_EQ(repository->RefreshSystemWingetSourcesForQuery(c.MaxAge), c.Warning);

        EXPECT_EQ(Names(repository->Store()), c.Sources);
        EXPECT_EQ(standin.Calls().size() + later.Calls().size(), c.Exports);
    }
}

TEST_F(RepositoryTest, AQueryRefreshPassesOnErrorsOfOtherKinds) {
    const fs::path root = dir / "core";
    // Two sources of one identifier cannot be merged into the new export.
    WriteFile(SourceStoreManager::SystemWingetMirrorStorePath(root),
              R"({"sources":[{"name":"a","kind":"Rest","arg":"https://a","identifier":"same"},)"
              R"({"name":"b","kind":"Rest","arg":"https://b","identifier":"SAME"}]})");
    RepositoryOptions options = PrivateAt(root);
    options.SourceMode = SourceMode::SystemWingetMirror;
    const auto repository = Repository::Open(options);
    UseStandin();

    EXPECT_THROW(repository->RefreshSystemWingetSourcesForQuery(0ms), Lumapak::Core::ArgumentError);
    EXPECT_EQ(Names(repository->Store()), (std::vector<std::string>{"a", "b"}));
}

TEST_F(RepositoryTest, SavingWritesTheStoreWhereTheModeKeepsIt) {
    for (const auto mode : {SourceMode::Private, SourceMode::SystemWingetMirror}) {
        SCOPED_TRACE(static_cast<int>(mode));
        TempDir caseDir;
        const fs::path root = caseDir / "core";
        WriteFile(SourceStoreManager::SystemWingetMirrorStorePath(root), kMirror);
        RepositoryOptions options = PrivateAt(root);
        options.SourceMode = mode;
        const auto repository = Repository::Open(options);
        repository->Store().Sources->front().ETag = std::string("after-refresh");

        repository->SaveStore();

        const bool mirrored = mode == SourceMode::SystemWingetMirror;
        const fs::path written =
            mirrored ? SourceStoreManager::SystemWingetMirrorStorePath(root) : root / "sources.json";
        EXPECT_EQ(ReadFile(written), WriteSourceStoreJson(repository->Store()));
        if (!mirrored) {
            EXPECT_EQ(ReadFile(SourceStoreManager::SystemWingetMirrorStorePath(root)), kMirror);
        } else {
            EXPECT_FALSE(fs::exists(root / "sources.json"));
        }
    }
}

// --- The process-wide refresh locks --------------------------------------------------------------

TEST(RepositoryRefreshLocks, OneLockPerKeyIgnoringCaseKeptForTheTablesLife) {
    RefreshLocks locks;
    std::mutex& first = locks.LockFor("C:\\Root|Winget.Id|winget");
    EXPECT_EQ(&locks.LockFor("c:\\root|WINGET.ID|Winget"), &first);
    EXPECT_NE(&locks.LockFor("C:\\Root|other|other"), &first);
    EXPECT_EQ(locks.Count(), 2u);
    EXPECT_EQ(&Repository::SharedRefreshLocks(), &RefreshLocks::Shared());
}

} // namespace

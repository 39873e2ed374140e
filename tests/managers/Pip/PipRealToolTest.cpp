// The pip manager against the real pip in a throwaway virtual environment, with the test's own
// loopback index; nothing reaches an outside service.

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/SecretRedaction.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/PackageEngine/Logging/ManagerLogger.h"
#include "Lumapak/PackageEngine/Logging/ProcessTaskLogger.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Operations/PackageOperations.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/Pip/Pip.h"
#include "Lumapak/Platform/CredentialVault.h"

#include "PipTestIndex.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

namespace fs = std::filesystem;
using namespace Lumapak::PackageEngine;
using Lumapak::Core::SettingsEngine::Settings;
using PipTest::Release;

struct Row {
    std::string Id;
    std::string Version;
    std::string NewVersion;
    bool operator==(const Row&) const = default;
};

std::vector<Row> Rows(const Interfaces::PackageList& packages) {
    std::vector<Row> rows;
    for (const auto& package : packages) {
        rows.push_back({package->Id(), package->Version(), package->NewVersion()});
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.Id < b.Id; });
    return rows;
}

bool Contains(const std::vector<std::string>& lines, std::string_view text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// A virtual environment holding alpha 1.0 and beta 2.0, and an index that offers alpha up to 1.1
// (1.2 is yanked, 1.3 needs a Python no one has) and beta 2.0 only.
class RealPip : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists("/usr/bin/python3")) {
            GTEST_SKIP() << "no system interpreter";
        }
        index_.emplace(std::map<std::string, std::vector<Release>>{
            {"alpha", {{"1.0", ""}, {"1.1", ">=3"}, {"1.2", "", true}, {"1.3", ">=9"}}},
            {"beta", {{"2.0", ""}}},
        });
        isolated_.emplace(index_->SimpleUrl());
        interpreter_ = PipTest::MakeVirtualEnvironment(dir_ / "venv");
        ASSERT_EQ(PipTest::Run("'" + interpreter_.string() + "' -m pip install -q --no-index --find-links '" +
                               index_->WheelFolder().string() + "' alpha==1.0 beta==2.0"),
                  0);
    }

    // The engine's proxy on at that address, as "proxy user" with the password "p@ss:w0rd" in the
    // (fake) vault.
    static void UseProxyWithCredentials(const std::string& address) {
        auto vault = std::make_shared<Lumapak::Platform::FakeCredentialVault>();
        vault->Add(std::string(Settings::ProxyCredentialResource), "proxy user", "p@ss:w0rd");
        Lumapak::Platform::SetCredentialVault(vault);
        Settings::Set(Settings::K::EnableProxy, true);
        Settings::SetValue(Settings::K::ProxyURL, address);
        Settings::Set(Settings::K::EnableProxyAuth, true);
        Settings::SetValue(Settings::K::ProxyUsername, "proxy user");
    }

    VkzTest::TempDir dir_;
    std::optional<PipTest::PipTestIndex> index_;
    std::optional<PipTest::IsolatedPip> isolated_;
    fs::path interpreter_;
};

TEST_F(RealPip, ListsInstalledPackagesUpdatesAndVersionsThroughPip) {
    auto pip = std::make_shared<Pip::Pip>(interpreter_);
    pip->Initialize();
    ASSERT_TRUE(pip->IsReady());
    EXPECT_NE(pip->Status()->Version.find("(python 3."), std::string::npos) << pip->Status()->Version;
    EXPECT_EQ(pip->Status()->ExecutablePath, interpreter_.string());

    bool incomplete = true;
    const auto installed = Rows(pip->GetInstalledPackages(incomplete));
    EXPECT_FALSE(incomplete);
    ASSERT_GE(installed.size(), 3u);
    EXPECT_EQ(installed[0], (Row{"alpha", "1.0", "1.0"}));
    EXPECT_EQ(installed[1], (Row{"beta", "2.0", "2.0"}));
    EXPECT_EQ(installed[2].Id, "pip");

    // A custom index (PIP_INDEX_URL) keeps the update listing on pip's own route.
    const auto updates = Rows(pip->GetAvailableUpdates(incomplete));
    EXPECT_FALSE(incomplete);
    EXPECT_EQ(updates, (std::vector<Row>{{"alpha", "1.0", "1.1"}}));
    const auto targets = index_->Targets();
    EXPECT_NE(std::find(targets.begin(), targets.end(), "/simple/alpha/"), targets.end());

    const auto versions =
        pip->RunPipCommand({"index", "versions", "alpha"}, Logging::LoggableTaskType::LoadPackageVersions);
    EXPECT_TRUE(Contains(versions, "Available versions: 1.1, 1.0")) << ::testing::PrintToString(versions);
    EXPECT_THROW(pip->RunPipCommand({"index", "versions", "missing-project"}, Logging::LoggableTaskType::OtherTask),
                 Lumapak::Core::IoError);

    // Every pip run left a task log with its command line.
    const auto logs = pip->TaskLogger()->Operations();
    EXPECT_GE(logs.size(), 4u);
}

TEST_F(RealPip, TheConfigurationListingDecidesWhetherAnIndexIsCustom) {
    // Without PIP_INDEX_URL the only index setting is the one of pip's configuration file.
    isolated_.reset();
    const auto config = dir_ / "pip.conf";
    VkzTest::WriteFile(config, "[global]\nindex-url = " + index_->SimpleUrl() + "\n");
    PipTest::IsolatedPip isolated(std::nullopt);
    VkzTest::ScopedEnv file("PIP_CONFIG_FILE", config.string());
    auto pip = std::make_shared<Pip::Pip>(interpreter_);
    pip->Initialize();
    ASSERT_TRUE(pip->IsReady());
    const auto lines = pip->RunPipCommand({"config", "list"}, Logging::LoggableTaskType::OtherTask);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return Pip::IsIndexConfigurationLine(line);
    })) << ::testing::PrintToString(lines);
    bool incomplete = true;
    EXPECT_EQ(Rows(pip->GetAvailableUpdates(incomplete)), (std::vector<Row>{{"alpha", "1.0", "1.1"}}));
    EXPECT_FALSE(incomplete);
    const auto texts = VkzTest::LogTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "Pip: a custom package index is configured, available updates will keep being listed "
                        "through the pip CLI"),
              texts.end());
}

TEST_F(RealPip, ProxyCredentialsReachPipThroughItsEnvironmentOnly) {
    std::vector<VkzTest::Http::Request> seen;
    std::mutex seenLock;
    VkzTest::Http::LoopbackServer proxy(
        [&](const VkzTest::Http::Request& request) -> std::optional<std::string> {
            std::lock_guard lock(seenLock);
            seen.push_back(request);
            return VkzTest::Http::Response(404, "Not Found", "");
        },
        50, std::chrono::seconds(120));
    UseProxyWithCredentials(proxy.Url(""));
    // An index name that only the proxy can answer for.
    VkzTest::ScopedEnv index("PIP_INDEX_URL", "http://index.invalid/simple/");
    VkzTest::ScopedEnv trusted("PIP_TRUSTED_HOST", "index.invalid");
    // Proxies of the program's own environment, in both spellings (Python prefers the lower-case
    // one), must not win.
    VkzTest::ScopedEnv ambient("http_proxy", "http://127.0.0.1:9/"), ambientUpper("HTTP_PROXY", "http://127.0.0.1:9/");

    const auto proxyArgument = Pip::Pip::GetProxyArgument();
    EXPECT_TRUE(proxyArgument.Arguments.empty());
    const auto expected = "http://proxy%20user:p%40ss%3Aw0rd@127.0.0.1:" + std::to_string(proxy.Port()) + "/";
    EXPECT_EQ(proxyArgument.Environment,
              (std::map<std::string, std::string>{{"HTTPS_PROXY", expected}, {"HTTP_PROXY", expected}}));
    EXPECT_EQ(Lumapak::Core::Logging::SecretRedaction::Redact("p@ss:w0rd"),
              Lumapak::Core::Logging::SecretRedaction::Mask);

    auto pip = std::make_shared<Pip::Pip>(interpreter_);
    pip->Initialize();
    ASSERT_TRUE(pip->IsReady());
    try {
        pip->RunPipCommand({"index", "versions", "alpha", "--retries", "0"},
                           Logging::LoggableTaskType::LoadPackageVersions);
        ADD_FAILURE() << "the proxy answered nothing useful";
    } catch (const Lumapak::Core::IoError&) {
    }
    {
        std::lock_guard lock(seenLock);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front().Target, "http://index.invalid/simple/alpha/");
        // "proxy user:p@ss:w0rd" in Base64.
        EXPECT_EQ(seen.front().Header("Proxy-Authorization"), "Basic cHJveHkgdXNlcjpwQHNzOncwcmQ=");
    }
    for (const auto& log : pip->TaskLogger()->Operations()) {
        if (const auto* process = dynamic_cast<const Logging::ProcessTaskLogger*>(log.get())) {
            EXPECT_EQ(process->Arguments().find("--proxy"), std::string::npos) << process->Arguments();
            EXPECT_EQ(process->Arguments().find(std::to_string(proxy.Port())), std::string::npos);
        }
    }

    // Without credentials the address goes on the command line.
    Settings::Set(Settings::K::EnableProxyAuth, false);
    EXPECT_EQ(Pip::Pip::GetProxyArgument().Arguments,
              (std::vector<std::string>{"--proxy", "http://127.0.0.1:" + std::to_string(proxy.Port()) + "/"}));
    EXPECT_TRUE(Pip::Pip::GetProxyArgument().Environment.empty());
    Settings::Set(Settings::K::EnableProxy, false);
    EXPECT_EQ(Pip::Pip::GetProxyArgument(), Pip::PipProxy{});
    Lumapak::Platform::SetCredentialVault(nullptr);
}

// An install through the operation engine reaches the index only through the proxy, with the
// credentials in pip's environment: the proxy hands the index's answers on, and the operation's
// command line and log never hold the credentials or the proxy.
TEST_F(RealPip, AnOperationReachesTheProxyWithCredentialsThroughItsEnvironmentOnly) {
    std::vector<VkzTest::Http::Request> seen;
    std::mutex seenLock;
    constexpr std::string_view origin = "http://index.invalid";
    VkzTest::Http::LoopbackServer proxy(
        [&](const VkzTest::Http::Request& request) -> std::optional<std::string> {
            {
                std::lock_guard lock(seenLock);
                seen.push_back(request);
            }
            if (request.Target.rfind(origin, 0) != 0) {
                return VkzTest::Http::Response(400, "Bad Request", "");
            }
            auto forwarded = request;
            forwarded.Target = request.Target.substr(origin.size());
            return index_->Answer(forwarded);
        },
        50, std::chrono::seconds(120));
    UseProxyWithCredentials(proxy.Url(""));
    // An index name that only the proxy can answer for, and a proxy of the program's own
    // environment in the spelling Python prefers, which must not win.
    VkzTest::ScopedEnv indexUrl("PIP_INDEX_URL", std::string(origin) + "/simple/");
    VkzTest::ScopedEnv trusted("PIP_TRUSTED_HOST", "index.invalid");
    VkzTest::ScopedEnv ambient("http_proxy", "http://127.0.0.1:9/");

    auto pip = std::make_shared<Pip::Pip>(interpreter_);
    pip->Initialize();
    ASSERT_TRUE(pip->IsReady());
    Packages::InstallOptions options;
    options.Set(Packages::InstallOptions::Text::Version, "1.1");
    options.VersionIsExplicit = true;
    const auto row =
        std::make_shared<Packages::Package>("alpha", "alpha", "1.0", "1.1", pip->Properties().DefaultSource, pip,
                                            Packages::OverridenInstallationOptions(std::string("machine")));
    const auto operation = std::make_shared<Operations::InstallPackageOperation>(row, options);
    operation->MainThread().Get();
    std::string log;
    for (const auto& line : operation->GetRawOutput()) {
        log += line.Text + "\n";
    }
    EXPECT_EQ(operation->Status(), Enums::OperationStatus::Succeeded) << log;

    bool incomplete = true;
    const auto installed = Rows(pip->GetInstalledPackages(incomplete));
    ASSERT_FALSE(installed.empty());
    EXPECT_EQ(installed[0], (Row{"alpha", "1.1", "1.1"}));
    {
        std::lock_guard lock(seenLock);
        ASSERT_FALSE(seen.empty());
        const auto file = std::find_if(seen.begin(), seen.end(), [](const VkzTest::Http::Request& request) {
            return request.Target.find("/files/alpha-1.1") != std::string::npos;
        });
        EXPECT_NE(file, seen.end()) << "the wheel came through the proxy";
        for (const auto& request : seen) {
            // "proxy user:p@ss:w0rd" in Base64.
            EXPECT_EQ(request.Header("Proxy-Authorization"), "Basic cHJveHkgdXNlcjpwQHNzOncwcmQ=") << request.Target;
        }
    }
    for (const auto& text : {std::string("p@ss"), std::string("p%40ss"), std::string("proxy%20user"),
                             std::string("--proxy"), std::to_string(proxy.Port())}) {
        EXPECT_EQ(log.find(text), std::string::npos) << text << " in\n" << log;
    }
    EXPECT_NE(log.find(" - Arguments: [-m] [pip] [install] [alpha==1.1]"), std::string::npos) << log;

    Settings::Set(Settings::K::EnableProxy, false);
    Lumapak::Platform::SetCredentialVault(nullptr);
}

TEST(SystemPip, TheExternallyManagedSystemInterpreterRefusesAnInstall) {
    bool managedMarker = false;
    std::error_code error;
    for (fs::directory_iterator it("/usr/lib", error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().rfind("python3", 0) == 0 && fs::exists(it->path() / "EXTERNALLY-MANAGED")) {
            managedMarker = true;
        }
    }
    if (!fs::exists("/usr/bin/python3") || !managedMarker) {
        GTEST_SKIP() << "the system interpreter is not externally managed here";
    }
    PipTest::PipTestIndex index({{"alpha", {{"1.0", ""}}}});
    PipTest::IsolatedPip isolated(index.SimpleUrl());
    auto pip = std::make_shared<Pip::Pip>(fs::path("/usr/bin/python3"));
    pip->Initialize();
    ASSERT_TRUE(pip->IsReady());
    try {
        pip->RunPipCommand({"install", "alpha"}, Logging::LoggableTaskType::OtherTask);
        FAIL() << "the install ran";
    } catch (const Lumapak::Core::IoError& refusal) {
        const std::string message = refusal.what();
        EXPECT_EQ(message.rfind("pip list failed: ", 0), 0u) << message;
        EXPECT_NE(message.find("externally-managed-environment"), std::string::npos) << message;
    }
    EXPECT_TRUE(index.Targets().empty()) << "refused before any download";
}

} // namespace

/*
 * Runs the pip helpers against a real pip in a virtual environment, with the package index served
 * from this process over loopback. The fixture builds small wheels, publishes them and an index
 * page through FileServer, and points pip there through environment variables. Run turns a
 * helper's parameters into a process and hands the output and exit code back to the same helper
 * for the verdict. Two further tests need no real pip: one feeds the details from a served JSON
 * document, the other uses an interpreter that hangs.
 */
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Processes/ManagedProcessRunner.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/Pip/PypiIndexClient.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/Process.h"

#include "LoopbackHttp.h"
#include "PipTestManager.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace {

using namespace std::chrono_literals;
using Lumapak::PackageEngine::Enums::OperationType;
using Lumapak::PackageEngine::Enums::OperationVeredict;
using Lumapak::PackageEngine::Packages::InstallOptions;
using Lumapak::PackageEngine::Packages::OverridenInstallationOptions;
using Lumapak::PackageEngine::Packages::Package;
using Lumapak::PackageEngine::Pip::PypiEndpoints;
using Lumapak::PackageEngine::Pip::PypiIndexClient;
using Lumapak::PackageEngine::Pip::ScopedPypiIndexClientOverride;
using PipTest::PipTestManager;
using VkzTest::Http::Request;
using VkzTest::Http::Response;
using Strings = std::vector<std::string>;

// A shell command's standard output, trimmed.
std::string Capture(const std::string& command) {
    // Stays empty when the shell cannot be started. The command's exit status is not looked at, so
    // a failing command gives whatever it printed before.
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        // fread returns 0 at the end of the output or on an error, and either ends the loop; a
        // short read is appended with its real length.
        while (const auto got = std::fread(buffer, 1, sizeof buffer, pipe)) {
            out.append(buffer, got);
        }
        ::pclose(pipe);
    }
    return std::string(Lumapak::Core::Text::Trim(out));
}

// Files by request path, on the loopback interface.
class FileServer {
public:
    void Put(const std::string& path, std::string body, std::string type) {
        // The same lock guards the lookup in Answer, so files can be added while the server is
        // running. Putting a path again replaces its file.
        std::lock_guard lock(lock_);
        files_[path] = {std::move(body), std::move(type)};
    }
    std::string Url(const std::string& path) const { return server_.Url(path); }
    std::vector<Request> Requests() const { return server_.Requests(); }

private:
    std::optional<std::string> Answer(const Request& request) {
        std::lock_guard lock(lock_);
        // The target is matched as a whole and still escaped: a file put under
        // "/pypi/vkz%2Bdemo/json" is not found by a request with a plain "+".
        const auto found = files_.find(request.Target);
        if (found == files_.end()) {
            return Response(404, "Not Found", "");
        }
        // HTTP allows no body in the answer to a HEAD request, hence the flag that is false for
        // that method.
        return Response(200, "OK", found->second.first, {{"Content-Type", found->second.second}},
                        request.Method != "HEAD");
    }

    std::mutex lock_;
    std::map<std::string, std::pair<std::string, std::string>> files_;
    // Declared last so that the lock and the map exist before a request can reach Answer, and
    // still exist while the server is being destroyed. The handler holds this object's address, so
    // the object must stay where it is.
    VkzTest::Http::LoopbackServer server_{[this](const Request& r) { return Answer(r); }, 400, 280s};
};

// pip's own configuration and the machine's proxies stay out of the children.
class IsolatedPip {
public:
    // Child processes inherit these variables. The null device as configuration file makes pip
    // load no configuration at all, and absent values take out settings that would add other
    // package sources, install into the user folder or send loopback requests through a proxy.
    // Proxy names come in both cases because tools differ in which one they read.
    explicit IsolatedPip(const std::string& indexUrl)
        : index_("PIP_INDEX_URL", indexUrl), config_("PIP_CONFIG_FILE", "/dev/null"), input_("PIP_NO_INPUT", "1"),
          version_("PIP_DISABLE_PIP_VERSION_CHECK", "1"), cache_("PIP_NO_CACHE_DIR", "1"),
          extra_("PIP_EXTRA_INDEX_URL", std::nullopt), links_("PIP_FIND_LINKS", std::nullopt),
          user_("PIP_USER", std::nullopt), proxy1_("http_proxy", std::nullopt), proxy2_("https_proxy", std::nullopt),
          proxy3_("HTTP_PROXY", std::nullopt), proxy4_("HTTPS_PROXY", std::nullopt),
          proxy5_("ALL_PROXY", std::nullopt) {}

private:
    VkzTest::ScopedEnv index_, config_, input_, version_, cache_, extra_, links_, user_, proxy1_, proxy2_, proxy3_,
        proxy4_, proxy5_;
};

class PipRealToolTest : public testing::Test {
protected:
    // A failed ASSERT here makes the framework skip the test body, so no test runs against an
    // index that lacks a wheel.
    void SetUp() override {
        std::filesystem::create_directories(dir_ / "wheels");
        const auto maker = VkzTest::FixturePath("pip/make_wheel.py");
        std::string links;
        for (const char* version : {"1.0", "2.0", "3.0rc1"}) {
            ASSERT_EQ(std::system(
                          ("python3 '" + maker.string() + "' '" + (dir_ / "wheels").string() + "' vkz_demo " + version)
                              .c_str()),
                      0);
            // Wheel names write the project with an underscore, while the index page below uses a
            // hyphen: pip normalizes the name before it asks the index. The tag py3-none-any fits
            // any Python 3 on any platform.
            const std::string file = std::string("vkz_demo-") + version + "-py3-none-any.whl";
            files_.Put("/files/" + file, VkzTest::ReadFile(dir_ / "wheels" / file), "application/octet-stream");
            // The link starts at the server's root, so pip resolves it against the address of the
            // index page and the port need not be written into it.
            links += "<a href=\"/files/" + file + "\">" + file + "</a><br>\n";
        }
        files_.Put("/simple/vkz-demo/", "<!DOCTYPE html><html><body>\n" + links + "</body></html>\n", "text/html");
    }

    std::shared_ptr<PipTestManager> ManagerIn(const std::filesystem::path& venv) {
        // The environment brings its own pip, so installs stay in the test folder and leave the
        // machine's Python alone.
        EXPECT_EQ(std::system(("python3 -m venv '" + venv.string() + "'").c_str()), 0);
        auto manager = std::make_shared<PipTestManager>(venv / "bin" / "python");
        manager->Initialize();
        EXPECT_TRUE(manager->IsReady());
        return manager;
    }
    static std::shared_ptr<Package> Row(const std::shared_ptr<PipTestManager>& manager) {
        OverridenInstallationOptions overrides;
        overrides.Scope = "machine";
        // The row claims version 1.0 whatever the environment holds at that moment; the tests
        // learn the real version from InstalledVersion.
        return std::make_shared<Package>("Vkz Demo", "vkz-demo", "1.0", "1.0", manager->Properties().DefaultSource,
                                         manager, overrides);
    }
    // Runs the operation as the engine does: the interpreter, its call arguments and the helper's.
    OperationVeredict Run(const std::shared_ptr<PipTestManager>& manager, OperationType operation,
                          const InstallOptions& options) {
        const auto row = Row(manager);
        auto& helper = manager->PipOperations();
        auto process = std::make_shared<Lumapak::Platform::Process>();
        process->StartInfo().FileName = manager->Status()->ExecutablePath;
        // The same call arguments the manager reports as the text "-m pip ", here as separate
        // items. The helper's parameters follow one by one, so none has to be quoted.
        process->StartInfo().ArgumentList = {"-m", "pip"};
        for (const auto& item : helper.GetParameters(row, options, operation)) {
            process->StartInfo().ArgumentList.push_back(item);
        }
        const auto result =
            Lumapak::Core::Processes::ManagedProcessRunner::RunAsync(process, 120s, {}, {}, 1 << 20).Get();
        // Both streams are kept for the failure messages, while the verdict below gets the lines
        // of standard output alone.
        lastOutput_ = result.StandardOutput + result.StandardError;
        return helper.GetResult(row, operation, Lumapak::Core::Text::Split(result.StandardOutput, '\n'),
                                result.ExitCode, options, false);
    }
    static std::string InstalledVersion(const std::filesystem::path& venv) {
        // Imports the module instead of asking pip, so it shows what Python really loads. Once the
        // package is gone the import fails, its error text is discarded and the result is empty.
        return Capture("'" + (venv / "bin" / "python").string() +
                       "' -c 'import vkz_demo; print(vkz_demo.VERSION)' 2>/dev/null");
    }

    VkzTest::TempDir dir_;
    FileServer files_;
    // Needs the server's address, so it must be declared after files_: members are initialized in
    // the order of their declaration.
    IsolatedPip isolation_{files_.Url("/simple/")};
    std::string lastOutput_;
};

TEST_F(PipRealToolTest, InstallUpgradeAndUninstallInAVirtualEnvironment) {
    // The steps build on each other: each one starts from the version the step before left behind.
    // Those that later steps depend on use ASSERT.
    const auto venv = dir_ / "venv";
    const auto manager = ManagerIn(venv);

    InstallOptions pinned;
    // Left free to choose, pip would install 2.0 at once and the update below would have nothing
    // to do.
    pinned.Set(InstallOptions::Text::Version, "1.0");
    pinned.VersionIsExplicit = true;
    ASSERT_EQ(Run(manager, OperationType::Install, pinned), OperationVeredict::Success) << lastOutput_;
    EXPECT_EQ(InstalledVersion(venv), "1.0");

    // The upgrade takes the newest final release; with pre-releases allowed, the candidate.
    ASSERT_EQ(Run(manager, OperationType::Update, InstallOptions()), OperationVeredict::Success) << lastOutput_;
    EXPECT_EQ(InstalledVersion(venv), "2.0");
    InstallOptions pre;
    pre.Set(InstallOptions::Flag::PreRelease, true);
    ASSERT_EQ(Run(manager, OperationType::Update, pre), OperationVeredict::Success) << lastOutput_;
    EXPECT_EQ(InstalledVersion(venv), "3.0rc1");

    // A version the index does not have fails, and the installed one stays.
    InstallOptions missing;
    missing.Set(InstallOptions::Text::Version, "9.9");
    missing.VersionIsExplicit = true;
    EXPECT_EQ(Run(manager, OperationType::Update, missing), OperationVeredict::Failure);
    EXPECT_EQ(InstalledVersion(venv), "3.0rc1");

    ASSERT_EQ(Run(manager, OperationType::Uninstall, InstallOptions()), OperationVeredict::Success) << lastOutput_;
    EXPECT_EQ(InstalledVersion(venv), "");

    // The index's versions, newest first as pip prints them.
    EXPECT_EQ(manager->PipDetails().ListVersions(Row(manager), false), (Strings{"2.0", "1.0"}));
    EXPECT_EQ(manager->PipDetails().ListVersions(Row(manager), true), (Strings{"3.0rc1", "2.0", "1.0"}));
    EXPECT_EQ(manager->DetailsHelper()->GetVersions(Row(manager)), (Strings{"2.0", "1.0"}));
    // The server has no page for this name and answers 404; the caller gets an empty list, not an
    // exception.
    const auto unknown =
        std::make_shared<Package>("Nope", "vkz-nope", "1", "1", manager->Properties().DefaultSource, manager);
    EXPECT_TRUE(manager->PipDetails().ListVersions(unknown, false).empty());
}

TEST_F(PipRealToolTest, DetailsComeFromTheJsonApiByTheEscapedIdentifier) {
    const std::string wheel = files_.Url("/files/vkz_demo-2.0-py3-none-any.whl");
    // Each field tests a choice: the maintainer "Team" wins over the author "VKZ" as publisher, a
    // home page that is a script address is dropped, "Topic :: Utilities" leaves the tag
    // "Utilities", and "idna>=2; python_version > '3'" gives the name idna and the range ">=2"
    // without its marker. The wheel's address is spliced in because the port is known only at run
    // time.
    files_.Put("/pypi/vkz%2Bdemo/json",
               R"J({"info": {"version": "2.0", "summary": "A demo", "author": "VKZ", "maintainer": "Team",
                   "license": "MIT", "home_page": "javascript:alert(1)", "package_url": "https://pypi.example/p/demo/",
                   "classifiers": ["Topic :: Utilities"], "requires_dist": ["idna>=2; python_version > '3'"]},
                   "urls": [{"url": ")J" +
                   wheel + R"(", "digests": {"sha256": "feed"}, "upload_time": "2026-01-02T03:04:05"}]})",
               "application/json");
    PypiEndpoints endpoints;
    endpoints.JsonApi = files_.Url("/pypi/");
    PypiIndexClient client(endpoints, dir_ / "cache");
    // Declared after the client, so the override ends before the client it refers to is destroyed.
    ScopedPypiIndexClientOverride use(client);
    // An existing file is enough for the manager to find its interpreter, so the test program
    // itself can stand in for Python.
    auto manager = std::make_shared<PipTestManager>(Lumapak::Platform::ExecutablePath());
    manager->Initialize();
    ASSERT_TRUE(manager->IsReady());

    const auto row =
        std::make_shared<Package>("Vkz+demo", "vkz+demo", "1.0", "1.0", manager->Properties().DefaultSource, manager);
    auto& details = row->Details();
    details.Load().Get();
    ASSERT_TRUE(details.IsPopulated());
    EXPECT_EQ(details.AvailableVersion, "2.0");
    EXPECT_EQ(details.Description, "A demo");
    EXPECT_EQ(details.Publisher, "Team");
    EXPECT_EQ(details.HomepageUrl, std::nullopt);
    EXPECT_EQ(details.ManifestUrl, "https://pypi.example/p/demo/");
    EXPECT_EQ(details.Tags, Strings{"Utilities"});
    EXPECT_EQ(details.Dependencies,
              (std::vector<Lumapak::PackageEngine::Packages::PackageDependency>{{"idna", ">=2", true}}));
    EXPECT_EQ(details.InstallerUrl, wheel);
    EXPECT_EQ(details.InstallerType, "Wheel");
    EXPECT_EQ(details.InstallerHash, "feed");
    // The JSON names no size, so the value can match only if it was taken from the wheel the
    // server offers.
    EXPECT_EQ(details.InstallerSize,
              static_cast<std::int64_t>(VkzTest::ReadFile(dir_ / "wheels" / "vkz_demo-2.0-py3-none-any.whl").size()));
    EXPECT_EQ(details.UpdateDate, "2026-01-02T03:04:05");
    const auto requests = files_.Requests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const Request& r) {
        return r.Target == "/pypi/vkz%2Bdemo/json" &&
               r.Header("User-Agent").value_or("").starts_with("VKZUpdateManager/1.0.0.0 (");
    }));
}

TEST(PipVersionsBudget, AHangingPipIsKilledAtItsBudgetAndGivesNoVersions) {
    VkzTest::TempDir dir;
    // exec replaces the shell with sleep, so ending the process ends the sleeper too. Otherwise
    // sleep could live on as a child and hold the output pipe open.
    VkzTest::WriteExecutable(dir / "python", "#!/bin/sh\nexec sleep 30\n");
    Lumapak::PackageEngine::Pip::PipToolAccess access;
    access.ToolBudget = 500ms;
    auto manager = std::make_shared<PipTestManager>(dir / "python", access);
    manager->Initialize();
    ASSERT_TRUE(manager->IsReady());
    const auto row = std::make_shared<Package>("X", "x", "1", "1", manager->Properties().DefaultSource, manager);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(manager->PipDetails().ListVersions(row, false).empty());
    // The limit lies between the budget of half a second and the 30 seconds of the sleep: a slow
    // machine still passes, while waiting for the script to end would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    const auto warnings = VkzTest::LogTexts(3);
    EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const std::string& line) {
        return line.starts_with("Pip: the versions of x could not be listed: TimeoutError: ");
    }));
}

} // namespace

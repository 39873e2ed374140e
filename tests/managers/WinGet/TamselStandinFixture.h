#pragma once
// The core executable's stand-in (tests/support/tamsel-standin, beside the test programs) over a
// fixture machine: the core's own source list in an application root with a pre-indexed source
// "main" (identifier "Main.Id") whose index and files are already cached (its loopback address
// answers 404, so a download would show) and a REST source "rest" ("RestId") served on the
// loopback interface that knows one package, Ex.Remote "Remote Tool" 1.0 and 1.5, and answers every
// search that does not name it with no match; the installed software as a fake registry fixture,
// and the stand-in's argument log.

#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Logging/ManagerLogger.h"
#include "Lumapak/PackageEngine/WinGet/TamselCliHelper.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/PathText.h"
#include "Vestrel/Tamsel/Core/SourceStoreManager.h"

#include "CatalogTestSupport.h"
#include "LoopbackHttp.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace VkzTest::Tamsel {

namespace Core = Vestrel::Tamsel::Core;

inline const std::string kUninstall = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// A machine uninstall entry; its key name is its product code.
inline std::string UninstallEntry(const std::string& key, const std::string& name, const std::string& version) {
    return "[" + kUninstall + "\\" + key + "]\nDisplayName=sz:" + name + "\nDisplayVersion=sz:" + version +
           "\nPublisher=sz:Example Corp\n";
}

class TamselStandinTest : public ::testing::Test {
protected:
    void SetUp() override {
        Core::SourceStore store;
        store.Sources = Core::MakeList<Core::SourceRecord>(
            {Core::SourceRecord("main", Core::SourceKind::PreIndexed, server.Url("/main"), "Main.Id"),
             Core::SourceRecord("rest", Core::SourceKind::Rest, server.Url("/api/"), "RestId")});
        std::filesystem::create_directories(Root());
        Core::SourceStoreManager::Save(store, Root());
        main = store.Sources->front();
        // Tool 1.0 is installed with 2.0 offered, Widget 3.0 is current, Quote Tool is not installed.
        Catalogs::WriteIndex(Root(), main,
                             {{"Ex.Tool", "Tool", "2.0", {"tool"}, {}, "", "", {{"2.0", "", ""}, {"1.0", "", ""}}},
                              {"Ex.Widget", "Widget", "3.0", {"widget"}, {}, "", "", {{"3.0", "", ""}}},
                              {"Ex.QuoteTool", "Quote Tool", "0.5", {}, {}, "", "", {{"0.5", "", ""}}}},
                             // The tables a search reads besides those of the correlation.
                             "CREATE TABLE tags2(rowid INTEGER PRIMARY KEY, tag TEXT);"
                             "CREATE TABLE tags2_map(tag INTEGER, package INTEGER);"
                             "CREATE TABLE commands2(rowid INTEGER PRIMARY KEY, command TEXT);"
                             "CREATE TABLE commands2_map(command INTEGER, package INTEGER);");
        WriteFile(registryFile, UninstallEntry("tool", "Tool", "1.0") + UninstallEntry("widget", "Widget", "3.0"));
    }

    std::filesystem::path Root() const { return dir.Path() / "approot"; }

    // A run of the stand-in with a task log and no lock.
    Lumapak::PackageEngine::WinGet::TamselCliRun Run() const {
        Lumapak::PackageEngine::WinGet::TamselCliRun run;
        // Named as this test program is: with its ".exe" on Windows, bare on Linux.
        const auto self = Lumapak::Platform::ExecutablePath();
        run.ExecutablePath = self.parent_path() / ("tamsel-standin" + Lumapak::Platform::PathToUtf8(self.extension()));
        run.TaskLogger = taskLog;
        return run;
    }

    // Every argument vector the stand-in was called with, in call order.
    std::vector<std::vector<std::string>> Calls() const {
        std::vector<std::vector<std::string>> calls;
        if (!std::filesystem::exists(callsFile)) {
            return calls;
        }
        for (const auto& line : Lumapak::Core::Text::Split(ReadFile(callsFile), '\n')) {
            if (!line.empty()) {
                calls.push_back(Lumapak::Core::Text::Split(line, '\x1f'));
            }
        }
        return calls;
    }

    TempDir dir;
    std::filesystem::path registryFile = dir.Path() / "registry.txt";
    std::filesystem::path callsFile = dir.Path() / "calls.log";
    ScopedEnv rootVariable{"TAMSEL_APPROOT", (dir.Path() / "approot").string()};
    ScopedEnv modeVariable{"TAMSEL_SOURCE_MODE", std::nullopt};
    ScopedEnv windowsFolder{"VKZ_WINDOWS_FOLDER", std::nullopt};
    ScopedEnv registryVariable{"VKZ_TAMSEL_STANDIN_REGISTRY", registryFile.string()};
    ScopedEnv callsVariable{"VKZ_TAMSEL_STANDIN_CALLS", callsFile.string()};
    ScopedEnv loopbackVariable{"VKZ_TAMSEL_STANDIN_LOOPBACK_HTTP", "1"};
    Http::LoopbackServer server{[](const Http::Request& request) -> std::optional<std::string> {
                                    const Http::Headers json = {{"Content-Type", "application/json"}};
                                    if (request.Method == "GET" && request.Target == "/api/information") {
                                        return Http::Response(200, "OK",
                                                              R"({"Data":{"SourceIdentifier":"RestId",)"
                                                              R"("ServerSupportedVersions":["1.9.0"]}})",
                                                              json);
                                    }
                                    if (request.Method == "POST" && request.Target == "/api/manifestSearch") {
                                        if (!Lumapak::Core::Text::ContainsIgnoreCase(request.Body, "remote")) {
                                            return Http::Response(200, "OK", R"({"Data":[]})", json);
                                        }
                                        return Http::Response(
                                            200, "OK",
                                            R"({"Data":[{"PackageIdentifier":"Ex.Remote","PackageName":"Remote Tool",)"
                                            R"("Publisher":"P","Versions":[{"PackageVersion":"1.0"},)"
                                            R"({"PackageVersion":"1.5"}]}]})",
                                            json);
                                    }
                                    return Http::Response(404, "Not Found", "");
                                },
                                256, std::chrono::seconds(60)};
    Core::SourceRecord main;
    std::shared_ptr<Lumapak::PackageEngine::Logging::ManagerLogger> taskLog =
        std::make_shared<Lumapak::PackageEngine::Logging::ManagerLogger>(nullptr);
};

} // namespace VkzTest::Tamsel

// The built program `vkz` as a process: usage, version, refused command lines with their exit
// codes in text and JSON form, a standalone run over a stand-in npm, and Ctrl+C.

#include "FakeTool.h"
#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Platform/Environment.h"
#include "PipePeerServer.h"
#include "TestSupport.h"
#include "VKZ/UpdateManager/Cli/Program.h"
#include "VKZ/UpdateManager/Core/CliJsonContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace Core = VKZ::UpdateManager::Core;
using VKZ::UpdateManager::Cli::Program;

// Where a run's standard output goes: a file, a disk that is always full, or a pipe whose reader
// has gone.
enum class StandardOutput { File, FullDisk, ClosedPipe };

// One run of the program with standard output and error in files, in a data folder of its own
// unless the extra environment names one (XDG_DATA_HOME).
class VkzProcess {
public:
    explicit VkzProcess(const std::vector<std::string>& arguments, std::map<std::string, std::string> extra = {},
                        StandardOutput output = StandardOutput::File) {
        extra.try_emplace("XDG_DATA_HOME", data_.Path().string());
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            if (!extra.contains(text.substr(0, text.find('=')))) {
                environment.push_back(text);
            }
        }
        for (const auto& [name, value] : extra) {
            environment.push_back(name + "=" + value);
        }
        const auto program = (Lumapak::Platform::ExecutablePath().parent_path() / "vkz").string();
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int pipe[2] = {-1, -1};
        switch (output) {
        case StandardOutput::File:
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (files_ / "out").c_str(), O_WRONLY | O_CREAT,
                                             0600);
            break;
        case StandardOutput::FullDisk:
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
            break;
        case StandardOutput::ClosedPipe:
            if (::pipe2(pipe, O_CLOEXEC) != 0) {
                ADD_FAILURE() << "no pipe";
                return;
            }
            ::close(pipe[0]);
            posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
            break;
        }
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (files_ / "err").c_str(), O_WRONLY | O_CREAT, 0600);
        const auto pointers = [](std::vector<std::string>& texts) {
            std::vector<char*> result;
            for (auto& text : texts) {
                result.push_back(text.data());
            }
            result.push_back(nullptr);
            return result;
        };
        auto argp = pointers(argv);
        auto envp = pointers(environment);
        const int failed = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argp.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (pipe[1] >= 0) {
            ::close(pipe[1]);
        }
        if (failed != 0) {
            pid_ = -1;
            ADD_FAILURE() << "could not start " << program;
        }
    }
    ~VkzProcess() {
        if (pid_ > 0 && exitCode_ < 0) {
            ::kill(pid_, SIGKILL);
            (void)Wait();
        }
    }
    VkzProcess(const VkzProcess&) = delete;
    VkzProcess& operator=(const VkzProcess&) = delete;

    int Pid() const { return pid_; }
    // Whether the process has ended (its exit code then comes from Wait); never blocks.
    bool HasEnded() {
        if (exitCode_ >= 0 || pid_ < 0) {
            return true;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) {
            return false;
        }
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        return true;
    }
    // The exit code, or 1000 + the signal that ended it (never taken for an exit code such as 130).
    int Wait() {
        if (exitCode_ >= 0 || pid_ < 0) {
            return exitCode_;
        }
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        return exitCode_;
    }
    std::string Out() const { return VkzTest::ReadFile(files_ / "out"); }
    std::string Err() const { return VkzTest::ReadFile(files_ / "err"); }

private:
    VkzTest::TempDir files_;
    VkzTest::TempDir data_;
    pid_t pid_ = -1;
    int exitCode_ = -1;
};

// The usage and the version alone end with 0; "--help" or "--version" beside anything else is a
// command line that parsing refuses with 2, and "--json" anywhere makes that reply one document
// whose command is the first argument as typed.
TEST(ProgramProcess, UsageVersionAndRefusedCommandLines) {
    const std::string usage = Program::UsageText() + "\n";
    const std::string unknown = "Unbekannter Befehl. vkz --help zeigt die verfügbaren Befehle.";
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string out; // exact text, or the JSON reply's error when it starts with "json:"
    };
    const std::vector<Case> cases{
        {{}, 0, usage},
        {{"--help"}, 0, usage},
        {{"help"}, 0, usage},
        {{"--help", "list"}, 2, "--help: error\n" + unknown + "\n"},
        {{"help", "--json"}, 2, "json:" + unknown},
        {{"--version", "--json"}, 2, "json:" + unknown},
        {{"list", "--manager", "apt", "--json"}, 2, "json:Unbekannter Paketmanager."},
        {{"list", "--query"}, 2, "list: error\nUnbekannte oder unvollständige Option: --query\n"},
        {{"update", "--identity", "vkz1-x"},
         2,
         "update: error\nPaketänderungen benötigen --yes. --dry-run zeigt nur den Plan.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.front() + " " + std::to_string(c.arguments.size()));
        VkzProcess vkz(c.arguments);
        EXPECT_EQ(vkz.Wait(), c.exitCode) << vkz.Err();
        if (c.out.starts_with("json:")) {
            const auto output = Core::CliJsonContext::ReadOutput(vkz.Out());
            ASSERT_TRUE(output) << vkz.Out();
            EXPECT_EQ(output->Command, c.arguments.front());
            EXPECT_EQ(output->Status, "error");
            EXPECT_EQ(output->Error, c.out.substr(5));
            EXPECT_TRUE(output->Packages.empty());
        } else {
            EXPECT_EQ(vkz.Out(), c.out);
        }
    }

    VkzProcess version({"--version"});
    EXPECT_EQ(version.Wait(), 0);
    EXPECT_TRUE(std::regex_match(version.Out(), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+\n"))) << version.Out();
    EXPECT_EQ(version.Out(), Program::VersionText() + "\n");
}

// With a data folder that cannot be created (HOME and XDG_DATA_HOME name a file), the usage and
// the version still answer, touching no file, and a command ends with the German failure reply
// naming the folder and exit code 4, in text and JSON form.
TEST(ProgramProcess, AnUnusableDataFolderFailsEachCommandButNotTheUsage) {
    VkzTest::TempDir home;
    const auto file = home.Path() / "a-file";
    VkzTest::WriteFile(file, "");
    std::string reason;
    {
        VkzTest::ScopedEnv data("XDG_DATA_HOME", file.string());
        VkzTest::ScopedEnv user("HOME", file.string());
        reason = "Der Datenordner von VKZ kann nicht angelegt werden: " +
                 Lumapak::Core::Data::CoreData::PerUserDataDirectoryPath().string();
    }
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string out; // exact text, or the JSON reply's error when it starts with "json:"
    };
    const std::vector<Case> cases{
        {{"--help"}, 0, Program::UsageText() + "\n"},
        {{"--version"}, 0, Program::VersionText() + "\n"},
        {{"status"}, 4, "status: error\n" + reason + "\n"},
        {{"list", "--manager", "npm", "--json"}, 4, "json:" + reason},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        VkzProcess vkz(c.arguments, {{"HOME", file.string()}, {"XDG_DATA_HOME", file.string()}});
        EXPECT_EQ(vkz.Wait(), c.exitCode) << vkz.Err();
        if (c.out.starts_with("json:")) {
            const auto output = Core::CliJsonContext::ReadOutput(vkz.Out());
            ASSERT_TRUE(output) << vkz.Out();
            EXPECT_EQ(output->Status, "error");
            EXPECT_EQ(output->Error, c.out.substr(5));
        } else {
            EXPECT_EQ(vkz.Out(), c.out);
        }
    }
}

// npm as a fake tool (FakeTool.h): its version, an empty list of updates and one globally
// installed package; a test makes the listing hang.
class ProgramNpmTest : public ::testing::Test {
protected:
    ProgramNpmTest() {
        npm_.Answer("--version", "10.9.0\n");
        npm_.Answer("list", "{\"dependencies\":{\"left-pad\":{\"version\":\"1.3.0\"}}}\n");
        npm_.Answer("outdated", "{}\n");
    }

    std::map<std::string, std::string> Environment() const {
        return {{"PATH", npm_.Folder().string() + ":/usr/bin:/bin"}};
    }
    // The installed listings asked for so far.
    int Listings() const {
        const auto calls = npm_.Calls();
        return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                              [](const std::string& call) { return call.starts_with("list"); }));
    }

    EngineTest::FakeTool npm_{"npm"};
};

// A standalone run lists the manager's packages, as text and as one JSON document.
TEST_F(ProgramNpmTest, AStandaloneRunListsTheManagersPackages) {
    VkzProcess text({"list", "--manager", "npm"}, Environment());
    ASSERT_EQ(text.Wait(), 0) << text.Out() << text.Err();
    EXPECT_TRUE(text.Out().starts_with("list: ok\nnpm \u00B7 Global: Prüfung erfolgreich\nnpm left-pad 1.3.0 \u2192 "))
        << text.Out();

    VkzProcess json({"list", "--json", "--manager", "npm"}, Environment());
    ASSERT_EQ(json.Wait(), 0) << json.Err();
    const auto output = Core::CliJsonContext::ReadOutput(json.Out());
    ASSERT_TRUE(output) << json.Out();
    EXPECT_EQ(output->Status, "ok");
    ASSERT_EQ(output->Packages.size(), 1u);
    EXPECT_EQ(output->Packages[0].Id, "left-pad");
    EXPECT_EQ(output->Packages[0].InstalledVersion, "1.3.0");
    ASSERT_EQ(output->Managers.size(), 1u);
    EXPECT_EQ(output->Managers[0].Version, "10.9.0");
}

// With a server on the pipe of its workspace folder, the program forwards the command as typed and
// prints the server's reply, running nothing itself (the stand-in npm is never asked).
TEST_F(ProgramNpmTest, ACommandIsForwardedToTheServerOfItsWorkspaceFolder) {
    VkzTest::TempDir data;
    std::filesystem::path folder;
    {
        VkzTest::ScopedEnv local("XDG_DATA_HOME", data.Path().string());
        folder = Program::WorkspaceFolder();
    }
    VkzTest::PeerServer server(folder);
    auto environment = Environment();
    environment["XDG_DATA_HOME"] = data.Path().string();
    VkzProcess vkz({"status", "--json", "--manager", "npm"}, environment);
    ASSERT_EQ(vkz.Wait(), 0) << vkz.Err();
    const auto output = Core::CliJsonContext::ReadOutput(vkz.Out());
    ASSERT_TRUE(output) << vkz.Out();
    EXPECT_EQ(output->Command, "status");
    ASSERT_EQ(output->Packages.size(), 1u);
    EXPECT_EQ(output->Packages[0].Id,
              "CliArguments { Command = status, Values = [--manager = npm], Flags = [--json] }");
    EXPECT_TRUE(npm_.Calls().empty());
}

// Ctrl+C while a listing hangs does not end the process by the signal: the command is cancelled,
// the listing's whole process tree (in a process group of its own, which the terminal's signal
// never reaches) is killed, no second attempt starts, the reply is printed and the exit code is 130.
TEST_F(ProgramNpmTest, CtrlCEndsAHangingListingAndItsToolsAndExitsWith130) {
    npm_.Clear("list");
    npm_.Hang("list");
    VkzProcess vkz({"list", "--manager", "npm"}, Environment());
    ASSERT_TRUE(VkzTest::WaitUntil([&] { return npm_.HangingProcessIds("list").size() == 2; }))
        << "the listing never started: " << vkz.Err();
    const int sleeper = npm_.HangingProcessIds("list")[1];
    ASSERT_EQ(::kill(vkz.Pid(), SIGINT), 0);
    // Only a fault waits this long: the tool never ends by itself and a listing's own limit is 60 s.
    ASSERT_TRUE(VkzTest::WaitUntil([&] { return vkz.HasEnded(); }, std::chrono::seconds(30)))
        << "the run went on after Ctrl+C: " << vkz.Err();
    EXPECT_EQ(vkz.Wait(), 130) << vkz.Err();
    EXPECT_TRUE(vkz.Out().starts_with("list: error\n")) << vkz.Out();
    EXPECT_TRUE(VkzTest::WaitUntil([&] { return !VkzTest::IsProcessRunning(sleeper); }))
        << "the listing's child outlived the run";
    EXPECT_EQ(Listings(), 1) << "no second attempt";
}

// When standard output takes nothing (a full disk, a reader that closed the pipe), the run ends
// with exit code 4 whatever it printed: the usage, a refused command line, a standalone run's reply.
// A command's reply goes to standard error instead.
TEST_F(ProgramNpmTest, AStandardOutputThatTakesNothingEndsWithExitCode4) {
    const std::string lost = "Die Antwort konnte nicht in die Standardausgabe geschrieben werden.";
    struct Case {
        std::vector<std::string> arguments;
        std::string err; // what standard error must hold
    };
    const std::vector<Case> cases{
        {{"--help"}, ""},
        {{"--version"}, ""},
        {{"list", "--query"}, "list: error\nUnbekannte oder unvollständige Option: --query\n"},
        {{"status", "--manager", "npm"}, "status: error\n" + lost + "\n"},
    };
    for (const auto output : {StandardOutput::FullDisk, StandardOutput::ClosedPipe}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.arguments.front() +
                         (output == StandardOutput::FullDisk ? " to a full disk" : " to a closed pipe"));
            VkzProcess vkz(c.arguments, Environment(), output);
            EXPECT_EQ(vkz.Wait(), 4) << vkz.Err();
            EXPECT_NE(vkz.Err().find(c.err), std::string::npos) << vkz.Err();
        }
    }
}

// A standalone command on a workspace whose state file cannot be loaded answers with the error:
// 4 for what the JSON reader refuses, 2 only for the file's own checks.
TEST(ProgramProcess, AStateFileThatCannotBeLoadedEndsTheCommandWithItsExitCode) {
    struct Case {
        const char* name;
        std::string text;
        int exitCode;
        std::string message;
    };
    const std::vector<Case> cases{
        {"truncated", "{\"SchemaVersion\": 1, \"History\": [", 4, "not a valid JSON document"},
        {"unknown member", "{\"checkOnStartup\": true}", 4, "$.checkOnStartup is not part of the format"},
        {"wrong type", "{\"ReduceMotion\": 1}", 4, "$.ReduceMotion could not be read as a boolean"},
        {"null document", "null", 2, "Die Einstellungsdatei ist leer."},
        {"other schema", "{\"SchemaVersion\": 2}", 2, "Unbekannte Einstellungs-Schemaversion."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VkzTest::TempDir data;
        std::filesystem::path folder;
        {
            VkzTest::ScopedEnv local("XDG_DATA_HOME", data.Path().string());
            folder = Program::WorkspaceFolder();
        }
        VkzTest::WriteFile(folder / "workspace.v1.json", c.text);
        VkzProcess vkz({"status", "--json"}, {{"XDG_DATA_HOME", data.Path().string()}});
        EXPECT_EQ(vkz.Wait(), c.exitCode) << vkz.Err();
        const auto output = Core::CliJsonContext::ReadOutput(vkz.Out());
        ASSERT_TRUE(output) << vkz.Out();
        EXPECT_EQ(output->Status, "error");
        ASSERT_TRUE(output->Error);
        EXPECT_NE(output->Error->find(c.message), std::string::npos) << *output->Error;
        EXPECT_EQ(VkzTest::ReadFile(folder / "workspace.v1.json"), c.text) << "the file stays as it was";
    }
}

} // namespace

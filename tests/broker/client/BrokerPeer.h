#pragma once
// The tests' broker: vkz-broker-peer (tests/support/broker-peer) serving the broker pipe from a
// script in a process of its own, with the machine's pipe folder and service table of the test.

#include "Lumapak/Platform/Environment.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace BrokerClientTest {

// A pipe folder every account can reach (the tests' own sandbox is root's alone, and a peer that
// runs as another user must bind its socket there), and a service table beside the sandbox's files.
class BrokerMachine {
public:
    BrokerMachine()
        : folder_(std::filesystem::path("/tmp") / ("vkz-broker-pipes-" + std::to_string(::getpid()))),
          pipes_("VKZ_MACHINE_PIPE_FOLDER", folder_.string()),
          table_("VKZ_SERVICE_TABLE", (files_ / "services.json").string()) {
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directory(folder_);
        ::chmod(folder_.c_str(), 0777);
    }
    ~BrokerMachine() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    BrokerMachine(const BrokerMachine&) = delete;
    BrokerMachine& operator=(const BrokerMachine&) = delete;

    // The service table's whole text.
    void WriteServices(const std::string& json) const { VkzTest::WriteFile(files_ / "services.json", json); }
    // The broker service running as the system account in process `pid`.
    void RegisterBroker(int pid, const std::string& name = "VestrelAgent", const std::string& state = "Running",
                        const std::string& account = "LocalSystem") const {
        WriteServices("{\"" + name + "\": {\"State\": \"" + state + "\", \"ProcessId\": " + std::to_string(pid) +
                      ", \"Account\": \"" + account + "\"}}");
    }
    const std::filesystem::path& Files() const { return files_.Path(); }

private:
    VkzTest::TempDir files_;
    std::filesystem::path folder_;
    VkzTest::ScopedEnv pipes_;
    VkzTest::ScopedEnv table_;
};

// One run of the peer over a script (see tests/support/broker-peer/main.cpp).
class BrokerPeer {
public:
    BrokerPeer(const BrokerMachine& machine, const std::string& script, std::optional<int> uid = std::nullopt,
               const std::string& pipeName = "Vestrel.Ilvane.PackageBroker.v1")
        : log_(machine.Files() / ("peer-" + std::to_string(++count_) + ".log")) {
        const auto scriptFile = machine.Files() / ("peer-" + std::to_string(count_) + ".script");
        VkzTest::WriteFile(scriptFile, script);
        VkzTest::WriteFile(log_, "");
        const std::string program = (Lumapak::Platform::ExecutablePath().parent_path() / "vkz-broker-peer").string();
        std::vector<std::string> arguments{program, pipeName, scriptFile.string(), log_.string()};
        if (uid) {
            arguments.push_back("--uid");
            arguments.push_back(std::to_string(*uid));
        }
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    }
    ~BrokerPeer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    BrokerPeer(const BrokerPeer&) = delete;
    BrokerPeer& operator=(const BrokerPeer&) = delete;

    int Pid() const { return pid_; }
    // The requests the peer read, in order.
    std::vector<std::string> Requests() const {
        std::vector<std::string> requests;
        const std::string log = VkzTest::ReadFile(log_);
        const std::string marker = "=== request\n";
        for (auto at = log.find(marker); at != std::string::npos;) {
            const auto next = log.find(marker, at + marker.size());
            const auto end = next == std::string::npos ? log.size() : next;
            // Each entry ends in the line feed the log adds.
            requests.push_back(log.substr(at + marker.size(), end - at - marker.size() - 1));
            at = next;
        }
        return requests;
    }
    // Whether the peer has not ended yet (asked without waiting).
    bool Running() const {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }
    // Waits for the peer's end; its exit code.
    int Wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    static inline int count_ = 0;
    std::filesystem::path log_;
    pid_t pid_ = -1;
};

} // namespace BrokerClientTest

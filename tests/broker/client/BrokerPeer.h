#pragma once
// The tests' broker: vkz-broker-peer (tests/support/broker-peer) serving the broker pipe from a
// script in a process of its own, with the machine's pipe folder and service table of the test.

#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/MachinePipe.h"
#include "Lumapak/Platform/NamedMutex.h"
#include "Lumapak/Platform/PathText.h"
#include "Lumapak/Platform/Process.h"
#include "Lumapak/Platform/ProcessToken.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace BrokerClientTest {

// The broker's service table is the Linux stand-in's file; Windows asks the service control
// manager, where no test can place a running broker service of the system account (wine has no
// such account either). A case that needs a broker the verifier accepts skips there.
#define VKZ_SKIP_WITHOUT_SERVICE_TABLE()                                                                               \
    do {                                                                                                               \
        if (::VkzTest::MachinePipesAreShared()) {                                                                      \
            GTEST_SKIP() << "needs a running broker service of the system account, which only the Linux service "      \
                            "table can stand in for";                                                                  \
        }                                                                                                              \
    } while (false)

// A pipe folder every account can reach (the tests' own sandbox is root's alone, and a peer that
// runs as another user must bind its socket there), and a service table beside the sandbox's files.
// Where the machine's pipes are one namespace (Windows) the cases take turns instead, since they
// all serve the broker's fixed pipe name.
class BrokerMachine {
public:
    BrokerMachine()
        : folder_(std::filesystem::path("/tmp") /
                  ("vkz-broker-pipes-" + std::to_string(Lumapak::Platform::CurrentProcessId()))),
          pipes_("VKZ_MACHINE_PIPE_FOLDER", folder_.string()),
          table_("VKZ_SERVICE_TABLE", (files_ / "services.json").string()) {
        if (VkzTest::MachinePipesAreShared()) {
            std::error_code error;
            turn_ = Lumapak::Platform::NamedMutex::Open("vkz-tests.broker-pipes", error);
            EXPECT_TRUE(turn_ && turn_->TryLockFor(std::chrono::minutes(4))) << error.message();
            return;
        }
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directory(folder_);
        std::filesystem::permissions(folder_, std::filesystem::perms::all);
    }
    ~BrokerMachine() {
        if (!VkzTest::MachinePipesAreShared()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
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
    std::optional<Lumapak::Platform::NamedMutex> turn_;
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
        auto& info = process_.StartInfo();
        info.FileName = Lumapak::Platform::PathFromUtf8(VKZ_BROKER_PEER_PROGRAM);
        info.ArgumentList = {pipeName, Lumapak::Platform::PathToUtf8(scriptFile), Lumapak::Platform::PathToUtf8(log_)};
        if (uid) {
            info.ArgumentList.push_back("--uid");
            info.ArgumentList.push_back(std::to_string(*uid));
        }
        EXPECT_TRUE(process_.Start());
    }
    ~BrokerPeer() {
        if (process_.HasStarted() && !process_.HasExited()) {
            process_.Kill();
            process_.WaitForExit();
        }
    }
    BrokerPeer(const BrokerPeer&) = delete;
    BrokerPeer& operator=(const BrokerPeer&) = delete;

    int Pid() const { return process_.Id(); }
    // The peer's session as the system tells it by process id.
    std::int32_t Session() const { return Lumapak::Platform::PeerProcess::Open(Pid()).SessionId(); }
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
    bool Running() const { return !process_.HasExited(); }
    // Kills the peer (its exit code is then 137).
    void Kill() { process_.Kill(); }
    // Waits for the peer's end; its exit code.
    int Wait() {
        process_.WaitForExit();
        return process_.ExitCode();
    }

private:
    static inline int count_ = 0;
    std::filesystem::path log_;
    Lumapak::Platform::Process process_{Lumapak::Platform::ProcessStartInfo{}};
};

} // namespace BrokerClientTest

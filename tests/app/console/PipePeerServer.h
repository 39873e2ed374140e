#pragma once
// The tests' command-pipe server in a process of its own: "vkz-pipe-peer serve <folder>" over the
// real server code with scripted commands; it ends when its input closes.

#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/PathText.h"
#include "Lumapak/Platform/Process.h"
#include "TestSupport.h"
#include "VKZ/UpdateManager/Cli/CliPipe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace VkzTest {

// The test peer program, beside the test programs and with their extension (".exe" on Windows).
inline std::filesystem::path PipePeerProgram() {
    const auto self = Lumapak::Platform::ExecutablePath();
    return self.parent_path() / ("vkz-pipe-peer" + self.extension().string());
}

// Serves the folder's pipe until destroyed; the constructor returns once the server answers.
class PeerServer {
public:
    explicit PeerServer(const std::filesystem::path& folder) {
        auto& info = process_.StartInfo();
        info.FileName = PipePeerProgram();
        info.ArgumentList = {"serve", Lumapak::Platform::PathToUtf8(folder)};
        info.RedirectStandardInput = true;
        EXPECT_TRUE(process_.Start());
        // Ready once a command is answered: "status" is scripted and leaves nothing behind. Before
        // the server holds the name the client finds none at once; while it is starting the client
        // waits for it.
        EXPECT_TRUE(WaitUntil([&] {
            return VKZ::UpdateManager::Cli::CliPipe::TrySendAsync(folder, std::vector<std::string>{"status"}, {})
                .Get()
                .has_value();
        })) << "the pipe peer never served";
    }
    ~PeerServer() {
        if (process_.HasStarted()) {
            process_.StandardInput()->Close();
            process_.WaitForExit();
        }
    }
    PeerServer(const PeerServer&) = delete;
    PeerServer& operator=(const PeerServer&) = delete;

private:
    Lumapak::Platform::Process process_;
};

} // namespace VkzTest

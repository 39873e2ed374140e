#pragma once
// The tests' command-pipe server in a process of its own: "vkz-pipe-peer serve <folder>" over the
// real server code with scripted commands; it ends when its input closes.

#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/LocalSocket.h"
#include "TestSupport.h"
#include "VKZ/UpdateManager/Core/CliPipe.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace VkzTest {

// Serves the folder's pipe until destroyed; the constructor returns once the socket exists.
class PeerServer {
public:
    explicit PeerServer(const std::filesystem::path& folder) {
        int input[2];
        EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        const std::string program = (Lumapak::Platform::ExecutablePath().parent_path() / "vkz-pipe-peer").string();
        const std::string path = folder.string();
        std::array<char*, 4> argv{const_cast<char*>(program.c_str()), const_cast<char*>("serve"),
                                  const_cast<char*>(path.c_str()), nullptr};
        EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        input_ = input[1];
        const auto socket = Lumapak::Platform::LocalSocketPath(VKZ::UpdateManager::Core::CliPipe::Name(folder));
        EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(socket); }));
    }
    ~PeerServer() {
        ::close(input_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    PeerServer(const PeerServer&) = delete;
    PeerServer& operator=(const PeerServer&) = delete;

private:
    pid_t pid_ = -1;
    int input_ = -1;
};

} // namespace VkzTest

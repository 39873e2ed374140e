#include "TestSupport.h"

#include "Sandbox.h"

#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Logging/Logger.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <linux/capability.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace VkzTest {

namespace {

// As every program does at start-up: the log writes to the scratch folder.
[[maybe_unused]] const bool kSessionLogReady =
    (Lumapak::Core::Data::AppPaths::UseScratchDirectoryForSessionLog(), true);

} // namespace

const fs::path& SandboxRoot() { return VkzSandbox::Root(); }

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    path_ = SandboxRoot() / ("t" + std::to_string(counter++));
    fs::remove_all(path_);
    fs::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) {
        old_ = old;
    }
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

void WriteFile(const fs::path& path, std::string_view content) {
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteExecutable(const fs::path& path, std::string_view content) {
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path());
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (fd < 0) {
        throw std::runtime_error("cannot write " + path.string());
    }
    std::size_t done = 0;
    while (done < content.size()) {
        const auto n = ::write(fd, content.data() + done, content.size() - done);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot write " + path.string());
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    ::chmod(path.c_str(), 0755);
}

bool IsProcessRunning(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!in || !std::getline(in, stat)) {
        return false;
    }
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

fs::path FixturePath(std::string_view relative) {
    const char* root = std::getenv("VKZ_TEST_FIXTURES");
    if (root == nullptr) {
        throw std::runtime_error("VKZ_TEST_FIXTURES is not set");
    }
    return fs::path(root) / relative;
}

Channel::Channel() {
    int fds[2];
    if (::pipe(fds) != 0) {
        throw std::runtime_error("cannot make a pipe");
    }
    read_ = fds[0];
    write_ = fds[1];
}

Channel::~Channel() {
    ::close(read_);
    ::close(write_);
}

void Channel::Send(char byte) {
    if (::write(write_, &byte, 1) != 1) {
        throw std::runtime_error("cannot write to the channel");
    }
}

char Channel::Receive() {
    char byte = 0;
    if (::read(read_, &byte, 1) != 1) {
        throw std::runtime_error("the channel was closed");
    }
    return byte;
}

bool DropFileAccessOverride() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    const auto dropped = ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    data[0].effective &= dropped;
    data[0].permitted &= dropped;
    data[0].inheritable &= dropped;
    return ::syscall(SYS_capset, &header, data) == 0;
}

ForkedChild::ForkedChild(const std::function<int()>& body) {
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("cannot fork");
    }
    if (pid_ == 0) {
        int code = 1;
        try {
            code = body();
        } catch (...) {
            code = 99;
        }
        // No atexit handlers or static destructors of the parent's copy (the sandbox is the parent's).
        ::_exit(code);
    }
}

ForkedChild::~ForkedChild() {
    if (pid_ > 0) {
        Wait();
    }
}

int ForkedChild::Wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error("cannot wait for the child");
        }
    }
    pid_ = -1;
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::vector<std::string> LogTexts(int level) {
    std::vector<std::string> texts;
    for (const auto& entry : Lumapak::Core::Logging::Logger::GetLogs()) {
        if (level < 0 || entry.Severity == level) {
            texts.push_back(entry.Content);
        }
    }
    return texts;
}

} // namespace VkzTest

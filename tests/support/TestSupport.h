#pragma once
// Shared helpers of the test programs. Every test process runs in its own sandbox: before main,
// XDG_DATA_HOME, TMPDIR, HOME, XDG_RUNTIME_DIR, VKZ_ENVIRONMENT_STORE (the stored environment) and VKZ_PROGRAM_DATA
// point into a fresh temporary folder, so no test touches the real user's data, and ctest runs each test case in a
// process of its own.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace VkzTest {

// The sandbox folder of this test process.
const std::filesystem::path& SandboxRoot();

// A fresh, empty folder inside the sandbox, removed when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable for the object's lifetime.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

void WriteFile(const std::filesystem::path& path, std::string_view content);
std::string ReadFile(const std::filesystem::path& path);
// Writes a script or program (mode 0755) with a descriptor that no child started meanwhile can
// inherit, so running it right after never fails as "text file busy".
void WriteExecutable(const std::filesystem::path& path, std::string_view content);
// True while the process exists and has not ended (a zombie counts as ended).
bool IsProcessRunning(int pid);
// Whether this process itself runs as an administrator (root; a member of Administrators on
// Windows), whatever token facts a test fakes.
bool RunsAsAdministrator();
// Kills process `pid` at once (SIGKILL, TerminateProcess); nothing when it is gone. For processes a
// test left behind on purpose, which no Process object holds.
void KillProcess(int pid);

// Whether the tests run under wine, which lacks some Windows APIs and answers others differently
// (always an administrator, no Windows 11, lax signature checks); such a case skips with
// GTEST_SKIP() << "wine: <reason>". False on Linux.
bool RunningUnderWine();

// The PATH for a test whose programs lie in `folder`: that folder, then the system's own program
// folders (/usr/bin and /bin on Linux; System32 and the Windows folder on Windows), in the system's
// list form (":" between folders on Linux, ";" on Windows).
std::string SearchPathWith(const std::filesystem::path& folder);

// A fully qualified path of the running system for a POSIX one, so that a case can name a path
// outside its sandbox the same way everywhere: Linux keeps it, Windows puts it on the current drive
// ("/srv/proj" becomes "Z:\srv\proj" there).
std::string QualifiedPath(std::string_view posixPath);
// Whether the machine's pipes of one name are the same pipe for every process (Windows), so
// cases that serve a fixed pipe name take turns; on Linux each case has its own pipe folder.
bool MachinePipesAreShared();

// A file of the test folder's fixtures/ directory (VKZ_TEST_FIXTURES, set by CTest).
std::filesystem::path FixturePath(std::string_view relative);

// Polls the condition in real time until it holds or the limit passes; gives its last value, so a
// test that watches other threads fails an expectation instead of hanging.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

// The texts of the logger's in-memory entries, in order; only those of `level` unless it is -1.
std::vector<std::string> LogTexts(int level = -1);

// Takes from this process the right to pass over files' permission bits (root's CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH), so it meets them as the files' owner does; false when that failed. For
// forked children of tests of denied access: there is no way back.
bool DropFileAccessOverride();

// A one-way byte channel between a test and the processes it forks (a pipe made before the fork).
// On Windows the child gets the pipe its parent made, as it replays the case (ForkedChild).
class Channel {
public:
    Channel();
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    void Send(char byte = '.');
    // The next byte; raises when every writer has gone.
    char Receive();

private:
    // Descriptors on Linux, handle values on Windows.
    std::intptr_t read_ = -1;
    std::intptr_t write_ = -1;
    // Which Channel of the current case this is, counted from 0 (Windows).
    int sequence_ = 0;
    friend class ForkedChild;
};

// Runs `body` in a forked copy of the test process; its result is the child's exit code. Only
// for single-threaded tests. The destructor waits for a child that was not waited for.
// Windows has no fork: there the test program runs again on the current case only, in the
// parent's sandbox, and replays it up to this child, whose body it runs and ends with. So what
// the case does before a ForkedChild must come out the same again: its TempDirs are the parent's
// folders (neither emptied nor removed by the child), its Channels the parent's pipes, on which a
// replay neither sends nor waits; earlier children are not started again (their Wait gives 0).
class ForkedChild {
public:
    explicit ForkedChild(const std::function<int()>& body);
    ~ForkedChild();
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;
    // The exit code, or 128 + the signal that ended the child.
    int Wait();
    int Pid() const { return pid_; }

private:
    int pid_ = -1;
    // The process handle's value on Windows.
    std::intptr_t handle_ = 0;
};

// Whether this program is instrumented by AddressSanitizer (which this tree always pairs with
// UndefinedBehaviorSanitizer), whose run-time libraries need resources of their own, such as descriptors.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

// Whether this test program is built for Windows; a case whose premise holds on one system only
// says so with VKZ_ONLY_ON_LINUX / VKZ_ONLY_ON_WINDOWS.
#if defined(_WIN32)
inline constexpr bool kOnWindows = true;
#else
inline constexpr bool kOnWindows = false;
#endif

} // namespace VkzTest

// Skips the current test case on Windows; `reason` says what holds on Linux only.
#define VKZ_ONLY_ON_LINUX(reason)                                                                                      \
    if (!::VkzTest::kOnWindows) {                                                                                      \
    } else                                                                                                             \
        GTEST_SKIP() << "Linux only: " << (reason)

// Skips the current test case on Linux; `reason` says what holds on Windows only.
#define VKZ_ONLY_ON_WINDOWS(reason)                                                                                    \
    if (::VkzTest::kOnWindows) {                                                                                       \
    } else                                                                                                             \
        GTEST_SKIP() << "Windows only: " << (reason)

// Skips the current test case under AddressSanitizer; `reason` says why it cannot run there.
#define VKZ_SKIP_UNDER_ASAN(reason)                                                                                    \
    if (!::VkzTest::kUnderAddressSanitizer) {                                                                          \
    } else                                                                                                             \
        GTEST_SKIP() << "Not under AddressSanitizer: " << (reason)

// Skips the current test case under wine; `reason` says what wine lacks or does unlike Windows.
#define VKZ_SKIP_UNDER_WINE(reason)                                                                                    \
    if (!::VkzTest::RunningUnderWine()) {                                                                              \
    } else                                                                                                             \
        GTEST_SKIP() << "wine: " << (reason)

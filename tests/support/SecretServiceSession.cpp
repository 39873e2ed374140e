/*
 * Runs a private D-Bus session bus and a GNOME Keyring daemon as child processes, so tests can use
 * a credential vault apart from the user's own. The constructor configures and starts the bus,
 * reads its address from a pipe, and only then starts the keyring daemon, which needs that
 * address. Store runs secret-tool on the same bus until it succeeds or time runs out. A process id
 * is -1 while nothing runs, so Stop, the destructor and a failed start clean up with the same
 * calls.
 */
#include "SecretServiceSession.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace VkzTest {

namespace {

// Bounds one wait, not the whole session: ReadAddress and each call of Store count it from their
// own start.
constexpr auto kStartLimit = std::chrono::seconds(5);

// With PATH "/opt/x:/bin" the first round tests /opt/x and drops its 6 characters and the colon;
// the second finds no colon, so it is the last.
bool OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
    while (true) {
        const auto colon = rest.find(':');
        const fs::path dir(std::string(rest.substr(0, colon)));
        if (!dir.empty() && ::access((dir / name).c_str(), X_OK) == 0) {
            return true;
        }
        if (colon == std::string_view::npos) {
            return false;
        }
        rest.remove_prefix(colon + 1);
    }
}

// A pipe whose ends no other child inherits.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        // Spawn's dup2 gives the child a copy without the close-on-exec flag, so the started
        // program holds the pipe as descriptor 1 alone.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("cannot make a pipe");
        }
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void CloseRead() {
        if (read >= 0) {
            ::close(read);
            // Forgetting the number makes a second close do nothing; by then the system may have
            // given it to another file.
            read = -1;
        }
    }
    void CloseWrite() {
        if (write >= 0) {
            ::close(write);
            write = -1;
        }
    }
};

// Starts a program in a process group of its own with only the given environment. Standard input
// is read from the file `input` (a file, not a pipe, so a child that dies early never raises
// SIGPIPE here), standard output goes to `output` (or the log), standard error to the log.
int Spawn(const std::vector<std::string>& args, const std::vector<std::string>& environment, const fs::path& input,
          int output, const fs::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The child carries out these actions in the order added: the log must be open as descriptor 2
    // before the dup2 below can copy it to 1.
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (output >= 0) {
        posix_spawn_file_actions_adddup2(&actions, output, 1);
    } else {
        posix_spawn_file_actions_adddup2(&actions, 2, 1);
    }
    // Blocked and ignored signals survive an exec, so the child gets an empty mask and default
    // handling, whatever the test process has set.
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    // Group 0 means a new group numbered as the child's pid, which lets KillGroup reach it through
    // -pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : environment) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);

    pid_t pid = -1;
    // The result is the error number itself, not errno. A bare program name is looked up on this
    // process's PATH, not the one in `environment`.
    const int failed = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        throw std::runtime_error("cannot start " + args[0]);
    }
    return pid;
}

// The exit code, or none when the process is still running at the deadline.
std::optional<int> WaitUntil(int pid, Clock::time_point deadline) {
    // The child is looked at before the clock, so one that has ended is reported even when the
    // deadline has passed.
    while (true) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            // A child ended by a signal gives 128 plus the signal's number: SIGKILL, 9, gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (done < 0 && errno != EINTR) {
            return -1;
        }
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Signals the whole group but reaps only its leader, the one child started here. Without the guard
// a pid of 0 would signal the caller's own group. Setting -1 makes another call do nothing.
void KillGroup(int& pid) {
    if (pid > 0) {
        ::kill(-pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
    }
}

// The first line the bus prints: its address, once it listens.
std::string ReadAddress(int fd) {
    std::string text;
    const auto deadline = Clock::now() + kStartLimit;
    // The line may arrive in pieces, so reads are joined until a newline shows; the time left is
    // worked out afresh each round.
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd ready{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) == 0) {
            return {};
        }
        char buffer[512];
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of file before a full line means the bus gave up; the caller takes the empty result
        // as a failed start.
        if (n <= 0) {
            return {};
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text.substr(0, text.find('\n'));
}

// Called while an error message is being built: an unreadable log gives an empty text, so it does
// not replace the real error.
std::string LogText(const fs::path& log) {
    try {
        return ReadFile(log);
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

std::string SecretServiceSession::MissingTool() {
    for (const char* tool : {"dbus-daemon", "gnome-keyring-daemon", "secret-tool"}) {
        if (!OnPath(tool)) {
            return tool;
        }
    }
    return {};
}

namespace {

// The address is empty for the bus itself, which has none yet; the keyring daemon and secret-tool
// are given it.
std::vector<std::string> DaemonEnvironment(const fs::path& dir, const std::string& address) {
    const char* path = std::getenv("PATH");
    std::vector<std::string> environment{
        "PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin"),
        "HOME=" + (dir / "home").string(),
        "XDG_DATA_HOME=" + (dir / "data").string(),
        "XDG_CONFIG_HOME=" + (dir / "config").string(),
        "XDG_CACHE_HOME=" + (dir / "cache").string(),
        "XDG_RUNTIME_DIR=" + (dir / "run").string(),
        "LANG=C",
    };
    if (!address.empty()) {
        environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
    }
    return environment;
}

} // namespace

SecretServiceSession::SecretServiceSession() {
    const fs::path& dir = dir_.Path();
    for (const char* name : {"home", "data", "config", "cache", "run"}) {
        fs::create_directories(dir / name);
    }
    ::chmod((dir / "run").c_str(), 0700);
    const fs::path log = dir / "daemons.log";
    // The bus picks its own socket name inside the run folder, which is why its address has to be
    // read back.
    WriteFile(dir / "bus.conf", "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                "<busconfig>\n"
                                "  <type>session</type>\n"
                                "  <listen>unix:dir=" +
                                    (dir / "run").string() +
                                    "</listen>\n"
                                    "  <auth>EXTERNAL</auth>\n"
                                    "  <policy context=\"default\">\n"
                                    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                    "    <allow eavesdrop=\"true\"/>\n"
                                    "    <allow own=\"*\"/>\n"
                                    "  </policy>\n"
                                    "</busconfig>\n");

    try {
        Pipe address;
        // With --nofork the daemon stays the process Spawn started, so busPid_ is the right one to
        // kill. Descriptor 1 in --print-address is the pipe.
        busPid_ =
            Spawn({"dbus-daemon", "--config-file=" + (dir / "bus.conf").string(), "--nofork", "--print-address=1"},
                  DaemonEnvironment(dir, {}), "/dev/null", address.write, log);
        // With this copy closed, a daemon that dies shows as end of file at once; left open,
        // ReadAddress would wait out its limit.
        address.CloseWrite();
        address_ = ReadAddress(address.read);
        if (address_.empty()) {
            throw std::runtime_error("the D-Bus daemon did not start: " + LogText(log));
        }

        // An empty line is the empty password: the login keyring is made with it and unlocked.
        WriteFile(dir / "keyring-password", "\n");
        // As with --nofork, --foreground keeps the pid valid. Nothing here waits until the daemon
        // is ready; Store allows for that by retrying.
        keyringPid_ = Spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                            DaemonEnvironment(dir, address_), dir / "keyring-password", -1, log);
    } catch (...) {
        // A constructor that throws gets no destructor call, so daemons already started must be
        // ended here.
        KillGroup(keyringPid_);
        KillGroup(busPid_);
        throw;
    }
    // Set last, so a failed start leaves the test's own variable untouched.
    busVariable_.emplace("DBUS_SESSION_BUS_ADDRESS", address_);
}

// The daemons end before the members go; then the variable is restored, and the folder, declared
// first, is removed last.
SecretServiceSession::~SecretServiceSession() { Stop(); }

// DBUS_SESSION_BUS_ADDRESS keeps naming the dead bus until the session is destroyed, so clients do
// not fall back to the user's bus.
void SecretServiceSession::Stop() {
    KillGroup(keyringPid_);
    KillGroup(busPid_);
}

void SecretServiceSession::Store(std::string_view resource, std::string_view userName,
                                 std::string_view password) const {
    const fs::path log = dir_ / "secret-tool.log";
    const fs::path input = dir_ / "secret-tool.input";
    WriteFile(input, password);
    const auto deadline = Clock::now() + kStartLimit;
    // The keyring daemon may not have taken its name on the bus yet: try again until it has.
    while (true) {
        int pid = Spawn({"secret-tool", "store", "--label=Test entry", "resource", std::string(resource), "username",
                         std::string(userName)},
                        DaemonEnvironment(dir_.Path(), address_), input, -1, log);
        const auto code = WaitUntil(pid, deadline);
        // No code means this attempt used up the time: it is killed and reaped, and the deadline
        // check below then raises.
        if (!code) {
            KillGroup(pid);
        }
        if (code == 0) {
            return;
        }
        if (Clock::now() >= deadline) {
            throw std::runtime_error("secret-tool store failed: " + LogText(log) + LogText(dir_ / "daemons.log"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// FAIL and GTEST_SKIP both return from SetUp, leaving session_ empty, and GoogleTest then does not
// run the test body.
void SecretServiceTest::SetUp() {
    if (const auto missing = SecretServiceSession::MissingTool(); !missing.empty()) {
        const char* ci = std::getenv("CI");
        if (ci != nullptr && std::string_view(ci) == "true") {
            FAIL() << missing << " is missing; scripts/install-deps.sh installs it";
        }
        GTEST_SKIP() << missing << " is not installed";
    }
    session_.emplace();
}

} // namespace VkzTest

// The child that the process tests start, on every system: it runs the steps its arguments name,
// one after the other, so a test states what its child does in its own start information.
//
//   args                    prints each argument after it as [argument] and ends
//   out TEXT / err TEXT     writes TEXT to standard output / error, as it is
//   fill out|err COUNT UNIT writes COUNT copies of UNIT (a character, or several bytes)
//   fill-both OUT ERR UNIT  writes OUT copies of UNIT to standard output and ERR to standard error,
//                           the two interleaved in steps of 65536 copies, so a parent reading only
//                           one stream stalls the child
//   out-hex HEX             writes the bytes HEX names (any bytes, not only UTF-8 text)
//   env NAME                writes the variable's value (nothing when it is not set)
//   cwd                     writes the current folder
//   program                 writes the path of its own program file
//   input-hex               reads its whole input and writes its bytes as lowercase hex
//   read-line               reads a line of input; ends with 1 when the input ended first
//   close-input             closes its standard input
//   pid-to FILE             writes its process id to FILE
//   pid                     writes its process id and a line feed
//   sleep MILLISECONDS      waits
//   start STEPS... --       starts this program with the steps up to "--", holding the same
//                           standard streams, and goes on after "--" at once
//   start-quiet STEPS... -- the same with its streams closed (nothing held)
//   start-with PROGRAM STEPS... --
//                           the same as start, running PROGRAM (another copy of this program)
//   until-closed            writes "ready" and waits until asked to close (a window's close
//                           message on Windows, the termination signal on Linux), then ends with
//                           0; writes "no-window" and ends with 123 where no window can be made
//   until-killed            writes "ready" and waits until killed, refusing to close when asked
//                           (its window ignores the close message on Windows, and the termination
//                           signal is ignored on Linux)
//   exit CODE               ends with CODE
// Text arguments and output are UTF-8 on every system.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

void Write(const std::string& stream, const std::string& text);

#ifdef _WIN32
std::string Narrow(const wchar_t* text) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(bytes > 0 ? bytes - 1 : 0), '\0');
    if (bytes > 1) {
        WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), bytes, nullptr, nullptr);
    }
    return narrow;
}

std::wstring Widen(const std::string& text) {
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(units > 0 ? units - 1 : 0), L'\0');
    if (units > 1) {
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), units);
    }
    return wide;
}

// The arguments as the system's own parser reads the command line.
std::vector<std::string> Arguments(int, char**) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(Narrow(wide[i]));
    }
    LocalFree(wide);
    return arguments;
}

std::string Variable(const std::string& name) {
    const std::wstring wideName = Widen(name);
    const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0) {
        return {};
    }
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
    value.resize(length);
    return Narrow(value.c_str());
}

std::string CurrentFolder() {
    const auto text = std::filesystem::current_path().u8string();
    return std::string(text.begin(), text.end());
}

std::string ProgramPath() {
    wchar_t path[32768];
    GetModuleFileNameW(nullptr, path, 32768);
    return Narrow(path);
}

// A quoted command line of the arguments, read back by CommandLineToArgvW as they are: the steps
// given to a grandchild hold no quotes or backslashes.
std::wstring CommandLine(const std::vector<std::string>& arguments) {
    std::wstring line;
    for (const auto& argument : arguments) {
        line += (line.empty() ? L"\"" : L" \"") + Widen(argument) + L"\"";
    }
    return line;
}

void Start(const std::vector<std::string>& arguments, bool holdStreams) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (holdStreams) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
            SetHandleInformation(GetStdHandle(which), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        }
    }
    std::wstring line = CommandLine(arguments);
    const std::wstring program = Widen(arguments.front());
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, holdStreams ? TRUE : FALSE,
                        holdStreams ? 0 : DETACHED_PROCESS, nullptr, nullptr, &startup, &started)) {
        std::exit(120);
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
}

long ProcessId() { return static_cast<long>(GetCurrentProcessId()); }

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void WaitUntilClosed(void (*ready)()) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &WindowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"VkzProcessChild";
    RegisterClassW(&windowClass);
    const HWND window = CreateWindowExW(0, L"VkzProcessChild", L"process child", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                        nullptr, nullptr, windowClass.hInstance, nullptr);
    if (window == nullptr) {
        // As under wine without a display driver.
        Write("out", "no-window\n");
        std::exit(123);
    }
    ShowWindow(window, SW_SHOWNOACTIVATE);
    ready();
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        DispatchMessageW(&message);
    }
    std::exit(0);
}

LRESULT CALLBACK RefusingWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return message == WM_CLOSE ? 0 : DefWindowProcW(window, message, wParam, lParam);
}

void WaitUntilKilled(void (*ready)()) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &RefusingWindowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"VkzProcessChildRefusing";
    RegisterClassW(&windowClass);
    // Without a display (wine without a driver) there is no window, and nothing can ask it to close.
    const HWND window = CreateWindowExW(0, L"VkzProcessChildRefusing", L"process child", WS_OVERLAPPEDWINDOW, 0, 0, 100,
                                        100, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (window != nullptr) {
        ShowWindow(window, SW_SHOWNOACTIVATE);
    }
    ready();
    MSG message;
    while (window != nullptr && GetMessageW(&message, nullptr, 0, 0) > 0) {
        DispatchMessageW(&message);
    }
    for (;;) {
        Sleep(INFINITE);
    }
}
#else
std::vector<std::string> Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

std::string Variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value == nullptr ? std::string() : std::string(value);
}

std::string CurrentFolder() { return std::filesystem::current_path().string(); }

std::string ProgramPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

void Start(const std::vector<std::string>& arguments, bool holdStreams) {
    // The grandchild stays in this process's group, as a shell's background job does.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!holdStreams) {
        for (int fd = 0; fd <= 2; ++fd) {
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        }
    }
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::exit(120);
    }
    posix_spawn_file_actions_destroy(&actions);
}

long ProcessId() { return static_cast<long>(::getpid()); }

void WaitUntilClosed(void (*ready)()) {
    std::signal(SIGTERM, [](int) { std::_Exit(0); });
    ready();
    for (;;) {
        ::pause();
    }
}

void WaitUntilKilled(void (*ready)()) {
    std::signal(SIGTERM, SIG_IGN);
    ready();
    for (;;) {
        ::pause();
    }
}
#endif

void Write(const std::string& stream, const std::string& text) {
    std::FILE* file = stream == "err" ? stderr : stdout;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
}

std::string ReadInput() {
    std::string all;
    char buffer[4096];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
        all.append(buffer, count);
    }
    return all;
}

} // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // Bytes pass as they are, with no line-end translation.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    const auto arguments = Arguments(argc, argv);
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& step = arguments[i];
        const auto next = [&]() -> const std::string& {
            if (i + 1 >= arguments.size()) {
                std::exit(121);
            }
            return arguments[++i];
        };
        if (step == "args") {
            std::string text;
            for (++i; i < arguments.size(); ++i) {
                text += "[" + arguments[i] + "]";
            }
            Write("out", text);
        } else if (step == "out" || step == "err") {
            Write(step, next());
        } else if (step == "fill") {
            const std::string stream = next();
            const std::size_t count = std::stoul(next());
            const std::string unit = next();
            std::string text;
            text.reserve(unit.size() * count);
            for (std::size_t n = 0; n < count; ++n) {
                text += unit;
            }
            Write(stream, text);
        } else if (step == "fill-both") {
            std::size_t out = std::stoul(next());
            std::size_t err = std::stoul(next());
            const std::string unit = next();
            constexpr std::size_t kStep = 65536;
            std::string chunk;
            for (std::size_t n = 0; n < kStep; ++n) {
                chunk += unit;
            }
            while (out > 0 || err > 0) {
                const std::size_t toOut = out < kStep ? out : kStep;
                Write("out", chunk.substr(0, toOut * unit.size()));
                out -= toOut;
                const std::size_t toErr = err < kStep ? err : kStep;
                Write("err", chunk.substr(0, toErr * unit.size()));
                err -= toErr;
            }
        } else if (step == "out-hex") {
            const std::string hex = next();
            std::string bytes;
            for (std::size_t n = 0; n + 1 < hex.size(); n += 2) {
                bytes.push_back(static_cast<char>(std::stoi(hex.substr(n, 2), nullptr, 16)));
            }
            Write("out", bytes);
        } else if (step == "env") {
            Write("out", Variable(next()));
        } else if (step == "cwd") {
            Write("out", CurrentFolder());
        } else if (step == "program") {
            Write("out", ProgramPath());
        } else if (step == "input-hex") {
            static const char digits[] = "0123456789abcdef";
            std::string hex;
            for (const unsigned char c : ReadInput()) {
                hex += digits[c >> 4];
                hex += digits[c & 15];
            }
            Write("out", hex);
        } else if (step == "read-line") {
            std::string line;
            int c = 0;
            while ((c = std::fgetc(stdin)) != EOF && c != '\n') {
                line.push_back(static_cast<char>(c));
            }
            if (c == EOF) {
                return 1;
            }
        } else if (step == "close-input") {
            std::fclose(stdin);
        } else if (step == "pid-to") {
            std::ofstream(std::filesystem::u8path(next())) << ProcessId() << '\n';
        } else if (step == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(next())));
        } else if (step == "pid") {
            Write("out", std::to_string(ProcessId()) + "\n");
        } else if (step == "until-killed") {
            WaitUntilKilled([] { Write("out", "ready\n"); });
        } else if (step == "until-closed") {
            WaitUntilClosed([] { Write("out", "ready\n"); });
        } else if (step == "start" || step == "start-quiet" || step == "start-with") {
            std::vector<std::string> steps{step == "start-with" ? next() : ProgramPath()};
            // Starts inside the steps have "--" of their own.
            int depth = 1;
            for (++i; i < arguments.size(); ++i) {
                if (arguments[i] == "start" || arguments[i] == "start-quiet" || arguments[i] == "start-with") {
                    ++depth;
                } else if (arguments[i] == "--" && --depth == 0) {
                    break;
                }
                steps.push_back(arguments[i]);
            }
            Start(steps, step != "start-quiet");
        } else if (step == "exit") {
            return std::stoi(next());
        } else {
            return 122;
        }
    }
    return 0;
}

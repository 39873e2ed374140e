#include "Lumapak/Platform/IsolatedCall.h"

#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/Process.h"

#include "src/IsolatedWorks.h"
#include "src/win32/WideText.h"
#include "src/win32/WindowsApi.h"

#include <shellapi.h>

#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <mutex>
#include <thread>

namespace Lumapak::Platform {

namespace {

// The argument that tells a run of this program to be the child of one isolated work; the name
// of the work follows it.
constexpr std::wstring_view kChildArgument = L"--vkz-isolated-work";

// The answer and the input cross the pipes byte for byte as Latin-1 text, whose characters are
// the 256 byte values, since the streams carry text.
constexpr std::string_view kByteEncoding = "ISO-8859-1";

std::string BytesAsText(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text.push_back(c);
        } else {
            text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return text;
}

// The bytes of Latin-1 text decoded to UTF-8 (every character below U+0100).
std::string TextAsBytes(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80 || i + 1 == text.size()) {
            bytes.push_back(text[i]);
        } else {
            bytes.push_back(static_cast<char>(((lead & 0x1F) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F)));
        }
    }
    return bytes;
}

// True when this process was started as the child of the work `name`.
bool StartedFor(std::string_view name) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr) {
        return false;
    }
    const bool asked = count == 3 && arguments[1] == kChildArgument && detail::Narrow(arguments[2]) == name;
    LocalFree(arguments);
    return asked;
}

// A deadline that ends the waits of a run through a stop token.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds limit)
        : thread_([this, until = std::chrono::steady_clock::now() + limit] {
              std::unique_lock lock(mutex_);
              if (!changed_.wait_until(lock, until, [this] { return done_; })) {
                  stop_.request_stop();
              }
          }) {}
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    std::stop_token Token() const { return stop_.get_token(); }
    bool Passed() const { return stop_.stop_requested(); }

private:
    std::stop_source stop_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::thread thread_;
};

} // namespace

namespace Detail {

void RunIsolatedWorkIfAskedFor(std::string_view name, IsolatedWork work) {
    if (!StartedFor(name)) {
        return;
    }
    // A crash ends the child quietly instead of opening the system's error report.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    std::string input;
    char buffer[65536];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
        input.append(buffer, count);
    }
    std::string answer;
    try {
        answer = work(input);
    } catch (...) {
        std::_Exit(1);
    }
    const bool written = std::fwrite(answer.data(), 1, answer.size(), stdout) == answer.size();
    std::_Exit(written && std::fflush(stdout) == 0 ? 0 : 1);
}

} // namespace Detail

std::optional<std::string> RunIsolated(std::string_view workName, std::string_view input, std::size_t maxAnswerBytes,
                                       std::chrono::milliseconds limit) {
    Detail::FindIsolatedWork(workName);
    const auto program = ExecutablePath();
    if (program.empty()) {
        throw std::system_error(detail::LastError(), "Cannot find this program's own file");
    }
    Process child;
    auto& info = child.StartInfo();
    info.FileName = program;
    info.ArgumentList = {detail::Narrow(kChildArgument), std::string(workName)};
    info.RedirectStandardInput = true;
    info.RedirectStandardOutput = true;
    info.StandardInputEncoding = kByteEncoding;
    info.StandardOutputEncoding = kByteEncoding;
    info.CreateNoWindow = true;
    child.Start();

    std::optional<std::string> answer;
    {
        Deadline deadline(limit);
        // The input goes in while the answer is read, so neither pipe can fill up and stall both.
        std::thread feeder([&] {
            try {
                child.StandardInput()->Write(BytesAsText(input), deadline.Token());
            } catch (const std::system_error&) {
                // The child ended or closed its input: what it did is in its exit.
            }
            child.StandardInput()->Close();
        });
        std::string text;
        std::size_t bytes = 0;
        bool tooLarge = false;
        ReadStatus status = ReadStatus::Data;
        std::size_t units = 0;
        while ((status = child.StandardOutput()->Read(text, 65536, deadline.Token(), &units)) == ReadStatus::Data) {
            // Every Latin-1 character is one unit and one byte.
            bytes += units;
            if (bytes > maxAnswerBytes) {
                tooLarge = true;
                break;
            }
        }
        const bool ended = status == ReadStatus::EndOfStream && child.WaitForExit(deadline.Token());
        if (!ended || tooLarge) {
            child.Kill(true);
        }
        feeder.join();
        if (ended && !tooLarge && child.ExitCode() == 0) {
            answer = TextAsBytes(text);
        }
    }
    return answer;
}

} // namespace Lumapak::Platform

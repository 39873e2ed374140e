#pragma once
// The PowerShell and scoop-search stand-in (tests/support/scoop-standin) set up for one test: a
// transcript folder named through the environment for the object's lifetime, copies of the
// program placed where a test wants them, answers by case key and the calls it received.

#include "TestSupport.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace VkzTest {

struct ScoopCase {
    // The words after the script for PowerShell; "scoop-search" and its arguments for the search.
    std::string Key{};
    std::string Output{};
    std::string Error{};
    int ExitCode = 0;
    // Never ends after its output (until killed).
    bool Hang = false;
};

struct ScoopCall {
    std::vector<std::string> Arguments;
    // The script path PowerShell would run (read from the command literal or after -File).
    std::string Script;
    std::string Key{};
};

class ScoopStandin {
public:
    ScoopStandin() : transcript_("VKZ_SCOOP_STANDIN_TRANSCRIPT", (root_ / "transcript").string()) {
        std::filesystem::create_directories(root_ / "transcript" / "cases");
    }

    // A copy of the program at the path (folders made), e.g. ".../pwsh.exe" or
    // ".../scoop-search.exe"; the path is returned.
    std::filesystem::path InstallAt(const std::filesystem::path& path) const {
        std::filesystem::create_directories(path.parent_path());
        WriteExecutable(path, ReadFile(VKZ_SCOOP_STANDIN_PROGRAM));
        return path;
    }

    // The first added of equal keys answers.
    void Add(const ScoopCase& answer) {
        const auto folder = root_ / "transcript" / "cases" / NextName();
        std::filesystem::create_directories(folder);
        WriteFile(folder / "key", answer.Key);
        WriteFile(folder / "stdout", answer.Output);
        WriteFile(folder / "stderr", answer.Error);
        WriteFile(folder / "exit", std::to_string(answer.ExitCode));
        if (answer.Hang) {
            WriteFile(folder / "hang", "");
        }
    }

    // Removes every case; later calls answer from cases added afterwards.
    void Clear() {
        std::filesystem::remove_all(root_ / "transcript" / "cases");
        std::filesystem::create_directories(root_ / "transcript" / "cases");
    }

    std::vector<ScoopCall> Calls() const {
        std::vector<ScoopCall> calls;
        const auto log = root_ / "transcript" / "calls.log";
        if (!std::filesystem::exists(log)) {
            return calls;
        }
        const std::string text = ReadFile(log);
        std::size_t at = 0;
        while (at < text.size()) {
            const auto end = text.find('\n', at);
            const std::string line = text.substr(at, end - at);
            at = end == std::string::npos ? text.size() : end + 1;
            const auto first = line.find('\x1e');
            const auto second = line.find('\x1e', first + 1);
            ScoopCall call;
            const std::string argv = line.substr(0, first);
            for (std::size_t from = 0; !argv.empty();) {
                const auto separator = argv.find('\x1f', from);
                call.Arguments.push_back(argv.substr(from, separator - from));
                if (separator == std::string::npos) {
                    break;
                }
                from = separator + 1;
            }
            call.Script = line.substr(first + 1, second - first - 1);
            call.Key = line.substr(second + 1);
            calls.push_back(std::move(call));
        }
        return calls;
    }

    // How many calls have begun to hang (their output written).
    std::size_t HangingCount() const {
        const auto log = root_ / "transcript" / "hangs.log";
        if (!std::filesystem::exists(log)) {
            return 0;
        }
        const std::string text = ReadFile(log);
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    // The keys of every call, in call order.
    std::vector<std::string> Keys() const {
        std::vector<std::string> keys;
        for (const auto& call : Calls()) {
            keys.push_back(call.Key);
        }
        return keys;
    }

private:
    std::string NextName() {
        char name[16];
        std::snprintf(name, sizeof name, "%06d", cases_++);
        return name;
    }

    TempDir root_;
    ScopedEnv transcript_;
    int cases_ = 0;
};

} // namespace VkzTest

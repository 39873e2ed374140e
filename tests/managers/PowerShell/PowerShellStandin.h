#pragma once
// The powershell.exe / pwsh.exe stand-in (tests/support/powershell-standin) set up for one test: a
// transcript folder named through the environment for the object's lifetime, the program copied
// into a folder of its own, answers by case key and the calls it received.

#include "Lumapak/Core/Text/Strings.h"
#include "TestSupport.h"

#include <filesystem>
#include <string>
#include <vector>

namespace VkzTest {

struct PowerShellCase {
    // The arguments after the script for -File, the command text for -Command, "-Version".
    std::string Key{};
    std::string Output{};
    std::string Error{};
    int ExitCode = 0;
    // Never ends after its output (until killed).
    bool Hang = false;
};

struct PowerShellCall {
    std::vector<std::string> Arguments;
    std::string Script;
    std::string Key;
    // The command text's words as PowerShell would read them, or "CODE:<word>" / "OPEN".
    std::vector<std::string> Words;
    std::string Reading;
};

class PowerShellStandin {
public:
    explicit PowerShellStandin(const std::string& programName)
        : transcript_("VKZ_POWERSHELL_STANDIN_TRANSCRIPT", (root_ / "transcript").string()) {
        std::filesystem::create_directories(root_ / "transcript" / "cases");
        std::filesystem::create_directories(root_ / "bin");
        program_ = root_ / "bin" / programName;
        WriteExecutable(program_, ReadFile(VKZ_POWERSHELL_STANDIN_PROGRAM));
    }

    std::filesystem::path Program() const { return program_; }
    std::filesystem::path ProgramFolder() const { return program_.parent_path(); }

    // The first added of equal keys answers.
    void Add(const PowerShellCase& answer) {
        char name[16];
        std::snprintf(name, sizeof name, "%06d", cases_++);
        const auto folder = root_ / "transcript" / "cases" / name;
        std::filesystem::create_directories(folder);
        WriteFile(folder / "key", answer.Key);
        WriteFile(folder / "stdout", answer.Output);
        WriteFile(folder / "stderr", answer.Error);
        WriteFile(folder / "exit", std::to_string(answer.ExitCode));
        if (answer.Hang) {
            WriteFile(folder / "hang", "");
        }
    }

    std::vector<PowerShellCall> Calls() const {
        std::vector<PowerShellCall> calls;
        const auto log = root_ / "transcript" / "calls.log";
        if (!std::filesystem::exists(log)) {
            return calls;
        }
        for (const auto& line : Lumapak::Core::Text::Split(ReadFile(log), '\x1d')) {
            if (line.empty()) {
                continue;
            }
            const auto fields = Lumapak::Core::Text::Split(line, '\x1e');
            PowerShellCall call;
            call.Arguments = Lumapak::Core::Text::Split(fields.at(0), '\x1f');
            call.Script = fields.at(1);
            call.Key = fields.at(2);
            call.Reading = fields.at(3);
            call.Words = Lumapak::Core::Text::Split(call.Reading, '\x1f');
            calls.push_back(std::move(call));
        }
        return calls;
    }

    std::vector<std::string> Keys() const {
        std::vector<std::string> keys;
        for (const auto& call : Calls()) {
            keys.push_back(call.Key);
        }
        return keys;
    }

private:
    TempDir root_;
    ScopedEnv transcript_;
    std::filesystem::path program_;
    int cases_ = 0;
};

} // namespace VkzTest

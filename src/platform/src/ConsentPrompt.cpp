#include "Lumapak/Platform/ConsentPrompt.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Platform/Process.h"

namespace Lumapak::Platform {

namespace {

// pkexec's exit code when the authorisation dialog was dismissed or the user was not authorised.
constexpr int kPromptDismissed = 126;

} // namespace

ConsentPromptRun RunWithConsentPrompt(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    ConsentPromptRun run;
    try {
        Process process;
        process.StartInfo().FileName = "pkexec";
        process.StartInfo().ArgumentList.push_back(Platform::PathToUtf8(program));
        process.StartInfo().ArgumentList.insert(process.StartInfo().ArgumentList.end(), arguments.begin(),
                                                arguments.end());
        process.StartInfo().CreateNoWindow = true;
        process.Start();
        process.WaitForExit();
        run.ExitCode = process.ExitCode();
        run.Refused = run.ExitCode == kPromptDismissed;
    } catch (const std::system_error& error) {
        run.Error = error.code();
    } catch (const std::exception&) {
        run.Error = std::make_error_code(std::errc::io_error);
    }
    return run;
}

} // namespace Lumapak::Platform

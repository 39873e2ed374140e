// The command pipe's readers over any payload: the reply the console program reads back, and the
// request the pipe server reads, then the console's text form of an accepted reply. A refused
// payload raises CliJsonError and nothing else; an accepted reply writes back as a document that
// reads as the same reply and writes the same text again, and its text form carries no control
// character but the line feed.

#include "FuzzSupport.h"

#include "Lumapak/Core/Text/Strings.h"
#include "VKZ/UpdateManager/Cli/ConsoleOutput.h"
#include "VKZ/UpdateManager/Core/CliJsonContext.h"

#include <optional>
#include <string>
#include <vector>

using VKZ::UpdateManager::Cli::ConsoleOutput;
using VKZ::UpdateManager::Core::CliJsonContext;
using VKZ::UpdateManager::Core::CliJsonError;
using VKZ::UpdateManager::Core::CliReply;

namespace {

void CheckReply(std::string_view payload) {
    std::optional<CliReply> reply;
    try {
        reply = CliJsonContext::ReadReply(payload);
    } catch (const CliJsonError&) {
        return;
    }
    if (!reply) {
        return;
    }
    const auto text = CliJsonContext::WriteReply(*reply);
    const auto again = CliJsonContext::ReadReply(text);
    VKZ_FUZZ_CHECK(again == reply, text);
    VKZ_FUZZ_CHECK(CliJsonContext::WriteReply(*again) == text, text);

    const auto printed = ConsoleOutput::Format(false, reply->Output);
    VKZ_FUZZ_CHECK(Lumapak::Core::Text::IsValidUtf8(printed), printed);
    for (const char32_t c : Lumapak::Core::Text::ToCodePoints(printed)) {
        VKZ_FUZZ_CHECK(c == U'\n' || !Lumapak::Core::Text::IsControl(c), printed);
    }
    VKZ_FUZZ_CHECK(ConsoleOutput::Format(true, reply->Output) == CliJsonContext::WriteOutput(reply->Output) + "\n",
                   text);
}

void CheckRequest(std::string_view payload) {
    std::optional<std::vector<std::optional<std::string>>> arguments;
    try {
        arguments = CliJsonContext::ReadStringArray(payload);
    } catch (const CliJsonError&) {
        return;
    }
    if (!arguments) {
        return;
    }
    std::vector<std::string> texts;
    for (const auto& argument : *arguments) {
        if (!argument) {
            return;
        }
        texts.push_back(*argument);
    }
    const auto text = CliJsonContext::WriteStringArray(texts);
    const auto again = CliJsonContext::ReadStringArray(text);
    VKZ_FUZZ_CHECK(again == arguments, text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    CheckReply(payload);
    CheckRequest(payload);
    return 0;
}

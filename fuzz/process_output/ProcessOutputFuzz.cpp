// The typing of a tool's standard output over any bytes, fed one at a time as the process
// operation reads them: every line it gives is non-empty and holds no line end, progress lines
// are never stored, and every byte that is not a line end reaches some line.

#include "FuzzSupport.h"

#include "Lumapak/PackageEngine/Operations/ProcessOutputTyper.h"

#include <string>

using Lumapak::PackageEngine::Enums::LineType;
using Lumapak::PackageEngine::Operations::ProcessOutputTyper;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t textBytes = 0;
    std::size_t emittedBytes = 0;
    ProcessOutputTyper typer([&](const std::string& text, LineType type) {
        VKZ_FUZZ_CHECK(!text.empty(), "an empty line");
        VKZ_FUZZ_CHECK(text.find_first_of("\r\n") == std::string::npos, text);
        VKZ_FUZZ_CHECK(type == LineType::Information || type == LineType::ProgressIndicator, text);
        emittedBytes += text.size();
    });
    for (std::size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        textBytes += (c != '\r' && c != '\n') ? 1 : 0;
        typer.Feed(std::string_view(&c, 1));
    }
    typer.Finish();
    VKZ_FUZZ_CHECK(emittedBytes >= textBytes, "text was lost");
    return 0;
}

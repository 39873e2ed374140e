// What the core executable printed, read as the WinGet manager reads it: each of the four records
// or the reader's InvalidDataError, or the empty-output InvalidOperationError for the literal null;
// nothing else escapes. A record read holds the lists the format requires (Matches, Warnings,
// Versions), never a null one. A record read once and written by the core's writer reads back to
// the same text, so nothing the reader accepts is lost or changed on the way.

#include "FuzzSupport.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/PackageEngine/WinGet/TamselCliHelper.h"
#include "Lumapak/PackageEngine/WinGet/TamselCliJsonContext.h"
#include "Vestrel/Tamsel/Core/RecordsJson.h"

#include <functional>
#include <string>

using Lumapak::PackageEngine::WinGet::TamselCliHelper;
using Lumapak::PackageEngine::WinGet::TamselCliJsonContext;
namespace Core = Vestrel::Tamsel::Core;

namespace {

void Guarded(const std::string& text, const std::function<void()>& read) {
    try {
        read();
    } catch (const Lumapak::Core::InvalidDataError&) {
    } catch (const Lumapak::Core::InvalidOperationError& error) {
        VKZ_FUZZ_CHECK(std::string(error.what()) == TamselCliJsonContext::EmptyOutputMessage, text);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto& context = TamselCliJsonContext::Default();
    Guarded(text, [&] {
        const auto once = Core::WriteListResponseJson(context.ReadListResponse(text));
        VKZ_FUZZ_CHECK(Core::WriteListResponseJson(context.ReadListResponse(once)) == once, text);
        const auto read = context.ReadListResponse(text);
        VKZ_FUZZ_CHECK(read.Matches && read.Warnings, text);
        for (const auto& match : *read.Matches) {
            (void)TamselCliHelper::IsUpdate(match);
        }
    });
    Guarded(text, [&] {
        const auto read = context.ReadSearchResponse(text);
        VKZ_FUZZ_CHECK(read.Matches && read.Warnings, text);
        const auto once = Core::WriteSearchResponseJson(read);
        VKZ_FUZZ_CHECK(Core::WriteSearchResponseJson(context.ReadSearchResponse(once)) == once, text);
    });
    Guarded(text, [&] {
        const auto read = context.ReadVersionsResult(text);
        VKZ_FUZZ_CHECK(read.Versions != nullptr, text);
        const auto once = Core::WriteVersionsResultJson(read);
        VKZ_FUZZ_CHECK(Core::WriteVersionsResultJson(context.ReadVersionsResult(once)) == once, text);
        for (const auto& key : *read.Versions) {
            VKZ_FUZZ_CHECK(TamselCliHelper::VersionText(key).starts_with(key.Version.value_or("")), text);
        }
    });
    Guarded(text, [&] {
        const auto read = context.ReadSourcesResponse(text);
        if (read.Sources) {
            for (const auto& source : *read.Sources) {
                VKZ_FUZZ_CHECK(!TamselCliHelper::IsListedSource(source) || source.Arg.has_value(), text);
            }
        }
    });
    return 0;
}

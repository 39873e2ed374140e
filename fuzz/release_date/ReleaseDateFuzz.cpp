// The reading of an update's publication time, which package details carry as any text a manager
// or a feed printed. Nothing raises; a text read is a real calendar day, and writing that day back
// as "yyyy-MM-dd" (when it has four digits) reads as the same day again.

#include "FuzzSupport.h"

#include "Lumapak/PackageEngine/PackageLoader/ReleaseDate.h"

#include <fmt/format.h>

using Lumapak::PackageEngine::PackageLoader::ReleaseDate;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto date = ReleaseDate::Parse(text);
    if (!date) {
        return 0;
    }
    VKZ_FUZZ_CHECK(date->Day.ok(), text);
    if (static_cast<int>(date->Day.year()) > 9999 || static_cast<int>(date->Day.year()) < 1) {
        // The local day of an instant late on 9999-12-31 or early on 0001-01-01 UTC; it has no
        // four-digit form the reader takes.
        return 0;
    }
    const auto day = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date->Day.year()),
                                 static_cast<unsigned>(date->Day.month()), static_cast<unsigned>(date->Day.day()));
    const auto again = ReleaseDate::Parse(day);
    VKZ_FUZZ_CHECK(again && again->Day == date->Day, text + " -> " + day);
    return 0;
}

// The daily update time, which the state file holds as the text the user typed. Nothing raises, and
// a time read lies within one day.

#include "FuzzSupport.h"

#include "Lumapak/Core/Text/TimeOfDay.h"

#include <chrono>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const char* culture : {"de-DE", ""}) {
        const auto time = Lumapak::Core::Text::ParseTimeOfDay(text, culture);
        VKZ_FUZZ_CHECK(!time || (*time >= Lumapak::Core::Text::Ticks::zero() && *time < std::chrono::hours(24)), text);
    }
    return 0;
}

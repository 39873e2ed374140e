#include "Lumapak/Core/Text/TimeOfDay.h"
#include "Lumapak/Platform/Environment.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <optional>

using namespace std::chrono;
using namespace Lumapak::Core::Text;

namespace {

std::optional<Ticks> At(hours h, minutes m, seconds s = 0s) { return Ticks(h + m + s); }

TEST(TimeOfDay, GermanCultureReadsTypedTimes) {
    const struct {
        const char* text;
        std::optional<Ticks> expected;
    } cases[] = {
        {"18:00", At(18h, 0min)},
        {"8:05", At(8h, 5min)},
        {"  07:30 ", At(7h, 30min)},
        {"23:59:59", At(23h, 59min, 59s)},
        {"00:00", At(0h, 0min)},
        {"12:30:15,5", Ticks(12h + 30min + 15s + 500ms)},
        {"6:30 PM", At(18h, 30min)},
        {"12:00 am", At(0h, 0min)},
        {"9 pm", At(21h, 0min)},
        {"25:00", std::nullopt},
        {"24:00", std::nullopt},
        {"18:60", std::nullopt},
        {"18:5", std::nullopt},
        {"13:00 PM", std::nullopt},
        {"18", std::nullopt},
        {"18:00 Uhr", std::nullopt},
        {"2026-12-27 18:00", std::nullopt},
        {"", std::nullopt},
        {"abc", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseTimeOfDay(c.text, "de-DE"), c.expected) << c.text;
    }
}

TEST(TimeOfDay, TheCurrentCultureComesFromTheEnvironment) {
    const Lumapak::Platform::ScopedCultureOverride german("de-DE");
    EXPECT_EQ(ParseTimeOfDay("18:00"), At(18h, 0min));
    EXPECT_EQ(ParseTimeOfDay("12:30:15,5"), Ticks(12h + 30min + 15s + 500ms)) << "German decimal comma";
}

} // namespace

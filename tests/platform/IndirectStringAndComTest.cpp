// The Windows-only resolvers answer as a machine without them: no indirect string resolves and no
// COM class is registered; a test's loader stands in for the first.

#include "Lumapak/Platform/ComActivation.h"
#include "Lumapak/Platform/IndirectString.h"

#include <gtest/gtest.h>

namespace {

using namespace Lumapak::Platform;

TEST(IndirectString, NothingResolvesUnlessATestLoaderAnswers) {
    const std::string reference =
        "@{Microsoft.Paint_11.2_x64__8wekyb3d8bbwe?ms-resource://Microsoft.Paint/Resources/AppName}";
    EXPECT_EQ(LoadIndirectString(reference), std::nullopt);
    SetFakeIndirectStringLoader([](std::string_view text) -> std::optional<std::string> {
        return text.find("Paint") != std::string_view::npos ? std::optional<std::string>("Paint") : std::nullopt;
    });
    EXPECT_EQ(LoadIndirectString(reference), "Paint");
    EXPECT_EQ(LoadIndirectString("@{Other?ms-resource://x}"), std::nullopt);
    SetFakeIndirectStringLoader({});
    EXPECT_EQ(LoadIndirectString(reference), std::nullopt);
}

TEST(ComActivation, EveryClassIsNotRegistered) {
    EXPECT_EQ(ActivateComClass("c53a4f16-787e-42a4-b304-29effb4bf597", ComLocalServer,
                               "00000000-0000-0000-c000-000000000046"),
              static_cast<std::int32_t>(0x80040154u));
}

} // namespace

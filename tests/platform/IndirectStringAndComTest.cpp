// The Windows-only resolver answers as a machine without it: no indirect string resolves unless a
// test's loader stands in.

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

} // namespace

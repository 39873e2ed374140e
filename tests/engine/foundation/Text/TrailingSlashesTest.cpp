#include "Lumapak/Core/Text/TrailingSlashes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Lumapak::Core::Text::TrimTrailingSlashes;
using Lumapak::Core::Text::WithoutTrailingSlashes;

TEST(TrailingSlashes, OnlyTrailingSlashesGoAndAllOfThem) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"https://host", "https://host"},
        {"https://host/", "https://host"},
        {"https://host///", "https://host"},
        {"https://host/path/", "https://host/path"},
        {"/", ""},
        {"", ""},
        {"C:\\folder\\", "C:\\folder\\"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WithoutTrailingSlashes(c.text), c.expected) << c.text;
        std::string text = c.text;
        TrimTrailingSlashes(text);
        EXPECT_EQ(text, c.expected) << c.text;
    }
}

} // namespace

#include "Lumapak/Core/Text/Guid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using Lumapak::Core::Text::Guid;

TEST(GuidTest, HyphenatedFormReadsInEitherCaseAndWritesLowerCase) {
    const auto guid = Guid::Parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
    ASSERT_TRUE(guid);
    EXPECT_EQ(guid->ToString(), "0f8fad5b-d9cb-469f-a165-70867728950e");
    for (const char* text : {"0f8fad5bd9cb469fa16570867728950e", "{0f8fad5b-d9cb-469f-a165-70867728950e}",
                             "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5b-d9cb-469f-a165-70867728950g",
                             "0f8fad5-bd9cb-469f-a165-70867728950e"}) {
        EXPECT_FALSE(Guid::Parse(text)) << text;
    }
}

TEST(GuidTest, NewGuidsAreRandomVersionFour) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const auto text = Guid::NewGuid().ToString();
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 100u);
}

} // namespace

#include "Lumapak/Core/Text/Guid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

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

TEST(GuidTest, AnyFormReadsTheFiveUsualFormsAndNothingElse) {
    const std::string expected = "0f8fad5b-d9cb-469f-a165-70867728950e";
    struct Case {
        const char* text;
        bool read;
    };
    const std::vector<Case> cases{
        {"0f8fad5bd9cb469fa16570867728950e", true},
        {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
        {"{0f8fad5b-d9cb-469f-a165-70867728950e}", true},
        {"(0f8fad5b-d9cb-469f-a165-70867728950e)", true},
        {" \t {0F8FAD5B-D9CB-469F-A165-70867728950E}\n ", true},
        {"{0x0f8fad5b,0xd9cb,0x469f,{0xa1,0x65,0x70,0x86,0x77,0x28,0x95,0x0e}}", true},
        {"{ 0X0F8FAD5B , 0xD9CB,0x469f ,{0xa1, 0x65,0x70,0x86,0x77,0x28,0x95,0x0e} }", true},
        {"", false},
        {"   ", false},
        {"12", false},
        {"{0f8fad5b-d9cb-469f-a165-70867728950e)", false},
        {"[0f8fad5b-d9cb-469f-a165-70867728950e]", false},
        {"0f8fad5b-d9cb-469f-a16570867728950e-", false},
        {"0f8fad5bd9cb469fa16570867728950g", false},
        {"0f8fad5b-d9cb469fa16570867728950e", false},
        {"{0x0f8fad5b,0xd9cb,0x469f,{0xa1,0x65,0x70,0x86,0x77,0x28,0x95}}", false},
        {"{0x0f8fad5b,0xd9cb,0x469f,{0xa1,0x65,0x70,0x86,0x77,0x28,0x95,0x0e}}x", false},
        {"{0x00f8fad5b,0xd9cb,0x469f,{0xa1,0x65,0x70,0x86,0x77,0x28,0x95,0x0e}}", false},
        {"{0f8fad5b,0xd9cb,0x469f,{0xa1,0x65,0x70,0x86,0x77,0x28,0x95,0x0e}}", false},
        {"{0x,0xd9cb,0x469f,{0xa1,0x65,0x70,0x86,0x77,0x28,0x95,0x0e}}", false},
    };
    for (const auto& c : cases) {
        const auto guid = Guid::ParseAnyForm(c.text);
        EXPECT_EQ(guid.has_value(), c.read) << c.text;
        if (guid && c.read) {
            EXPECT_EQ(guid->ToString(), expected) << c.text;
        }
    }
    // Fewer digits per structure field are leading zeros.
    EXPECT_EQ(Guid::ParseAnyForm("{0x1,0x2,0x3,{0x4,0x5,0x6,0x7,0x8,0x9,0xa,0xb}}")->ToString(),
              "00000001-0002-0003-0405-060708090a0b");
}

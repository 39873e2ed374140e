#include "Lumapak/Core/Net/Uri.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <optional>
#include <string>

namespace {

using Lumapak::Core::Net::Uri;
using Lumapak::Core::Net::UriKind;

TEST(UriTest, PortsBeyondTheLastOneAreRefused) {
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"http://proxy:65535", 65535},
        {"http://proxy:0080", 80},
        {"http://proxy:65536", std::nullopt},
        {"http://proxy:70000", std::nullopt},
        // Read modulo 65536 this is 34463, a port nobody wrote.
        {"http://proxy:99999", std::nullopt},
        {"http://proxy:165535", std::nullopt},
    };
    for (const auto& [text, port] : cases) {
        SCOPED_TRACE(text);
        const auto uri = Uri::TryCreate(text, UriKind::Absolute);
        ASSERT_EQ(uri.has_value(), port.has_value());
        if (uri) {
            EXPECT_EQ(uri->Port(), port);
        }
    }
}

TEST(UriTest, LocationKeepsSchemeHostPortAndPathNormalised) {
    const std::pair<const char*, const char*> cases[] = {
        {"HTTPS://alice:pw@Example.COM:443/Feed/?q=1#top", "https://example.com/Feed/"},
        {"https://example.com", "https://example.com"},
        // Only the scheme's own default port goes, leading zeros or not.
        {"ftp://example.com:21/pub", "ftp://example.com/pub"},
        {"ftp://example.com:80/pub", "ftp://example.com:80/pub"},
        {"custom://example.com:80/a", "custom://example.com:80/a"},
        {"https://example.com:0443/a", "https://example.com/a"},
        {"https://example.com:/a", "https://example.com/a"},
        {"http://[2001:DB8:0:0:0:0:0:1]:8080/a", "http://[2001:db8::1]:8080/a"},
        // Escapes are never decoded in the path, so escaped dots are no dot segments.
        {"https://example.com/%7euser/a/%2e%2e/b", "https://example.com/%7Euser/a/%2E%2E/b"},
        {"https://example.com/a/b/../../../c/./", "https://example.com/c/"},
        {"https://example.com/a b|c/100%", "https://example.com/a%20b%7Cc/100%25"},
        {"https://example.com/\xE2\x82\xAC", "https://example.com/%E2%82%AC"},
        // Host names stay readable beyond ASCII and fold their case there too.
        {"https://M%C3%9CNCHEN.example/a", "https://münchen.example/a"},
        {"https://MÜNCHEN.example/a", "https://münchen.example/a"},
        {"https://ex%41mple.com/a", "https://example.com/a"},
        {"file:///C:/feeds", "file:///C:/feeds"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Uri::TryReduceToLocation(text), std::optional<std::string>(expected));
    }
}

TEST(UriTest, HostBytesThatAreNoUtf8StayEscapedSoDistinctHostsStayDistinct) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://%C3/a", "http://%C3/a"},
        {"http://%c3x/a", "http://%C3x/a"},
        {"http://%FF/a", "http://%FF/a"},
        // Raw bytes that are no UTF-8 are escaped like any raw byte beyond ASCII, then kept so.
        {"http://\xFF/a", "http://%FF/a"},
        {"http://%C3%A4%C3/a", "http://\xC3\xA4%C3/a"},
        // The replacement character itself is text and stays readable.
        {"http://%EF%BF%BD/a", "http://\xEF\xBF\xBD/a"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Uri::TryReduceToLocation(text), std::optional<std::string>(expected));
    }
    EXPECT_NE(Uri::TryReduceToLocation("http://%C3/a"), Uri::TryReduceToLocation("http://%C4/a"));
}

// Whatever a location reduces to is a location that reduces to itself.
TEST(UriTest, ReducedLocationsReduceToThemselves) {
    for (const char* text : {
             "HTTPS://alice:pw@Example.COM:443/Feed/?q=1#top",
             "http://ex%61mple.com/a",
             "https://M%C3%9CNCHEN.example/a",
             "https://MÜNCHEN.example/a",
             "http://%E2%84%AA.example/",
             "http://%C3/a",
             "http://\xC3\x28/a",
             "http://x%25%34%31/",
             "http://a%2Fb%3a/",
             "http://%7E%2e%2E/",
             "http://h/a%2/%zz/%",
             "http://h/%7e/~/%7E",
             "http://h/.%2E/%2e./b",
             "http://h/../..//a/./",
             "file:///..//x",
             "file:///C:/My Feeds/j%c3%b6rg/",
             "http://:80/",
             "http://h:/",
             "custom://h:00080/a",
             "http://[::FFFF:1.2.3.4]:8080/",
             "http://[v1.AbC]/x",
             "http://h/a b|c/\xE2\x82\xAC",
             "http://%31.2.3.4/",
             "http://h/\x7F%00",
             "hb://1%2e1%2e11%2e1%2e11110$1110$",
             "hb://1%2e1%2e11%2e1%2e11110$1110$/a",
         }) {
        SCOPED_TRACE(text);
        const auto reduced = Uri::TryReduceToLocation(text);
        ASSERT_TRUE(reduced.has_value());
        EXPECT_EQ(Uri::TryReduceToLocation(*reduced), reduced);
        // A reduced location is an address the parser takes (readable non-ASCII hosts aside).
        if (std::all_of(reduced->begin(), reduced->end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            EXPECT_TRUE(Uri::TryCreate(*reduced, UriKind::Absolute).has_value()) << *reduced;
        }
    }
}

TEST(UriTest, LocationNeedsAnAbsoluteUrlWithAWellFormedAuthority) {
    for (const char* text :
         {"", "example.com/feed", "/feeds/local", "C:\\feeds", "https:example.com/feed", "1http://example.com",
          "https://example.com:abc/feed", "https://example.com:99999/feed", "https://exa mple.com/feed",
          "https://user:pa#ss@example.com/feed", "https://user:p@ss@example.com/feed"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Uri::TryReduceToLocation(text), std::nullopt);
    }
}

TEST(UriTest, QueryAndFragmentAreKeptAsWrittenWithoutTheirMarks) {
    const struct {
        const char* Text;
        const char* Query;
        const char* Fragment;
    } cases[] = {
        {"https://a.example/feed", "", ""},
        {"https://a.example/feed?k=v%20w#top", "k=v%20w", "top"},
        {"https://a.example/?#", "", ""},
        {"https://a.example/#x?y", "", "x?y"},
    };
    for (const auto& c : cases) {
        const auto uri = Uri::TryCreate(c.Text, UriKind::Absolute);
        ASSERT_TRUE(uri) << c.Text;
        EXPECT_EQ(uri->Query(), c.Query) << c.Text;
        EXPECT_EQ(uri->Fragment(), c.Fragment) << c.Text;
    }
}

} // namespace

TEST(UriTest, DataEscapingKeepsOnlyUnreservedCharacters) {
    const std::pair<const char*, const char*> cases[] = {
        {"requests", "requests"},
        {"a-b.c_d~e", "a-b.c_d~e"},
        {"my pkg/x?y#z&q=1+2", "my%20pkg%2Fx%3Fy%23z%26q%3D1%2B2"},
        {"caf\xC3\xA9", "caf%C3%A9"},
        {"%41", "%2541"},
    };
    for (const auto& [text, escaped] : cases) {
        EXPECT_EQ(Lumapak::Core::Net::EscapeUriData(text), escaped) << text;
    }
}

#include "Lumapak/Core/Net/Uri.h"

#include <gtest/gtest.h>

#include <optional>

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

} // namespace

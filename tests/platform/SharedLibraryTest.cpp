// The HTTP and keyring libraries are opened when first used, not when a program starts.

#include "Lumapak/Platform/CredentialVault.h"
#include "Lumapak/Platform/HttpTransport.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace Lumapak::Platform;

bool IsMapped(const std::string& soname) {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find("/" + soname) != std::string::npos;
}

TEST(SharedLibrary, TheHttpLibraryIsOpenedByTheFirstTransferAndThenServesIt) {
    ASSERT_FALSE(IsMapped("libcurl.so.4")) << "loaded at start";
    HttpRequestOptions request;
    request.Url = "http://127.0.0.1:1/"; // nobody listens on port 1
    request.Timeout = std::chrono::milliseconds(5000);
    const auto exchange = CurlHttpTransport().Send(request);
    EXPECT_TRUE(IsMapped("libcurl.so.4"));
    // The library itself answered: a refused connection, not a transfer that could not be made.
    EXPECT_EQ(exchange.Failure, HttpFailure::Other);
    EXPECT_NE(exchange.Error, "Could not create an HTTP transfer");
    EXPECT_NE(exchange.Error, "");
}

TEST(SharedLibrary, TheKeyringLibraryIsOpenedByTheFirstLookup) {
    VkzTest::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    VkzTest::ScopedEnv display("DISPLAY", std::nullopt);
    ASSERT_FALSE(IsMapped("libsecret-1.so.0")) << "loaded at start";
    const auto lookup = SecretServiceCredentialVault().Retrieve("Vkz.Proxy", "alice");
    EXPECT_TRUE(IsMapped("libsecret-1.so.0"));
    EXPECT_EQ(lookup.Password, std::nullopt);
    EXPECT_NE(lookup.ErrorMessage, "");
}

} // namespace

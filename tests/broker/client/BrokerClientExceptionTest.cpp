// The broker client's one failure type.

#include "Vestrel/Ilvane/Policy/Client/BrokerClientException.h"

#include <gtest/gtest.h>

namespace Client = Vestrel::Ilvane::Policy::Client;
using Client::BrokerClientErrorKind;
using Client::BrokerClientException;

// The short constructor leaves the stronger statements unset; a caller who knows that no work
// started has to say so through the long form.
TEST(BrokerClientException, TheUsualFormNeverClaimsThatNoWorkStartedNorCarriesACode) {
    const BrokerClientException failure(BrokerClientErrorKind::BrokerError, "refused", "/v1/x", 409);
    EXPECT_FALSE(failure.NoWorkStarted());
    EXPECT_FALSE(failure.BrokerErrorCode());
    EXPECT_EQ(failure.StatusCode(), 409);
    EXPECT_EQ(failure.Endpoint(), "/v1/x");
    // Seen through the engine's base type, the error must still report the name of its own class.
    const Lumapak::Core::Error& asEngineError = failure;
    EXPECT_STREQ(asEngineError.TypeName(), "BrokerClientException");

    // Rebuilds the failure from its own accessors and adds the two details the short form leaves
    // out.
    const BrokerClientException again(failure.Kind(), failure.what(), true, failure.Endpoint(), failure.StatusCode(),
                                      failure.BrokerError(), failure.Inner(),
                                      Vestrel::Ilvane::Policy::Api::ErrorCode::Conflict);
    EXPECT_TRUE(again.NoWorkStarted());
    EXPECT_EQ(again.BrokerErrorCode(), Vestrel::Ilvane::Policy::Api::ErrorCode::Conflict);
}

TEST(BrokerClientErrorKind, NamesMembersAndWritesOtherValuesAsNumbers) {
    EXPECT_EQ(Client::ToString(BrokerClientErrorKind::BrokerUnavailable), "BrokerUnavailable");
    EXPECT_EQ(Client::ToString(BrokerClientErrorKind::UnsupportedEndpoint), "UnsupportedEndpoint");
    // A cast can yield a value without a name; its number is written then, sign included.
    EXPECT_EQ(Client::ToString(static_cast<BrokerClientErrorKind>(12)), "12");
    EXPECT_EQ(Client::ToString(static_cast<BrokerClientErrorKind>(-1)), "-1");
}

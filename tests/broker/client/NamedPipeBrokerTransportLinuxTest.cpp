// The broker transport against a pipe folder the user may not reach: Linux permission bits, met
// in a forked child as their owner would meet them.

#include "BrokerPeer.h"
#include "Vestrel/Ilvane/Policy/Client/NamedPipeBrokerTransport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace Client = Vestrel::Ilvane::Policy::Client;
using BrokerClientTest::BrokerMachine;
using Client::BrokerClientErrorKind;
using Client::BrokerClientException;
using Client::BrokerTransportRequest;
using Client::NamedPipeBrokerTransport;
using Client::NamedPipeBrokerTransportOptions;

// In a forked child that meets permission bits as their owner would: a pipe folder the client may
// not search is access denied, not a pipe to wait for.
TEST(BrokerPipeAccess, APipeTheUserMayNotReachIsAccessDeniedAtOnce) {
    BrokerMachine machine;
    const auto closed = std::filesystem::path(std::getenv("VKZ_MACHINE_PIPE_FOLDER")) / "closed";
    std::filesystem::create_directory(closed);
    ASSERT_EQ(::chown(closed.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(closed.c_str(), 0700), 0);
    VkzTest::ScopedEnv pipes("VKZ_MACHINE_PIPE_FOLDER", closed.string());
    VkzTest::ForkedChild child([] {
        if (!VkzTest::DropFileAccessOverride()) {
            return 10;
        }
        try {
            NamedPipeBrokerTransport(NamedPipeBrokerTransportOptions{})
                .Send(BrokerTransportRequest("GET", "/v1/health"), {});
        } catch (const BrokerClientException& failure) {
            const bool expected =
                failure.Kind() == BrokerClientErrorKind::BrokerUnavailable &&
                std::string(failure.what()) == "Access to the package broker pipe was denied while calling /v1/health.";
            return expected ? 0 : 11;
        } catch (...) {
            return 12;
        }
        return 13;
    });
    EXPECT_EQ(child.Wait(), 0);
}

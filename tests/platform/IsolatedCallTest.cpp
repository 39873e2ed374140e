/*
 * Registers small works by name as namespace-scope constants, then runs them through RunIsolated
 * with an input, an answer cap and a time limit. Two of the works return text to compare, while
 * the others throw, crash, exit or hang and must come back as no answer. A name nobody registered
 * is the one case that must throw in the caller.
 */
#include "Lumapak/Platform/IsolatedCall.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

using namespace Lumapak::Platform;
using namespace std::chrono_literals;

namespace {

// The works of the cases, registered as every isolated work is: by name, before main.
const IsolatedWorkRegistration kEcho("test-echo", [](std::string_view input) { return std::string(input); });
const IsolatedWorkRegistration kLarge("test-large", [](std::string_view input) {
    // The input is the wanted answer length in decimal, so a case can land on either side of the
    // 250000 cap: 200000 fits, 300000 does not.
    return std::string(std::stoul(std::string(input)), 'a');
});
const IsolatedWorkRegistration kRaise("test-raise",
                                      [](std::string_view) -> std::string { throw std::runtime_error("no"); });
const IsolatedWorkRegistration kCrash("test-crash", [](std::string_view) -> std::string {
    std::raise(SIGSEGV);
    return "never";
});
// _Exit ends the child with code 3 on the spot, before an answer is returned.
const IsolatedWorkRegistration kExit("test-exit", [](std::string_view) -> std::string { std::_Exit(3); });
const IsolatedWorkRegistration kHang("test-hang", [](std::string_view) -> std::string {
    for (;;) {
        std::this_thread::sleep_for(1s);
    }
});

// A crash, an error, an oversized or late answer in the child never reaches this process: each is
// no answer. Every byte value crosses both ways.
TEST(IsolatedCall, OnlyAWholeAnswerOfAChildThatEndedWellComesBack) {
    std::string everyByte;
    for (int i = 0; i < 256; ++i) {
        everyByte.push_back(static_cast<char>(i));
    }
    const struct {
        const char* what;
        const char* work;
        std::string input;
        // An empty string is an answer of no bytes and nullopt is no answer, so the two must not
        // be mixed up.
        std::optional<std::string> answer;
    } cases[] = {
        {"an answer", "test-echo", std::string("I\0x", 3), std::string("I\0x", 3)},
        {"every byte", "test-echo", everyByte + everyByte, everyByte + everyByte},
        {"an empty answer", "test-echo", "", std::string()},
        {"a large answer within the cap", "test-large", "200000", std::string(200000, 'a')},
        {"an answer beyond the cap", "test-large", "300000", std::nullopt},
        {"an error", "test-raise", "", std::nullopt},
        {"a crash", "test-crash", "", std::nullopt},
        {"an exit with a failure code", "test-exit", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RunIsolated(c.work, c.input, 250000, 60s), c.answer);
    }
}

TEST(IsolatedCall, AChildThatDoesNotEndInTimeIsKilledWithoutAnAnswer) {
    // The work loops forever, so only the 200 ms limit can end this call.
    EXPECT_EQ(RunIsolated("test-hang", "", 100, 200ms), std::nullopt);
}

TEST(IsolatedCall, AWorkThatIsNotRegisteredIsRefused) {
    EXPECT_THROW(RunIsolated("test-unknown", "", 100, 1s), std::invalid_argument);
}

} // namespace

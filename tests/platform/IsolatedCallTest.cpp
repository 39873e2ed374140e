#include "Lumapak/Platform/IsolatedCall.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

using namespace Lumapak::Platform;
using namespace std::chrono_literals;

namespace {

// A crash, an error or an oversized answer in the child never reaches this process: each is no answer.
TEST(IsolatedCall, OnlyAWholeAnswerOfAChildThatEndedWellComesBack) {
    const struct {
        const char* what;
        std::function<std::string()> work;
        std::optional<std::string> answer;
    } cases[] = {
        {"an answer", [] { return std::string("I\0x", 3); }, std::string("I\0x", 3)},
        {"an empty answer", [] { return std::string(); }, std::string()},
        {"a large answer within the cap", [] { return std::string(200000, 'a'); }, std::string(200000, 'a')},
        {"an answer beyond the cap", [] { return std::string(300000, 'a'); }, std::nullopt},
        {"an error", []() -> std::string { throw std::runtime_error("no"); }, std::nullopt},
        {"a crash",
         []() -> std::string {
             std::raise(SIGSEGV);
             return "never";
         },
         std::nullopt},
        {"an exit with a failure code", []() -> std::string { std::_Exit(3); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RunIsolated(c.work, 250000, 60s), c.answer);
    }
}

} // namespace

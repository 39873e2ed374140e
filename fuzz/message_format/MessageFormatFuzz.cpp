// The message formatter over any pattern: the first byte picks the culture, the rest is the
// pattern, formatted with texts and numbers under the names and positions translations use. A
// malformed pattern fails as InvalidDataError and nothing else; a fresh formatter per input keeps
// the compiled-pattern cache from carrying one input into the next.

#include "FuzzSupport.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Language/MessageFormatter.h"

#include <array>

using Lumapak::Core::InvalidDataError;
using namespace Lumapak::Core::Language;

namespace {

constexpr std::array<const char*, 5> kCultures = {"", "de-DE", "en-US", "ar-EG", "ru"};

const MessageArguments& Arguments() {
    static const MessageArguments arguments = {
        {"0", std::string("erste")},     {"1", std::int64_t{-3}},          {"2", 2.5},
        {"name", std::string("Jörg")},   {"count", std::int64_t{1}},       {"n", 1234567.891},
        {"package", std::string("{0}")}, {"total", std::int64_t{1000000}},
    };
    return arguments;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VkzFuzz::ByteReader in(data, size);
    const MessageFormatter formatter(kCultures[in.Below(kCultures.size())]);
    const std::string pattern = in.Rest();
    try {
        (void)formatter.ArgumentNames(pattern);
    } catch (const InvalidDataError&) {
    }
    try {
        const std::string first = formatter.FormatMessage(pattern, Arguments());
        const std::string second = formatter.FormatMessage(pattern, Arguments());
        VKZ_FUZZ_CHECK(first == second, pattern);
    } catch (const InvalidDataError&) {
    }
    try {
        (void)formatter.FormatMessage(pattern, {});
    } catch (const InvalidDataError&) {
    }
    return 0;
}

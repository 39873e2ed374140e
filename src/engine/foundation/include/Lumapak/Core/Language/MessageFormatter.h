#pragma once
// Formats translated texts in the ICU message syntax: "{name}" and "{0}" placeholders, plural and
// select forms, numbers in the culture's notation. An apostrophe is literal unless it starts a
// quoted part before a brace or "#" ("''" is one apostrophe).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Lumapak::Core::Language {

using MessageArgument = std::variant<std::string, std::int64_t, double>;
// Argument name -> value; positional arguments are named "0", "1", ...
using MessageArguments = std::map<std::string, MessageArgument, std::less<>>;

class MessageFormatter {
public:
    // `cultureName` is a language tag such as "de-DE"; "" is the invariant culture.
    explicit MessageFormatter(std::string cultureName);
    ~MessageFormatter();
    MessageFormatter(const MessageFormatter&) = delete;
    MessageFormatter& operator=(const MessageFormatter&) = delete;

    const std::string& CultureName() const noexcept { return cultureName_; }

    // Raises InvalidDataError for a malformed pattern, a placeholder (at any level, also in a form
    // that is not chosen) whose argument was not passed, or an argument its placeholder cannot
    // take. Safe to call from any thread; compiled patterns are kept for reuse.
    std::string FormatMessage(std::string_view pattern, const MessageArguments& arguments) const;

    // The argument names a pattern uses; raises InvalidDataError for a malformed pattern.
    std::vector<std::string> ArgumentNames(std::string_view pattern) const;

    // Whether the platform has data for the culture (language tag; "" is the invariant culture).
    static bool IsKnownCulture(std::string_view cultureName);

private:
    struct Impl;
    std::string cultureName_;
    std::unique_ptr<Impl> impl_;
};

} // namespace Lumapak::Core::Language

#include "Pep440Patterns.h"

#include "Lumapak/Core/Text/Strings.h"

namespace Lumapak::Core::Versions::Detail {

// Every pattern matches case-sensitively: a version text is lower-cased before Pep440Pattern sees it.
const Text::Regex& Pep440Pattern() {
    static const Text::Regex pattern(
        R"(^v?(?:(?:(?<epoch>[0-9]+)!)?(?<release>[0-9]+(?:\.[0-9]+)*))"
        R"((?:[-_\.]?(?<pre_l>alpha|a|beta|b|preview|pre|c|rc)[-_\.]?(?<pre_n>[0-9]+)?)?)"
        R"((?:(?:-(?<post_n1>[0-9]+))|(?:[-_\.]?(?<post_l>post|rev|r)[-_\.]?(?<post_n2>[0-9]+)?))?)"
        R"((?<dev>[-_\.]?dev[-_\.]?(?<dev_n>[0-9]+)?)?))"
        R"((?:\+(?<local>[a-z0-9]+(?:[-_\.][a-z0-9]+)*))?$)");
    return pattern;
}

const Text::Regex& ClausePattern() {
    static const Text::Regex pattern(R"(^(?<op>===|==|!=|~=|<=|>=|<|>)\s*(?<version>\S+)$)");
    return pattern;
}

const Text::Regex& PlainReleasePattern() {
    static const Text::Regex pattern(R"(^[0-9]+(?:\.[0-9]+)*$)");
    return pattern;
}

const Text::Regex& LeadingReleasePattern() {
    static const Text::Regex pattern(R"(^v?(?:[0-9]+!)?(?<release>[0-9]+(?:\.[0-9]+)*))");
    return pattern;
}

std::optional<std::vector<std::int32_t>> DottedNumbers(std::string_view text) {
    std::vector<std::int32_t> numbers;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const auto number =
            Text::ParseInt32Digits(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (!number) {
            return std::nullopt;
        }
        numbers.push_back(*number);
        if (dot == std::string_view::npos) {
            return numbers;
        }
        start = dot + 1;
    }
}

} // namespace Lumapak::Core::Versions::Detail

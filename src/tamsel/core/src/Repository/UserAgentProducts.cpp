/*
 * Splits a User-Agent text into products, such as "app/1.0", and parenthesised comments, and
 * throws InvalidDataError when the text does not fit. ParseUserAgentProducts moves one position
 * through the text; TokenEnd and CommentEnd return the position just past an element. For example,
 * "app/1.0 (x; (y)) lib" gives "app/1.0", "(x; (y))" and "lib".
 */
#include "Vestrel/Tamsel/Core/Repository.h"

#include "Lumapak/Core/Errors.h"

#include <string>

namespace Vestrel::Tamsel::Core {

namespace {

// The token characters of HTTP header grammar.
bool IsTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

[[noreturn]] void Invalid(std::string_view text) {
    throw Lumapak::Core::InvalidDataError("The format of the User-Agent value '" + std::string(text) + "' is invalid.");
}

std::size_t TokenEnd(std::string_view text, std::size_t at) {
    while (at < text.size() && IsTokenChar(text[at])) {
        ++at;
    }
    return at;
}

// The end of the comment that opens at `at`; comments nest and a backslash quotes the next
// character.
std::size_t CommentEnd(std::string_view text, std::size_t at) {
    // The opening parenthesis is counted by the loop itself, so depth returns to 0 at its partner.
    int depth = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '\\') {
            // Skips the quoted character, so "(a\)b)" ends at the last parenthesis. A backslash at
            // the very end is invalid.
            if (++at == text.size()) {
                break;
            }
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth == 0) {
                return at + 1;
            }
        } else if (c == '\r' || c == '\n' || c == '\0') {
            break;
        }
    }
    Invalid(text);
}

} // namespace

// Empty or blank text gives an empty list.
std::vector<std::string> Repository::ParseUserAgentProducts(std::string_view text) {
    std::vector<std::string> products;
    std::size_t at = 0;
    while (true) {
        while (at < text.size() && IsBlank(text[at])) {
            ++at;
        }
        if (at == text.size()) {
            return products;
        }
        const std::size_t start = at;
        if (text[at] == '(') {
            at = CommentEnd(text, at);
        } else {
            at = TokenEnd(text, at);
            // Nothing was consumed, as with "/1.0"; going on would loop forever.
            if (at == start) {
                Invalid(text);
            }
            if (at < text.size() && text[at] == '/') {
                const std::size_t version = at + 1;
                at = TokenEnd(text, version);
                // A slash needs a version after it, so "app/" is refused.
                if (at == version) {
                    Invalid(text);
                }
            }
        }
        // Elements stand apart by blanks, or a comment follows at once.
        if (at < text.size() && !IsBlank(text[at]) && text[at] != '(') {
            Invalid(text);
        }
        products.emplace_back(text.substr(start, at - start));
    }
}

} // namespace Vestrel::Tamsel::Core

#pragma once
// Streaming conversion between a child's stream encoding and UTF-8: ICU converters for other
// encodings, ICU's UTF-8 macros for UTF-8 itself, which is checked in place rather than converted.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace Lumapak::Platform::detail {

// True for the empty name and every ICU alias of UTF-8.
bool IsUtf8EncodingName(std::string_view encoding);

// UTF-16 code units of valid UTF-8 text.
std::size_t CountUtf16Units(std::string_view utf8) noexcept;

// Bytes of one encoding in, UTF-8 out. Input may end in the middle of a character; its remaining
// bytes wait for the next call. Bytes that do not form a character become U+FFFD, one for each
// maximal part of an ill-formed sequence. A UTF-8 byte-order mark at the very start is dropped.
class TextDecoder {
public:
    // Raises std::invalid_argument for a name ICU does not know.
    explicit TextDecoder(std::string_view encoding);
    ~TextDecoder();
    TextDecoder(const TextDecoder&) = delete;
    TextDecoder& operator=(const TextDecoder&) = delete;

    // Appends the decoded text to `out` and gives its UTF-16 code units; with `final` the bytes
    // still waiting are decoded too.
    std::size_t Decode(std::string_view bytes, bool final, std::string& out);
    bool IsUtf8() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// UTF-8 in, bytes of one encoding out. UTF-8 passes through unchanged.
class TextEncoder {
public:
    explicit TextEncoder(std::string_view encoding);
    ~TextEncoder();
    TextEncoder(const TextEncoder&) = delete;
    TextEncoder& operator=(const TextEncoder&) = delete;

    // The encoded bytes of the text; characters the encoding lacks become its substitute.
    std::string Encode(std::string_view utf8);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace Lumapak::Platform::detail

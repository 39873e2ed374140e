#pragma once
// Streaming conversion between a child's stream encoding and UTF-8, on ICU converters.

#include <memory>
#include <string>
#include <string_view>

namespace Lumapak::Platform::detail {

// True for the empty name and every ICU alias of UTF-8.
bool IsUtf8EncodingName(std::string_view encoding);

// Bytes of one encoding in, UTF-8 out. Input may end in the middle of a character; its remaining
// bytes wait for the next call. Bytes that do not form a character become U+FFFD.
class TextDecoder {
public:
    // Raises std::invalid_argument for a name ICU does not know.
    explicit TextDecoder(std::string_view encoding);
    ~TextDecoder();
    TextDecoder(const TextDecoder&) = delete;
    TextDecoder& operator=(const TextDecoder&) = delete;

    // Appends the decoded text; with `final` the bytes still waiting are decoded too.
    void Decode(std::string_view bytes, bool final, std::string& out);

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

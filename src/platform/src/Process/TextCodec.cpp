#include "TextCodec.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Lumapak::Platform::detail {

namespace {

struct ConverterCloser {
    void operator()(UConverter* converter) const noexcept { ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

ConverterPtr OpenConverter(std::string_view encoding) {
    const std::string name = encoding.empty() ? std::string("UTF-8") : std::string(encoding);
    UErrorCode status = U_ZERO_ERROR;
    ConverterPtr converter(ucnv_open(name.c_str(), &status));
    if (U_FAILURE(status) || !converter) {
        throw std::invalid_argument("Unknown text encoding \"" + name + "\"");
    }
    return converter;
}

// Bytes that form no character become U+FFFD; ICU's own substitute is U+001A for some tables.
void WriteReplacementCharacter(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                               UConverterCallbackReason reason, UErrorCode* status) {
    if (reason > UCNV_IRREGULAR) {
        return;
    }
    static const UChar kReplacement = 0xFFFD;
    *status = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, status);
}

constexpr std::size_t kPivotSize = 1024;

// One streaming conversion from `source` to `target`, keeping its pivot between calls.
struct Conversion {
    ConverterPtr source;
    ConverterPtr target;
    std::array<UChar, kPivotSize> pivot{};
    UChar* pivotSource = pivot.data();
    UChar* pivotTarget = pivot.data();
    bool first = true;

    void Run(std::string_view bytes, bool final, std::string& out) {
        // ICU refuses a null source, which an empty view may carry.
        static const char kNothing = 0;
        const char* in = bytes.empty() ? &kNothing : bytes.data();
        const char* inEnd = in + bytes.size();
        // A legacy byte may grow to three UTF-8 bytes, and so may each invalid byte (U+FFFD).
        std::size_t room = bytes.size() * 3 + 16;
        for (;;) {
            const std::size_t used = out.size();
            out.resize(used + room);
            char* to = out.data() + used;
            char* toEnd = out.data() + out.size();
            UErrorCode status = U_ZERO_ERROR;
            ucnv_convertEx(target.get(), source.get(), &to, toEnd, &in, inEnd, pivot.data(), &pivotSource, &pivotTarget,
                           pivot.data() + pivot.size(), first, final, &status);
            first = false;
            out.resize(static_cast<std::size_t>(to - out.data()));
            if (status == U_BUFFER_OVERFLOW_ERROR) {
                room *= 2;
                continue;
            }
            if (U_FAILURE(status)) {
                throw std::runtime_error(std::string("Text conversion failed: ") + u_errorName(status));
            }
            return;
        }
    }
};

} // namespace

bool IsUtf8EncodingName(std::string_view encoding) {
    if (encoding.empty()) {
        return true;
    }
    const std::string name(encoding);
    UErrorCode status = U_ZERO_ERROR;
    const char* canonical = ucnv_getCanonicalName(name.c_str(), "", &status);
    if (U_FAILURE(status) || canonical == nullptr) {
        canonical = name.c_str();
    }
    return ucnv_compareNames(canonical, "UTF-8") == 0;
}

namespace {

// The first byte at or after `i` that is not ASCII, or `size`.
std::size_t SkipAscii(const unsigned char* s, std::size_t i, std::size_t size) noexcept {
#if defined(__SSE2__)
    while (i + 32 <= size) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16));
        if (_mm_movemask_epi8(_mm_or_si128(low, high)) != 0) {
            const int lowMask = _mm_movemask_epi8(low);
            return lowMask != 0
                       ? i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(lowMask)))
                       : i + 16 +
                             static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(_mm_movemask_epi8(high))));
        }
        i += 32;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        while (i + 8 <= size) {
            std::uint64_t word = 0;
            std::memcpy(&word, s + i, sizeof word);
            const std::uint64_t marks = word & 0x8080808080808080ULL;
            if (marks != 0) {
                return i + static_cast<std::size_t>(__builtin_ctzll(marks) / 8);
            }
            i += 8;
        }
    }
    while (i < size && s[i] < 0x80) {
        ++i;
    }
    return i;
}

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

} // namespace

std::size_t CountUtf16Units(std::string_view utf8) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t size = utf8.size();
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < size) {
        const std::size_t next = SkipAscii(s, i, size);
        units += next - i;
        // One unit per character start, one more per four-byte sequence.
        for (i = next; i < size && s[i] >= 0x80; ++i) {
            units += static_cast<std::size_t>((s[i] & 0xC0) != 0x80) + static_cast<std::size_t>(s[i] >= 0xF0);
        }
    }
    return units;
}

namespace {

// UTF-8 checked in place: well-formed runs are copied as they are, each maximal part of an
// ill-formed sequence becomes U+FFFD (ICU's U8_NEXT marks the same parts as its converter does),
// and a sequence cut off at the end of the input waits in `carry` for the next call.
class Utf8Decoder {
public:
    std::size_t Decode(std::string_view bytes, bool final, std::string& out) {
        std::size_t units = 0;
        if (!carry_.empty()) {
            const std::size_t used = FinishCarried(bytes, final, out, units);
            if (used == kAllHeld) {
                return 0;
            }
            bytes.remove_prefix(used);
        }
        const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
        const std::size_t size = bytes.size();
        std::size_t run = 0; // start of the well-formed bytes not yet copied
        std::size_t i = 0;
        while (i < size) {
            const std::size_t next = SkipAscii(s, i, size);
            units += next - i;
            i = next;
            if (i == size) {
                break;
            }
            std::size_t end = i;
            UChar32 c = 0;
            U8_NEXT(s, end, size, c);
            if (c >= 0) {
                units += c > 0xFFFF ? 2 : 1;
                i = end;
                continue;
            }
            out.append(bytes.data() + run, i - run);
            if (end == size && !final) {
                carry_.assign(bytes.data() + i, size - i);
                return units;
            }
            out.append(kReplacementUtf8);
            ++units;
            i = end;
            run = end;
        }
        out.append(bytes.data() + run, size - run);
        return units;
    }

private:
    static constexpr std::size_t kAllHeld = static_cast<std::size_t>(-1);

    // Completes the carried sequence with the first bytes; gives how many of them it used, or
    // kAllHeld when the sequence is still cut off.
    std::size_t FinishCarried(std::string_view bytes, bool final, std::string& out, std::size_t& units) {
        unsigned char joined[U8_MAX_LENGTH];
        const std::size_t carried = carry_.size();
        const std::size_t taken = std::min(bytes.size(), U8_MAX_LENGTH - carried);
        std::memcpy(joined, carry_.data(), carried);
        std::memcpy(joined + carried, bytes.data(), taken);
        const std::size_t size = carried + taken;
        std::size_t end = 0;
        UChar32 c = 0;
        U8_NEXT(joined, end, size, c);
        if (c < 0 && end == size && !final) {
            carry_.assign(reinterpret_cast<const char*>(joined), size);
            return kAllHeld;
        }
        carry_.clear();
        if (c >= 0) {
            out.append(reinterpret_cast<const char*>(joined), end);
            units += c > 0xFFFF ? 2 : 1;
        } else {
            out.append(kReplacementUtf8);
            ++units;
        }
        // The carried bytes are a prefix of one sequence, so that sequence ends at or after them.
        return end - carried;
    }

    std::string carry_;
};

} // namespace

struct TextDecoder::Impl {
    bool utf8 = false;
    bool atStart = true;
    std::string head; // the first bytes, until they are known not to be a byte-order mark
    Utf8Decoder utf8Decoder;
    Conversion conversion; // other encodings

    std::size_t DecodeBody(std::string_view bytes, bool final, std::string& out) {
        if (utf8) {
            return utf8Decoder.Decode(bytes, final, out);
        }
        const std::size_t before = out.size();
        conversion.Run(bytes, final, out);
        return CountUtf16Units(std::string_view(out).substr(before));
    }
};

TextDecoder::TextDecoder(std::string_view encoding) : impl_(std::make_unique<Impl>()) {
    impl_->utf8 = IsUtf8EncodingName(encoding);
    if (impl_->utf8) {
        return;
    }
    impl_->conversion.source = OpenConverter(encoding);
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setToUCallBack(impl_->conversion.source.get(), WriteReplacementCharacter, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("Text conversion failed: ") + u_errorName(status));
    }
    impl_->conversion.target = OpenConverter("UTF-8");
}

TextDecoder::~TextDecoder() = default;

bool TextDecoder::IsUtf8() const noexcept { return impl_->utf8; }

std::size_t TextDecoder::Decode(std::string_view bytes, bool final, std::string& out) {
    if (impl_->utf8 && impl_->atStart) {
        // A leading byte-order mark is dropped, as the Windows program's readers do: tools that write
        // one (PowerShell with UTF-8 output) would otherwise hand it to the parser of their first line.
        static constexpr std::string_view kBom = "\xEF\xBB\xBF";
        if (impl_->head.empty() && bytes.size() >= kBom.size()) {
            impl_->atStart = false;
            if (bytes.starts_with(kBom)) {
                bytes.remove_prefix(kBom.size());
            }
            return impl_->DecodeBody(bytes, final, out);
        }
        impl_->head.append(bytes);
        if (impl_->head.size() < kBom.size() && kBom.starts_with(impl_->head) && !final) {
            return 0;
        }
        impl_->atStart = false;
        const std::string head = std::move(impl_->head);
        std::string_view rest = head;
        if (rest.starts_with(kBom)) {
            rest.remove_prefix(kBom.size());
        }
        return impl_->DecodeBody(rest, final, out);
    }
    return impl_->DecodeBody(bytes, final, out);
}

struct TextEncoder::Impl {
    bool passThrough = false;
    Conversion conversion;
};

TextEncoder::TextEncoder(std::string_view encoding) : impl_(std::make_unique<Impl>()) {
    if (IsUtf8EncodingName(encoding)) {
        impl_->passThrough = true;
        return;
    }
    impl_->conversion.source = OpenConverter("UTF-8");
    impl_->conversion.target = OpenConverter(encoding);
}

TextEncoder::~TextEncoder() = default;

std::string TextEncoder::Encode(std::string_view utf8) {
    if (impl_->passThrough) {
        return std::string(utf8);
    }
    std::string out;
    // Every call is whole text, so nothing waits between calls.
    impl_->conversion.Run(utf8, true, out);
    impl_->conversion.first = true;
    impl_->conversion.pivotSource = impl_->conversion.pivot.data();
    impl_->conversion.pivotTarget = impl_->conversion.pivot.data();
    return out;
}

} // namespace Lumapak::Platform::detail

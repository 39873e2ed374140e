#include "TextCodec.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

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
            ucnv_convertEx(target.get(), source.get(), &to, toEnd, &in, inEnd, pivot.data(), &pivotSource,
                           &pivotTarget, pivot.data() + pivot.size(), first, final, &status);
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

struct TextDecoder::Impl {
    bool utf8 = false;
    bool atStart = true;
    std::string head; // the first bytes, until they are known not to be a byte-order mark
    Conversion conversion;

    void DecodeBody(std::string_view bytes, bool final, std::string& out);

    // Nothing of an earlier call waits inside the converters.
    bool Idle() const {
        UErrorCode status = U_ZERO_ERROR;
        return conversion.pivotSource == conversion.pivotTarget &&
               ucnv_toUCountPending(conversion.source.get(), &status) == 0 && U_SUCCESS(status);
    }
};

TextDecoder::TextDecoder(std::string_view encoding) : impl_(std::make_unique<Impl>()) {
    impl_->utf8 = IsUtf8EncodingName(encoding);
    impl_->conversion.source = OpenConverter(encoding);
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setToUCallBack(impl_->conversion.source.get(), WriteReplacementCharacter, nullptr, nullptr, nullptr,
                        &status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("Text conversion failed: ") + u_errorName(status));
    }
    impl_->conversion.target = OpenConverter("UTF-8");
}

TextDecoder::~TextDecoder() = default;

void TextDecoder::Decode(std::string_view bytes, bool final, std::string& out) {
    if (impl_->utf8 && impl_->atStart) {
        // A leading byte-order mark is dropped, as the Windows program's readers do: tools that write
        // one (PowerShell with UTF-8 output) would otherwise hand it to the parser of their first line.
        static constexpr std::string_view kBom = "\xEF\xBB\xBF";
        impl_->head.append(bytes);
        if (impl_->head.size() < kBom.size() && kBom.starts_with(impl_->head) && !final) {
            return;
        }
        impl_->atStart = false;
        const std::string head = std::move(impl_->head);
        std::string_view rest = head;
        if (rest.starts_with(kBom)) {
            rest.remove_prefix(kBom.size());
        }
        impl_->DecodeBody(rest, final, out);
        return;
    }
    impl_->DecodeBody(bytes, final, out);
}

void TextDecoder::Impl::DecodeBody(std::string_view bytes, bool final, std::string& out) {
    if (utf8 && Idle()) {
        // ASCII is UTF-8 as it stands; only the rest needs the converter.
        std::size_t ascii = 0;
        while (ascii + 8 <= bytes.size()) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes.data() + ascii, sizeof word);
            if ((word & 0x8080808080808080ULL) != 0) {
                break;
            }
            ascii += 8;
        }
        while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80) {
            ++ascii;
        }
        out.append(bytes.data(), ascii);
        bytes.remove_prefix(ascii);
        if (bytes.empty() && !final) {
            return;
        }
    }
    conversion.Run(bytes, final, out);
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

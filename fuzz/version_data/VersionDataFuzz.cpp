// The version data reader over any bytes: the inflater over the bytes as a served file, and the
// YAML reader over the bytes as its text. Failures are the reader's own InvalidDataError; a
// document reads the same twice, and text deflated here inflates back to itself.

#include "FuzzSupport.h"

#include "Vestrel/Tamsel/Core/PreIndexedSource.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"

#include <zlib.h>

#include <string>

using Vestrel::Tamsel::Core::PreIndexedSource;

namespace {

std::string RawDeflate(std::string_view data) {
    z_stream stream{};
    deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

void ReadYaml(const std::string& text) {
    try {
        const auto first = PreIndexedSource::ParseV2VersionDataDocument(text);
        const auto second = PreIndexedSource::ParseV2VersionDataDocument(text);
        VKZ_FUZZ_CHECK(first == second, text);
    } catch (const Lumapak::Core::InvalidDataError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        ReadYaml(PreIndexedSource::DecompressMszyml(bytes));
    } catch (const Lumapak::Core::InvalidDataError&) {
    }
    ReadYaml(bytes);
    if (bytes.find("CK") == std::string::npos) {
        const std::string text = PreIndexedSource::DecompressMszyml("CK" + RawDeflate(bytes));
        VKZ_FUZZ_CHECK(Lumapak::Core::Text::IsValidUtf8(text), bytes);
        if (Lumapak::Core::Text::IsValidUtf8(bytes)) {
            VKZ_FUZZ_CHECK(text == bytes, bytes);
        }
    }
    return 0;
}

// URI parsing, the location reduction, file URLs and the log masking over any text. A reduced location is
// an address that reduces to itself (and a URI when it is ASCII); the user information found lies
// inside the text.

#include "FuzzSupport.h"

#include "Lumapak/Core/Net/Uri.h"

#include <algorithm>

using namespace Lumapak::Core::Net;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto kind : {UriKind::Absolute, UriKind::Relative, UriKind::RelativeOrAbsolute}) {
        if (const auto uri = Uri::TryCreate(text, kind)) {
            VKZ_FUZZ_CHECK(uri->OriginalString() == text, std::string(text));
            VKZ_FUZZ_CHECK(!uri->Port() || (*uri->Port() >= 0 && *uri->Port() <= 65535), std::string(text));
            (void)uri->ToLogString();
        }
    }

    if (const auto reduced = Uri::TryReduceToLocation(text)) {
        const auto again = Uri::TryReduceToLocation(*reduced);
        VKZ_FUZZ_CHECK(again.has_value(), std::string(text) + " -> " + *reduced + " is refused");
        VKZ_FUZZ_CHECK(*again == *reduced, std::string(text) + " -> " + *reduced + " -> " + *again);
        // Hosts beyond ASCII are kept readable, which a URI cannot hold; any other location is one.
        const bool ascii =
            std::all_of(reduced->begin(), reduced->end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        VKZ_FUZZ_CHECK(!ascii || Uri::TryCreate(*reduced, UriKind::Absolute), std::string(text) + " -> " + *reduced);
    }

    if (const auto uri = Uri::TryCreate(text, UriKind::Absolute)) {
        (void)FileUrlToPath(*uri);
    }
    // Any text as a path gives a file URL; a rooted path without backslashes or a leading "//"
    // (which name a share) or drive (read back with backslashes) reads back to itself.
    const std::string fileUrl = PathToFileUrl(text);
    const auto fileUri = Uri::TryCreate(fileUrl, UriKind::Absolute);
    VKZ_FUZZ_CHECK(fileUri.has_value(), std::string(text) + " -> " + fileUrl);
    if (text.starts_with('/') && !text.starts_with("//") && text.find('\\') == std::string_view::npos &&
        !(text.size() >= 3 && text[2] == ':')) {
        VKZ_FUZZ_CHECK(FileUrlToPath(*fileUri) == std::string(text), std::string(text) + " -> " + fileUrl);
    }

    if (const auto span = FindUriUserInfo(text)) {
        VKZ_FUZZ_CHECK(span->Start + span->Length < text.size() && text[span->Start + span->Length] == '@',
                       std::string(text));
    }
    (void)MaskUriUserInfo(text);
    return 0;
}

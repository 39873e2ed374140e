/*
 * Parses XML held in memory or on disk into a pugixml document and reads names, namespaces and
 * text out of its elements. A file goes through a size check, a whole read and then the in-memory
 * parse, so both routes end in the same checks. Those run from cheap to costly: byte count,
 * decoding, UTF-16 count, parse, document type, root element. The element readers keep no state
 * and accept a null node.
 */
#include "src/NuGet/NuGetXml.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/FileSystem.h"

#include <algorithm>
#include <system_error>

namespace Lumapak::PackageEngine::NuGet::Detail {

namespace Text = Core::Text;

// With a cap of 1000, 4003 bytes give 4003 / 4 = 1000 and go on to the exact count, while 4004
// give 1001 and are refused before any decoding. When this throws after the parse, `document`
// already holds what was parsed, so a caller must not go on to use it.
void LoadXml(pugi::xml_document& document, std::string_view bytes, std::size_t maxCharacters) {
    // Each UTF-16 unit takes at least one byte of UTF-8 and at most four of any encoding.
    if (bytes.size() / 4 > maxCharacters) {
        throw Core::InvalidDataError("The XML document is longer than " + std::to_string(maxCharacters) +
                                     " characters.");
    }
    // Plain ASCII carries no byte-order mark and decodes to itself, so it is read as it is (a feed's
    // answers nearly always are); anything else is decoded first.
    const bool ascii =
        std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string decoded;
    if (!ascii) {
        decoded = Text::DecodeText(bytes);
    }
    const std::string_view text = ascii ? bytes : std::string_view(decoded);
    // No more UTF-16 units than UTF-8 bytes, so only a longer text needs counting.
    if (text.size() > maxCharacters && Text::Utf16Length(text) > maxCharacters) {
        throw Core::InvalidDataError("The XML document is longer than " + std::to_string(maxCharacters) +
                                     " characters.");
    }
    // The declaration is parsed only to be seen and refused; pugixml never expands its entities.
    const auto result =
        document.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8);
    if (!result) {
        throw Core::InvalidDataError(std::string("The XML document is not well-formed: ") + result.description() +
                                     " at offset " + std::to_string(result.offset) + ".");
    }
    // Without parse_doctype above, pugixml would skip the declaration silently and this loop would
    // find nothing to refuse. Top-level nodes are enough, since pugixml rejects a declaration
    // inside an element as malformed.
    for (const auto& node : document.children()) {
        if (node.type() == pugi::node_doctype) {
            throw Core::InvalidDataError("The XML document holds a document type declaration, which is not allowed.");
        }
    }
    if (!document.document_element()) {
        throw Core::InvalidDataError("The XML document has no root element.");
    }
}

void LoadXmlFile(pugi::xml_document& document, const std::filesystem::path& path, std::size_t maxCharacters) {
    std::error_code error;
    // A size that cannot be read is passed over here, and the read below reports the failure.
    // LoadXml repeats the cap on the bytes actually read, which covers a file that grew in
    // between.
    const auto size = std::filesystem::file_size(path, error);
    if (!error && size / 4 > maxCharacters) {
        throw Core::InvalidDataError("The XML file is longer than " + std::to_string(maxCharacters) +
                                     " characters: " + Platform::PathToUtf8(path));
    }
    std::string bytes;
    if (const auto failure = Platform::ReadWholeFile(path, bytes)) {
        Core::ThrowFileFailure(path, failure, "Could not read the file");
    }
    LoadXml(document, bytes, maxCharacters);
}

// "nu:metadata" gives "metadata". The view points into the document's own memory, so it must not
// outlive the document or a rename of the element.
std::string_view LocalName(const pugi::xml_node& element) {
    const std::string_view name = element.name();
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// For "nu:id" the attribute sought is xmlns:nu, for "id" it is xmlns. The walk starts at the
// element itself and the nearest declaration wins, so an inner xmlns="" ends the search with an
// empty namespace.
std::string NamespaceOf(const pugi::xml_node& element) {
    const std::string_view name = element.name();
    const auto colon = name.find(':');
    const std::string attribute =
        colon == std::string_view::npos ? std::string("xmlns") : "xmlns:" + std::string(name.substr(0, colon));
    for (auto node = element; node && node.type() == pugi::node_element; node = node.parent()) {
        if (const auto declared = node.attribute(attribute.c_str())) {
            return declared.value();
        }
    }
    return {};
}

namespace {

// Pieces are joined with nothing between them: a<b>c</b>d gives "acd". Comments and processing
// instructions add nothing.
void AppendText(const pugi::xml_node& node, std::string& text) {
    for (const auto& child : node.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            text += child.value();
        } else if (child.type() == pugi::node_element) {
            AppendText(child, text);
        }
    }
}

} // namespace

std::optional<std::string> TrimmedText(const pugi::xml_node& element) {
    if (!element) {
        return std::nullopt;
    }
    std::string text;
    AppendText(element, text);
    const auto trimmed = Text::Trim(text);
    return trimmed.empty() ? std::nullopt : std::optional<std::string>(std::string(trimmed));
}

} // namespace Lumapak::PackageEngine::NuGet::Detail

/*
 * Extracts the publisher from a package manifest with expat's callbacks and decides whether two
 * X.500 names written as text are equal. ManifestPublisher hands the whole text to the parser in
 * one call; StartElement and EndElement share a ManifestReader through expat's user data, which
 * tracks the depth and keeps the publisher found. SamePublisher turns both names into ordered
 * pairs of key and value and compares them position by position, so a name that does not parse
 * equals nothing, not even itself.
 */
#include "src/PreIndexed/PackagePublisher.h"

#include "Lumapak/Core/Text/Strings.h"

#include <expat.h>

#include <climits>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace Vestrel::Tamsel::Core::Detail {

namespace Str = Lumapak::Core::Text;

namespace {

constexpr char NamespaceSeparator = '\x01';

// The local part of an element or attribute name as expat reports it ("uri\x01local" or "local").
std::string_view LocalName(const XML_Char* name) {
    std::string_view text(name);
    // XML 1.0 forbids the character \x01, so the document cannot contain it: "uri\x01Identity" can
    // only split where expat joined the two parts.
    const auto at = text.rfind(NamespaceSeparator);
    return at == std::string_view::npos ? text : text.substr(at + 1);
}

struct ManifestReader {
    int Depth = 0;
    bool RootIsPackage = false;
    std::optional<std::string> Publisher;
};

// The root has depth 1 and its children depth 2, so an Identity nested deeper is passed over. Once
// Publisher is set, later Identity elements no longer change it.
void XMLCALL StartElement(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& reader = *static_cast<ManifestReader*>(data);
    ++reader.Depth;
    if (reader.Depth == 1) {
        reader.RootIsPackage = LocalName(name) == "Package";
    } else if (reader.Depth == 2 && reader.RootIsPackage && !reader.Publisher && LocalName(name) == "Identity") {
        // expat passes names and values alternately and ends the array with a null pointer, hence
        // the step of two.
        for (const XML_Char** attribute = attributes; *attribute != nullptr; attribute += 2) {
            // Attributes without a prefix are in no namespace, so their names carry no separator.
            if (std::string_view(attribute[0]) == "Publisher") {
                reader.Publisher = attribute[1];
            }
        }
    }
}

// Without this decrement, the root's second child would count as depth 3 and an Identity there
// would be missed.
void XMLCALL EndElement(void* data, const XML_Char*) { --static_cast<ManifestReader*>(data)->Depth; }

struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

using Attribute = std::pair<std::string, std::string>;

bool IsSeparator(char c) { return c == ',' || c == ';' || c == '+'; }

std::string CanonicalKey(std::string key) {
    // Upper case comes first, so that "st" and "EmailAddress" reach the comparisons below as "ST"
    // and "EMAILADDRESS".
    key = Str::ToUpperInvariant(key);
    if (key == "ST") {
        return "S";
    }
    if (key == "EMAIL" || key == "EMAILADDRESS") {
        return "E";
    }
    return key;
}

// The name's attributes in written order; none when the text is no X.500 name.
std::optional<std::vector<Attribute>> ParseName(std::string_view text) {
    std::vector<Attribute> attributes;
    std::size_t at = 0;
    // Each round reads one key and value. The loop succeeds only directly after a value, so
    // "CN=A," fails: the round after the comma finds no "=".
    while (true) {
        while (at < text.size() && text[at] == ' ') {
            ++at;
        }
        const std::size_t equals = text.find('=', at);
        if (equals == std::string_view::npos) {
            return std::nullopt;
        }
        std::string key(Str::Trim(text.substr(at, equals - at)));
        // The search for "=" can run across a separator: in "A, O=B" the key would be "A, O", and
        // its comma exposes the part without a value.
        if (key.empty() || key.find_first_of(",;+\"\\") != std::string::npos) {
            return std::nullopt;
        }
        at = equals + 1;
        while (at < text.size() && text[at] == ' ') {
            ++at;
        }
        std::string value;
        if (at < text.size() && text[at] == '"') {
            for (++at;; ++at) {
                if (at >= text.size()) {
                    return std::nullopt;
                }
                if (text[at] == '"') {
                    if (at + 1 < text.size() && text[at + 1] == '"') {
                        value += '"';
                        ++at;
                        continue;
                    }
                    ++at;
                    break;
                }
                value += text[at];
            }
            while (at < text.size() && text[at] == ' ') {
                ++at;
            }
        } else {
            std::size_t kept = 0; // escaped characters at the end are no trailing blanks
            for (; at < text.size() && !IsSeparator(text[at]); ++at) {
                if (text[at] == '\\') {
                    if (++at >= text.size()) {
                        return std::nullopt;
                    }
                    value += text[at];
                    kept = value.size();
                    continue;
                }
                value += text[at];
            }
            while (value.size() > kept && value.back() == ' ') {
                value.pop_back();
            }
        }
        attributes.emplace_back(CanonicalKey(std::move(key)), std::move(value));
        if (at >= text.size()) {
            return attributes;
        }
        // Reached with text left over after a closing quote, as in CN="A"B.
        if (!IsSeparator(text[at])) {
            return std::nullopt;
        }
        ++at;
    }
}

} // namespace

std::optional<std::string> ManifestPublisher(std::string_view xml) {
    // XML_Parse takes its length as an int.
    if (xml.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    const std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreateNS(nullptr, NamespaceSeparator));
    if (!parser) {
        return std::nullopt;
    }
    ManifestReader reader;
    XML_SetUserData(parser.get(), &reader);
    XML_SetElementHandler(parser.get(), StartElement, EndElement);
    // XML_TRUE marks this as the final piece, so a truncated document is an error. A publisher
    // already read is then discarded with the rest.
    if (XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE) != XML_STATUS_OK) {
        return std::nullopt;
    }
    return reader.Publisher;
}

bool SamePublisher(std::string_view a, std::string_view b) {
    const auto first = ParseName(a);
    const auto second = ParseName(b);
    if (!first || !second || first->size() != second->size()) {
        return false;
    }
    for (std::size_t i = 0; i < first->size(); ++i) {
        if ((*first)[i].first != (*second)[i].first ||
            !Str::EqualsIgnoreCase((*first)[i].second, (*second)[i].second)) {
            return false;
        }
    }
    return true;
}

} // namespace Vestrel::Tamsel::Core::Detail

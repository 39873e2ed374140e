#pragma once
// XML from outside (configuration files, downloaded manifests) read through pugixml with the same
// guards everywhere: a document type declaration is refused (no entity of it is ever expanded)
// and so is a text beyond a character cap. Included only by this area's .cpp files.

#include <pugixml.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::PackageEngine::NuGet::Detail {

// Parses `bytes` (UTF-8, or the UTF-16 / UTF-32 its byte-order mark names) into `document`.
// Raises InvalidDataError for text that is not well-formed, holds a document type declaration or
// is longer than `maxCharacters` UTF-16 units.
void LoadXml(pugi::xml_document& document, std::string_view bytes, std::size_t maxCharacters);
// The same for a file; its read failure raises as ThrowFileFailure does, and a file too large to
// hold at most `maxCharacters` is refused unread.
void LoadXmlFile(pugi::xml_document& document, const std::filesystem::path& path, std::size_t maxCharacters);

// The element's name without its prefix.
std::string_view LocalName(const pugi::xml_node& element);
// The namespace the element's name is in (its prefix's declaration or the default one in
// force); empty when none.
std::string NamespaceOf(const pugi::xml_node& element);

// The element's text (its own and its descendants' text and CDATA, in document order), trimmed;
// none when the element is missing or its text is blank.
std::optional<std::string> TrimmedText(const pugi::xml_node& element);

} // namespace Lumapak::PackageEngine::NuGet::Detail

#pragma once
// The publisher a source package names: the Publisher of its manifest's identity, and the
// comparison of publisher names (X.500 names written as text) with the signer's subject.

#include <optional>
#include <string>
#include <string_view>

namespace Vestrel::Tamsel::Core::Detail {

inline constexpr std::string_view PackageManifestEntry = "AppxManifest.xml";

// The Publisher attribute of the manifest's Identity element (the child of its root element
// Package, in any namespace); none when the text is no well-formed XML document or names none.
std::optional<std::string> ManifestPublisher(std::string_view xml);

// True when both texts are X.500 names of the same attributes in the same order: the most specific
// first, separated by "," (";" and "+" alike), blanks around keys and values ignored; keys ignoring
// case, with "S" and "ST" the state and "E" and "EMAIL" the e-mail address; values ignoring case,
// in double quotes (inner quotes doubled) or with backslash escapes. A text that is no such name
// (empty, a part without "=", an unclosed quote) matches nothing.
bool SamePublisher(std::string_view a, std::string_view b);

} // namespace Vestrel::Tamsel::Core::Detail

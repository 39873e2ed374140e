#pragma once
// The node tree a manifest's YAML reads into, before it becomes a Manifest record or a structured
// document: none, a text, a map from node to node, or a list. Numbers and booleans stay texts;
// anchors and aliases are not resolved (an alias reads as none). Private to the manifest readers.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Vestrel::Tamsel::Core::Manifests {

struct YamlNode;
using YamlNodePtr = std::shared_ptr<const YamlNode>;

struct YamlNode {
    enum class Kind { None, Text, Map, List };
    Kind NodeKind = Kind::None;
    // The scalar's text (Kind::Text only).
    std::string Scalar;
    // Kind::Map: key and value; keys are unique by exact text, none never a key.
    std::vector<std::pair<YamlNodePtr, YamlNodePtr>> Entries;
    // Kind::List.
    std::vector<YamlNodePtr> Items;

    bool IsNone() const { return NodeKind == Kind::None; }
    bool IsMap() const { return NodeKind == Kind::Map; }
    bool IsList() const { return NodeKind == Kind::List; }
    // The scalar's text; none for every other kind.
    const std::string* TextOf() const { return NodeKind == Kind::Text ? &Scalar : nullptr; }
};

// The top node of every document of the stream, in file order. The bytes are read as UTF-8 (bytes
// that do not decode become U+FFFD); comments are skipped. A plain, untagged scalar that is empty,
// "~" or "null" in any letter case reads as none. A repeated map key keeps the later value in the
// first key's place. Raises InvalidDataError for text that is not YAML or nests more than
// kMaxYamlDepth collections deep.
std::vector<YamlNodePtr> ReadYamlDocuments(std::string_view bytes);

inline constexpr int kMaxYamlDepth = 512;

// The value of `key` in a map node (exact key text, or ignoring case); null when the node is no
// map, lacks the key, or is null.
const YamlNode* FindInMap(const YamlNode* map, std::string_view key, bool ignoreCase = false);

} // namespace Vestrel::Tamsel::Core::Manifests

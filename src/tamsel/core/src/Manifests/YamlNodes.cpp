/*
 * Turns YAML text into node trees from libyaml's event stream. ReadYamlDocuments pulls one event
 * at a time, turns scalars into nodes and passes them with the collection starts and ends to a
 * single TreeBuilder. The builder tracks nesting on its own stack and gives up a root at each
 * document end, which also clears it for the next document. A parse error or too deep nesting
 * throws, so the documents read before it are not returned. FindInMap then looks up keys in the
 * finished trees.
 */
#include "YamlNodes.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"

#include <yaml.h>

#include <cstring>
#include <string>

namespace Vestrel::Tamsel::Core::Manifests {

namespace {

namespace TextUtil = Lumapak::Core::Text;

// Frees the parser on every way out of ReadYamlDocuments, exceptions included. Copying is deleted
// because two handles would free the same libyaml buffers.
struct ParserHandle {
    yaml_parser_t Parser{};
    ParserHandle() {
        if (!yaml_parser_initialize(&Parser)) {
            throw Lumapak::Core::BugError("The YAML parser could not be set up.");
        }
    }
    ~ParserHandle() { yaml_parser_delete(&Parser); }
    ParserHandle(const ParserHandle&) = delete;
    ParserHandle& operator=(const ParserHandle&) = delete;
};

// An event owns its strings, so whatever outlives the handle must be copied out first.
// Zero-initialised, it has nothing to free if parsing fails.
struct EventHandle {
    yaml_event_t Event{};
    ~EventHandle() { yaml_event_delete(&Event); }
};

// Only a plain scalar without a tag can become none: ~ does, while "~" in quotes or !!str null
// stays a text.
std::shared_ptr<YamlNode> ScalarToValue(const yaml_event_t& event) {
    auto node = std::make_shared<YamlNode>();
    const auto& scalar = event.data.scalar;
    // Copied by length, since an escaped "\0" in a quoted scalar puts a NUL inside the text.
    std::string text(reinterpret_cast<const char*>(scalar.value), scalar.length);
    const bool plainUntagged = scalar.style == YAML_PLAIN_SCALAR_STYLE && scalar.tag == nullptr;
    if (plainUntagged && (text.empty() || text == "~" || TextUtil::ToLowerAscii(text) == "null")) {
        return node;
    }
    node->NodeKind = YamlNode::Kind::Text;
    node->Scalar = std::move(text);
    return node;
}

bool SameKey(const YamlNode& a, const YamlNode& b) {
    // Only texts can be equal keys; collections as keys are each a key of their own.
    return a.TextOf() && b.TextOf() && a.Scalar == b.Scalar;
}

// Builds one document's nodes from the events between its start and end.
class TreeBuilder {
public:
    // In a map, nodes alternate between key and value: for "a: 1" the node "a" waits in PendingKey
    // until "1" completes the entry.
    void Add(std::shared_ptr<YamlNode> node) {
        if (open_.empty()) {
            root_ = std::move(node);
            return;
        }
        Open& top = open_.back();
        if (top.Node->IsList()) {
            top.Node->Items.push_back(std::move(node));
        } else if (!top.PendingKey) {
            top.PendingKey = std::move(node);
        } else {
            // Moving from PendingKey leaves it null, which makes the next node a key again.
            AddEntry(*top.Node, std::move(top.PendingKey), std::move(node));
        }
    }

    // The depth is tested before the push, so 512 open collections are accepted and the 513th
    // throws.
    void Start(YamlNode::Kind kind) {
        if (static_cast<int>(open_.size()) >= kMaxYamlDepth) {
            throw Lumapak::Core::InvalidDataError("The YAML text nests more than " + std::to_string(kMaxYamlDepth) +
                                                  " levels deep.");
        }
        auto node = std::make_shared<YamlNode>();
        node->NodeKind = kind;
        // Attached to its parent while still empty and before the push, or it would be added to
        // itself. The stack shares the node, so later children show up in the tree.
        Add(node);
        open_.push_back(Open{std::move(node), nullptr});
    }

    void End() {
        if (!open_.empty()) {
            open_.pop_back();
        }
    }

    YamlNodePtr TakeRoot() {
        open_.clear();
        YamlNodePtr root = root_ ? std::move(root_) : std::make_shared<YamlNode>();
        root_.reset();
        return root;
    }

private:
    struct Open {
        std::shared_ptr<YamlNode> Node;
        std::shared_ptr<YamlNode> PendingKey;
    };

    static void AddEntry(YamlNode& map, std::shared_ptr<YamlNode> key, std::shared_ptr<YamlNode> value) {
        // The value is dropped with its key. If it is a collection, the stack still holds it until
        // its end event, so its children do not land in this map.
        if (key->IsNone()) {
            return;
        }
        for (auto& entry : map.Entries) {
            if (SameKey(*entry.first, *key)) {
                entry.second = std::move(value);
                return;
            }
        }
        map.Entries.emplace_back(std::move(key), std::move(value));
    }

    std::vector<Open> open_;
    std::shared_ptr<YamlNode> root_;
};

// libyaml counts lines and columns from zero, hence the added ones.
[[noreturn]] void RaiseParserError(const yaml_parser_t& parser) {
    std::string message = "The manifest is not valid YAML";
    if (parser.problem) {
        message += ": ";
        message += parser.problem;
        message += " at line " + std::to_string(parser.problem_mark.line + 1) + ", column " +
                   std::to_string(parser.problem_mark.column + 1);
    }
    throw Lumapak::Core::InvalidDataError(message + ".");
}

} // namespace

std::vector<YamlNodePtr> ReadYamlDocuments(std::string_view bytes) {
    // With the encoding given, libyaml takes a byte-order mark for a character of the first line,
    // so a marker or directive behind it is no longer at the line's start: the mark goes first.
    bytes = TextUtil::StripBom(bytes);
    // Must outlive the parser, which reads from this buffer without copying it.
    const std::string text =
        TextUtil::IsValidUtf8(bytes) ? std::string(bytes) : TextUtil::FromCodePoints(TextUtil::ToCodePoints(bytes));
    ParserHandle handle;
    yaml_parser_set_input_string(&handle.Parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    yaml_parser_set_encoding(&handle.Parser, YAML_UTF8_ENCODING);

    std::vector<YamlNodePtr> documents;
    TreeBuilder builder;
    for (;;) {
        EventHandle event;
        if (!yaml_parser_parse(&handle.Parser, &event.Event)) {
            RaiseParserError(handle.Parser);
        }
        switch (event.Event.type) {
        case YAML_STREAM_END_EVENT: return documents;
        case YAML_DOCUMENT_END_EVENT: documents.push_back(builder.TakeRoot()); break;
        case YAML_SCALAR_EVENT: builder.Add(ScalarToValue(event.Event)); break;
        // The placeholder keeps keys and values in step: without it, in "a: *x" followed by "b:
        // 1", "b" would become the value of "a".
        case YAML_ALIAS_EVENT: builder.Add(std::make_shared<YamlNode>()); break;
        case YAML_SEQUENCE_START_EVENT: builder.Start(YamlNode::Kind::List); break;
        case YAML_MAPPING_START_EVENT: builder.Start(YamlNode::Kind::Map); break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: builder.End(); break;
        default: break;
        }
    }
}

// Accepts a null map, so lookups can be nested. With ignoreCase, "Name" and "name" may both be
// present and the earlier entry wins. The result points into the tree and lives only as long as
// it; a key whose value is none gives a none node, not null.
const YamlNode* FindInMap(const YamlNode* map, std::string_view key, bool ignoreCase) {
    if (!map || !map->IsMap()) {
        return nullptr;
    }
    for (const auto& [k, v] : map->Entries) {
        const std::string* text = k->TextOf();
        if (text && (ignoreCase ? TextUtil::EqualsIgnoreCase(*text, key) : *text == key)) {
            return v.get();
        }
    }
    return nullptr;
}

} // namespace Vestrel::Tamsel::Core::Manifests

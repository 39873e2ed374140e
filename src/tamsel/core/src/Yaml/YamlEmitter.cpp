// Drives libyaml's event-level emitter. Two of its habits differ from the form WinGet's files
// have, and both are closed here:
// - libyaml ends the line of an empty plain value at the colon (or dash); the files have a blank
//   there. Empty values go out as a placeholder word instead, which libyaml writes plain after
//   the separating blank, and the placeholder is then cut from the text. The word is chosen so
//   that it occurs in the output exactly once per empty value, so no other text is touched.
// - libyaml writes a text with line breaks single-quoted; such a text in value position asks for
//   the folded block style (libyaml falls back to double quotes where a block cannot hold it), and
//   in key position for double quotes.

#include "Vestrel/Tamsel/Core/YamlEmitter.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Formats.h"
#include "Lumapak/Core/Text/Strings.h"

#include <yaml.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace Vestrel::Tamsel::Core {

namespace {

using Lumapak::Core::BugError;

int AppendOutput(void* data, unsigned char* buffer, size_t size) {
    static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
    return 1;
}

std::string FormatDouble(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "Infinity" : "-Infinity";
    }
    return Lumapak::Core::Text::FormatRoundTrip(value, Lumapak::Core::Text::NumberSymbols{});
}

std::string FormatDateTime(const PlainDateTime& value) {
    const std::string utc = Lumapak::Core::Text::FormatRoundTripUtc(value.Instant);
    switch (value.Kind) {
    case DateTimeKind::Utc: return utc;
    case DateTimeKind::Local: return Lumapak::Core::Text::FormatRoundTripLocal(value.Instant);
    case DateTimeKind::Unspecified: break;
    }
    return utc.substr(0, utc.size() - 1);
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

enum class Position { Key, Value };

class Emission {
public:
    explicit Emission(std::string placeholder) : placeholder_(std::move(placeholder)) {
        if (!yaml_emitter_initialize(&emitter_)) {
            throw BugError("The YAML emitter could not be set up.");
        }
        yaml_emitter_set_output(&emitter_, AppendOutput, &output_);
        yaml_emitter_set_unicode(&emitter_, 1);
        yaml_emitter_set_indent(&emitter_, 2);
        yaml_emitter_set_width(&emitter_, -1);
        yaml_emitter_set_break(&emitter_, YAML_CRLN_BREAK);
        yaml_emitter_set_canonical(&emitter_, 0);
    }
    ~Emission() { yaml_emitter_delete(&emitter_); }
    Emission(const Emission&) = delete;
    Emission& operator=(const Emission&) = delete;

    std::string Run(const PlainValue& root) {
        yaml_event_t event;
        yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
        Emit(event);
        yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1);
        Emit(event);
        EmitNode(root);
        yaml_document_end_event_initialize(&event, 1);
        Emit(event);
        yaml_stream_end_event_initialize(&event);
        Emit(event);
        if (!yaml_emitter_flush(&emitter_)) {
            Fail();
        }
        return std::move(output_);
    }

    std::size_t EmptyValues() const { return emptyValues_; }

private:
    void Emit(yaml_event_t& event) {
        if (!yaml_emitter_emit(&emitter_, &event)) {
            Fail();
        }
    }

    [[noreturn]] void Fail() const {
        throw BugError(std::string("The YAML emitter refused an event: ") +
                       (emitter_.problem ? emitter_.problem : "no reason given"));
    }

    void EmitScalar(std::string_view text, Position position) {
        if (text.empty() && position == Position::Value) {
            ++emptyValues_;
            text = placeholder_;
        }
        yaml_scalar_style_t style = YAML_ANY_SCALAR_STYLE;
        if (HasLineBreak(text)) {
            style = position == Position::Value ? YAML_FOLDED_SCALAR_STYLE : YAML_DOUBLE_QUOTED_SCALAR_STYLE;
        }
        if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
            throw Lumapak::Core::ArgumentError("A text is too long for a YAML document.");
        }
        if (!Lumapak::Core::Text::IsValidUtf8(text)) {
            throw Lumapak::Core::ArgumentError("A text for a YAML document is not valid UTF-8.");
        }
        yaml_event_t event;
        // libyaml copies the text; the cast only satisfies its non-const signature.
        auto* bytes = reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data()));
        if (!yaml_scalar_event_initialize(&event, nullptr, nullptr, bytes, static_cast<int>(text.size()), 1, 1,
                                          style)) {
            throw BugError("The YAML emitter could not hold a scalar.");
        }
        Emit(event);
    }

    void EmitMapping(const PlainMapping& mapping) {
        yaml_event_t event;
        yaml_mapping_start_event_initialize(&event, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
        Emit(event);
        for (const auto& entry : mapping) {
            EmitScalar(entry.Key, Position::Key);
            EmitNode(entry.Value);
        }
        yaml_mapping_end_event_initialize(&event);
        Emit(event);
    }

    void EmitSequence(const PlainSequence& sequence) {
        yaml_event_t event;
        yaml_sequence_start_event_initialize(&event, nullptr, nullptr, 1,
                                             sequence.empty() ? YAML_FLOW_SEQUENCE_STYLE : YAML_BLOCK_SEQUENCE_STYLE);
        Emit(event);
        for (const auto& element : sequence) {
            EmitNode(element);
        }
        yaml_sequence_end_event_initialize(&event);
        Emit(event);
    }

    void EmitNode(const PlainValue& value) {
        std::visit(
            [this](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::monostate>) {
                    EmitScalar({}, Position::Value);
                } else if constexpr (std::is_same_v<V, std::string>) {
                    EmitScalar(v, Position::Value);
                } else if constexpr (std::is_same_v<V, bool>) {
                    EmitScalar(v ? "true" : "false", Position::Value);
                } else if constexpr (std::is_same_v<V, std::int64_t> || std::is_same_v<V, std::uint64_t>) {
                    EmitScalar(std::to_string(v), Position::Value);
                } else if constexpr (std::is_same_v<V, double>) {
                    EmitScalar(FormatDouble(v), Position::Value);
                } else if constexpr (std::is_same_v<V, PlainDateTime>) {
                    EmitScalar(FormatDateTime(v), Position::Value);
                } else if constexpr (std::is_same_v<V, PlainDateTimeOffset>) {
                    EmitScalar(Lumapak::Core::Text::FormatRoundTrip(v.Instant, v.Offset), Position::Value);
                } else if constexpr (std::is_same_v<V, JsonNumberToken>) {
                    EmitScalar(v.Text, Position::Value);
                } else if constexpr (std::is_same_v<V, PlainMapping>) {
                    EmitMapping(v);
                } else {
                    static_assert(std::is_same_v<V, PlainSequence>);
                    EmitSequence(v);
                }
            },
            value.Value);
    }

    yaml_emitter_t emitter_{};
    std::string output_;
    std::string placeholder_;
    std::size_t emptyValues_ = 0;
};

std::size_t CountOccurrences(std::string_view text, std::string_view word) {
    std::size_t count = 0;
    for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + word.size())) {
        ++count;
    }
    return count;
}

std::string RemoveAll(std::string_view text, std::string_view word) {
    std::string result;
    result.reserve(text.size());
    std::size_t from = 0;
    for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, from)) {
        result.append(text.substr(from, at - from));
        from = at + word.size();
    }
    result.append(text.substr(from));
    return result;
}

} // namespace

std::string YamlEmitter::EmitDocument(const PlainValue& value) {
    // A placeholder that some text of the input also contains shows up more often than there are
    // empty values; the next candidate is then tried. Letters and digits alone, so libyaml writes
    // it plain and never splits it.
    for (std::size_t attempt = 0;; ++attempt) {
        const std::string placeholder = "zqEmptyValue" + std::to_string(attempt) + "q";
        Emission emission(placeholder);
        const std::string text = emission.Run(value);
        if (emission.EmptyValues() == 0) {
            return text;
        }
        if (CountOccurrences(text, placeholder) == emission.EmptyValues()) {
            return RemoveAll(text, placeholder);
        }
    }
}

void YamlEmitter::EmitDocument(const PlainValue& value, std::ostream& out) {
    const std::string text = EmitDocument(value);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

} // namespace Vestrel::Tamsel::Core

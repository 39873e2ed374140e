/*
 * Reads JSON text through Boost.JSON's event parser, either into an ExactJsonValue tree or as a
 * check without a tree, and writes such a tree back as text. Parsing and scanning share Read,
 * which runs an ExactHandler over the text and then turns the handler's own refusal, or the
 * parser's error code, into an exception that carries a JSON path where one is known. The handler
 * tracks the open containers on a stack of frames, which serves both the path and the check for
 * repeated names. Finished children wait on shared stacks until their container closes. Numbers
 * stay in their source spelling throughout.
 */
#include "Vestrel/Ilvane/Policy/Model/ExactJson.h"

#include "Lumapak/Core/Json/JsonWriter.h"
#include "Lumapak/Core/Text/Strings.h"

#include <boost/json/basic_parser_impl.hpp>

#include <fmt/format.h>

#include <optional>
#include <unordered_set>
#include <utility>

namespace Vestrel::Ilvane::Policy::Model {

namespace {

// Used when the options give a maximum depth of 0.
constexpr int kDefaultMaxDepth = 64;
// Shared by two refusals: a name whose assembled bytes are not UTF-8, and a name in which the
// parser stopped on a lone surrogate escape.
constexpr std::string_view kInvalidNameEscape = "A JSON property name contains an invalid Unicode escape sequence.";

// Takes the tokens Boost.JSON's parser reports and checks and (when asked) builds the tree. A
// refusal of its own is kept in `Failure` and stops the parser.
class ExactHandler {
public:
    // Boost.JSON requires these four limits of a handler. The largest std::size_t switches them
    // off in effect, leaving nesting depth as the limit Read sets.
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

    // An empty Message is a signal: it marks a string value that is not UTF-8, for which Read
    // builds the message from Cause and throws PolicyJsonStringError instead of PolicyJsonError.
    struct Refusal {
        std::string Message;
        std::string Path;
        // The reader's own words, attached as the cause of a member-name refusal.
        std::optional<std::string> Cause;
    };

    explicit ExactHandler(bool build) : build_(build) {}

    std::optional<Refusal> Failure;
    // Stays false for input of nothing but white space, which lets Read tell an empty input from
    // one cut off inside an object or array.
    bool SawToken = false;
    ExactJsonValue Root;

    // Whether the parser stands where a member name is due: inside an object, before its name.
    bool ExpectingName() const { return !frames_.empty() && frames_.back().IsObject && frames_.back().ExpectName; }

    // The path of the value that comes next (or of the member name being read).
    std::string NextPath(std::string_view pendingName = {}, bool withPendingName = false) const {
        // Joins one step per open container. For {"a":[1,{"b": the frames hold the name a, the
        // index 1 and the name b, which gives $.a[1].b.
        std::string path = "$";
        for (std::size_t i = 0; i < frames_.size(); ++i) {
            const Frame& frame = frames_[i];
            const bool last = i + 1 == frames_.size();
            if (frame.IsObject) {
                // A repeated name is refused before it is stored in its frame, so on_key has to
                // pass it in for the path to show it.
                if (last && withPendingName) {
                    path += '.';
                    path += pendingName;
                } else if (!last || !frame.ExpectName) {
                    // An outer object always has a current member, the one holding the next frame.
                    // The innermost object has none while it waits for a name, and the path then
                    // ends at the object itself.
                    path += '.';
                    path += frame.Name;
                }
            } else {
                path += fmt::format("[{}]", frame.Index);
            }
        }
        return path;
    }

    bool on_document_begin(boost::system::error_code&) { return true; }
    bool on_document_end(boost::system::error_code&) { return true; }

    bool on_object_begin(boost::system::error_code&) {
        SawToken = true;
        Frame& frame = frames_.emplace_back();
        frame.IsObject = true;
        // Whatever lies below this position belongs to enclosing objects that are still open, so
        // the object's own members are those from here to the end of the stack.
        frame.Start = members_.size();
        return true;
    }
    // A finished container takes its children off the shared stacks in one allocation of the
    // right size, instead of growing its own vector child by child.
    bool on_object_end(std::size_t, boost::system::error_code&) {
        ExactJsonValue value;
        value.Kind = JsonKind::Object;
        if (build_) {
            const auto first = members_.begin() + static_cast<std::ptrdiff_t>(frames_.back().Start);
            value.Members.assign(std::make_move_iterator(first), std::make_move_iterator(members_.end()));
            members_.erase(first, members_.end());
        }
        // The frame must go before Finish runs, because Finish takes the top frame as the parent
        // of the value. Start has to be read before that.
        frames_.pop_back();
        Finish(std::move(value));
        return true;
    }
    bool on_array_begin(boost::system::error_code&) {
        SawToken = true;
        frames_.emplace_back().Start = elements_.size();
        return true;
    }
    bool on_array_end(std::size_t, boost::system::error_code&) {
        ExactJsonValue value;
        value.Kind = JsonKind::Array;
        if (build_) {
            // In [1,[2,3]] the stack holds 1, 2, 3 when the inner array ends, and its Start is 1.
            // It takes 2 and 3, leaving 1, and Finish then pushes the inner array on top.
            const auto first = elements_.begin() + static_cast<std::ptrdiff_t>(frames_.back().Start);
            value.Elements.assign(std::make_move_iterator(first), std::make_move_iterator(elements_.end()));
            elements_.erase(first, elements_.end());
        }
        frames_.pop_back();
        Finish(std::move(value));
        return true;
    }

    // A name can arrive in pieces, for example around an escape. They gather in text_ and on_key
    // adds the last one, so the checks there see the whole unescaped name.
    bool on_key_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
        text_.append(s.data(), s.size());
        return true;
    }
    bool on_key(boost::json::string_view s, std::size_t, boost::system::error_code& ec) {
        text_.append(s.data(), s.size());
        Frame& frame = frames_.back();
        // Checked before the comparison with earlier names, whose refusal quotes the name in its
        // message and path. The path here stops at the enclosing object, since the name cannot be
        // shown.
        if (!Lumapak::Core::Text::IsValidUtf8(text_)) {
            return Refuse(ec, std::string(kInvalidNameEscape), NextPath(), "The member name is not valid UTF-8.");
        }
        // The one place a repeated member name is refused.
        if (!(build_ ? AddBuiltName(frame, text_) : frame.AddName(text_))) {
            return Refuse(ec,
                          fmt::format("Duplicate JSON property name '{}' is not allowed; property names are compared "
                                      "using ordinal, case-sensitive equality.",
                                      text_),
                          NextPath(text_, true));
        }
        // The name moves to the frame and stays there until Finish hands it to the finished
        // member. A moved-from string has unspecified content, so text_ is cleared explicitly
        // before the member's value starts to fill it.
        frame.Name = std::move(text_);
        text_.clear();
        frame.ExpectName = false;
        return true;
    }

    bool on_string_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
        text_.append(s.data(), s.size());
        return true;
    }
    bool on_string(boost::json::string_view s, std::size_t, boost::system::error_code& ec) {
        SawToken = true;
        text_.append(s.data(), s.size());
        if (!Lumapak::Core::Text::IsValidUtf8(text_)) {
            // The empty message selects PolicyJsonStringError in Read, and the last argument
            // becomes the end of that error's text.
            return Refuse(ec, "", NextPath(), "a string is not valid UTF-8");
        }
        Scalar(JsonKind::String);
        return true;
    }

    bool on_number_part(boost::json::string_view s, boost::system::error_code&) {
        text_.append(s.data(), s.size());
        return true;
    }
    // The converted number is ignored in all three callbacks and its characters are kept, so 1.0
    // and 1.00 remain different texts and no digit is lost to rounding.
    bool on_int64(std::int64_t, boost::json::string_view s, boost::system::error_code&) { return Number(s); }
    bool on_uint64(std::uint64_t, boost::json::string_view s, boost::system::error_code&) { return Number(s); }
    bool on_double(double, boost::json::string_view s, boost::system::error_code&) { return Number(s); }
    bool on_bool(bool b, boost::system::error_code&) {
        SawToken = true;
        Scalar(b ? JsonKind::True : JsonKind::False);
        return true;
    }
    bool on_null(boost::system::error_code&) {
        SawToken = true;
        Scalar(JsonKind::Null);
        return true;
    }
    // Comments are refused by the parser's options and never reach here.
    bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return true; }
    bool on_comment(boost::json::string_view, boost::system::error_code&) { return true; }

private:
    // One open object or array. ExpectName, Name and the name collections matter for objects,
    // Index for arrays.
    struct Frame {
        bool IsObject = false;
        // True from the opening brace until on_key accepts a name, and again once that member's
        // value is finished.
        bool ExpectName = true;
        // Counts the finished elements, which makes it the index of the element being read.
        std::size_t Index = 0;
        std::string Name;
        // The names so far: a short list searched in order, a hash set once the object grows
        // (most objects have a handful of members, for which a set costs more than it saves).
        std::vector<std::string> Listed;
        // Being empty means the short list is still in use, so the first insertion switches the
        // object over for good.
        std::unordered_set<std::string> Hashed;
        // Where the container's children begin on the shared stack.
        std::size_t Start = 0;

        // False when the object has that name already.
        bool AddName(const std::string& name) {
            // Sixteen names fit the list. The 17th is first compared with all of them, then they
            // move to the set and it joins them there.
            constexpr std::size_t kListLimit = 16;
            if (Hashed.empty()) {
                for (const auto& listed : Listed) {
                    if (listed == name) {
                        return false;
                    }
                }
                if (Listed.size() < kListLimit) {
                    Listed.push_back(name);
                    return true;
                }
                Hashed.insert(std::make_move_iterator(Listed.begin()), std::make_move_iterator(Listed.end()));
                Listed.clear();
            }
            return Hashed.insert(name).second;
        }
    };

    // Frame::AddName for an object being built: its members so far hold the names, so a short
    // object needs no copies of them.
    bool AddBuiltName(Frame& frame, const std::string& name) {
        constexpr std::size_t kListLimit = 16;
        // Nested objects have already taken their members off the shared stack when a name of this
        // object arrives, so the range from Start to the end holds this object's finished members
        // and nothing else.
        const auto first = members_.begin() + static_cast<std::ptrdiff_t>(frame.Start);
        if (frame.Hashed.empty()) {
            for (auto member = first; member != members_.end(); ++member) {
                if (member->Name == name) {
                    return false;
                }
            }
            // With up to 15 finished members nothing is recorded here, because the name reaches
            // members_ through Finish before the object's next name is checked. At 16 the names
            // are copied, not moved, since the members still need them.
            if (static_cast<std::size_t>(members_.end() - first) < kListLimit) {
                return true;
            }
            for (auto member = first; member != members_.end(); ++member) {
                frame.Hashed.insert(member->Name);
            }
        }
        return frame.Hashed.insert(name).second;
    }

    bool Refuse(boost::system::error_code& ec, std::string message, std::string path,
                std::optional<std::string> cause = std::nullopt) {
        Failure = Refusal{std::move(message), std::move(path), std::move(cause)};
        // Boost.JSON expects an error code whenever a callback returns false. Which code is used
        // does not matter, as Read looks at Failure first.
        ec = boost::json::error::syntax;
        return false;
    }

    bool Number(boost::json::string_view s) {
        SawToken = true;
        text_.append(s.data(), s.size());
        Scalar(JsonKind::Number);
        return true;
    }

    // Ends a string, number, literal or null. The buffer is emptied in both modes, so the next
    // token starts clean; when scanning, the text is simply dropped.
    void Scalar(JsonKind kind) {
        ExactJsonValue value;
        value.Kind = kind;
        if (build_) {
            value.Text = std::move(text_);
        }
        text_.clear();
        Finish(std::move(value));
    }

    // Places a completed value in its parent and moves the parent on to its next name or index.
    // Scanning needs this too, although it stores no child, because paths and the expected-name
    // state depend on it. Without an open container the value is the root.
    void Finish(ExactJsonValue value) {
        if (frames_.empty()) {
            Root = std::move(value);
            return;
        }
        Frame& parent = frames_.back();
        if (parent.IsObject) {
            if (build_) {
                members_.push_back(ExactJsonMember{std::move(parent.Name), std::move(value)});
            }
            parent.Name.clear();
            parent.ExpectName = true;
        } else {
            if (build_) {
                elements_.push_back(std::move(value));
            }
            ++parent.Index;
        }
    }

    bool build_;
    // The open containers, outermost first.
    std::vector<Frame> frames_;
    // Finished members of all open objects, grouped by the Start of each object's frame. This
    // stays empty when scanning, as does elements_.
    std::vector<ExactJsonMember> members_;
    std::vector<ExactJsonValue> elements_;
    // One buffer for names, strings and numbers alike, so it must be empty whenever a new token
    // begins.
    std::string text_;
};

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether the parser stopped on an escape that leaves a lone surrogate: its own codes for a lone low
// surrogate and a bad second half, or a plain syntax error right after a high surrogate's escape
// that no second backslash-u escape follows, which is how Boost.JSON reports that case.
bool IsLoneSurrogate(const boost::system::error_code& ec, std::string_view text, std::size_t at) {
    if (ec == boost::json::error::illegal_leading_surrogate || ec == boost::json::error::illegal_trailing_surrogate ||
        ec == boost::json::error::expected_utf16_escape) {
        return true;
    }
    // The position is checked as well, because substr throws when its start lies beyond the end of
    // the text.
    if (ec != boost::json::error::syntax || at > text.size()) {
        return false;
    }
    std::string_view before = text.substr(0, at);
    // A high surrogate may be followed by some other escape, such as a line break's. The parser
    // can then have stopped behind that escape's backslash, which is dropped so that the six
    // characters before it can be examined.
    if (!before.empty() && before.back() == '\\') {
        before.remove_suffix(1);
    }
    if (before.size() < 6) {
        return false;
    }
    // A backslash, the letter u and four hex digits. High surrogates run from D800 to DBFF, so the
    // first digit must be D and the second 8, 9, A or B: D83D passes, DC00 does not.
    const std::string_view escape = before.substr(before.size() - 6);
    if (escape[0] != '\\' || escape[1] != 'u' || (escape[2] != 'd' && escape[2] != 'D') || !IsHex(escape[4]) ||
        !IsHex(escape[5])) {
        return false;
    }
    const char third = escape[3];
    if (!(third == '8' || third == '9' || third == 'a' || third == 'b' || third == 'A' || third == 'B')) {
        return false;
    }
    // The backslash must start an escape, not end an escaped backslash.
    std::size_t backslashes = 0;
    for (std::size_t i = before.size() - 6; i > 0 && before[i - 1] == '\\'; --i) {
        ++backslashes;
    }
    // An even count means the escape's backslash stands for itself. With one backslash before it
    // the two form an escaped backslash, and the u and digits after them are ordinary text.
    return backslashes % 2 == 0;
}

bool IsJsonWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// std::throw_with_nested attaches the exception being handled at that moment, so the cause is
// thrown and caught first. Callers can still catch the result as PolicyJsonError and unwrap the
// cause from it.
[[noreturn]] void ThrowWithCause(const std::string& message, const std::string& path, const std::string& cause) {
    try {
        throw PolicyJsonError(cause);
    } catch (...) {
        std::throw_with_nested(PolicyJsonError(message, path));
    }
}

// Order matters below: the handler's refusal is looked at before the parser's code, because a
// refusal sets both and the code alone would lose the message and path.
ExactJsonValue Read(std::string_view text, const ExactJsonReadOptions& options, bool build) {
    if (options.MaxDepth < 0) {
        throw Lumapak::Core::ArgumentError("value: the maximum depth must not be negative.");
    }
    const int maxDepth = options.MaxDepth == 0 ? kDefaultMaxDepth : options.MaxDepth;
    boost::json::parse_options parseOptions;
    parseOptions.max_depth = static_cast<std::size_t>(maxDepth);
    parseOptions.allow_comments = false;
    parseOptions.allow_trailing_commas = false;
    // UTF-8 is checked per name and string, so that a member name gets its own refusal.
    parseOptions.allow_invalid_utf8 = true;
    boost::json::basic_parser<ExactHandler> parser(parseOptions, build);
    boost::system::error_code ec;
    // Passing false says that no more input follows, so a cut-off value is reported as incomplete.
    // The parser stops after the first value, and `used` is where it stopped, on success or on
    // error.
    const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    ExactHandler& handler = parser.handler();
    if (handler.Failure) {
        const auto& failure = *handler.Failure;
        if (failure.Message.empty()) {
            // Only a string value that is not UTF-8 is refused without words of its own.
            throw PolicyJsonStringError(
                fmt::format("The JSON text is not valid at byte {}: {}.", used, failure.Cause.value_or("")),
                failure.Path);
        }
        if (failure.Cause) {
            ThrowWithCause(failure.Message, failure.Path, *failure.Cause);
        }
        throw PolicyJsonError(failure.Message, failure.Path);
    }
    if (ec) {
        if (ec == boost::json::error::incomplete) {
            if (!handler.SawToken) {
                throw PolicyJsonError("The JSON input is empty.");
            }
            throw PolicyJsonError("The JSON input ended before the current value was complete.", handler.NextPath());
        }
        if (ec == boost::json::error::too_deep) {
            const std::string path = handler.NextPath();
            throw PolicyJsonError(fmt::format("The JSON value at {} nests deeper than {} levels.", path, maxDepth),
                                  path);
        }
        const std::string reason = fmt::format("The JSON text is not valid at byte {}: {}.", used, ec.message());
        if (IsLoneSurrogate(ec, text, used)) {
            // The frame still expects a name until on_key accepts one, so this tells an escape
            // inside a member name from one inside a string value. The name gets the same message
            // as a name that is not UTF-8, with the parser's reason as its cause.
            if (handler.ExpectingName()) {
                ThrowWithCause(std::string(kInvalidNameEscape), handler.NextPath(), reason);
            }
            throw PolicyJsonStringError(reason, handler.NextPath());
        }
        throw PolicyJsonError(reason, handler.NextPath());
    }
    // Scanning skips this check and leaves trailing text alone. When building, white space may
    // follow the value, and the message gives the first other byte: 2 for the text "1 x".
    if (build) {
        for (std::size_t i = used; i < text.size(); ++i) {
            if (!IsJsonWhiteSpace(text[i])) {
                throw PolicyJsonError(fmt::format("The JSON text is not valid at byte {}: text follows the value.", i));
            }
        }
    }
    // The handler belongs to the parser and is held by reference here, so without the move the
    // whole tree would be copied.
    return std::move(handler.Root);
}

// Appends `value`, whose own line is indented by `level` steps of two spaces. Containers put the
// line break before each child and before the closing bracket, so nothing follows the last
// character. The function calls itself once per nesting level.
void Write(std::string& out, const ExactJsonValue& value, JsonLayout layout, int level) {
    const auto newLine = [&](int depth) {
        out += "\r\n";
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
    };
    switch (value.Kind) {
    case JsonKind::Null: out += "null"; return;
    case JsonKind::False: out += "false"; return;
    case JsonKind::True: out += "true"; return;
    // Written exactly as held, without a check, which gives back the spelling that was read.
    case JsonKind::Number: out += value.Text; return;
    case JsonKind::String: Lumapak::Core::Json::JsonWriter::AppendString(out, value.Text); return;
    case JsonKind::Array:
        out += '[';
        for (std::size_t i = 0; i < value.Elements.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            if (layout == JsonLayout::Indented) {
                newLine(level + 1);
            }
            Write(out, value.Elements[i], layout, level + 1);
        }
        // An empty array has no line break inside and stays [] in both layouts; objects below
        // behave alike.
        if (layout == JsonLayout::Indented && !value.Elements.empty()) {
            newLine(level);
        }
        out += ']';
        return;
    case JsonKind::Object:
        out += '{';
        for (std::size_t i = 0; i < value.Members.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            if (layout == JsonLayout::Indented) {
                newLine(level + 1);
            }
            Lumapak::Core::Json::JsonWriter::AppendString(out, value.Members[i].Name);
            out += layout == JsonLayout::Indented ? ": " : ":";
            Write(out, value.Members[i].Value, layout, level + 1);
        }
        if (layout == JsonLayout::Indented && !value.Members.empty()) {
            newLine(level);
        }
        out += '}';
        return;
    }
}

} // namespace

ExactJsonValue ExactJsonValue::Null() { return ExactJsonValue(); }

ExactJsonValue ExactJsonValue::Boolean(bool value) {
    ExactJsonValue result;
    result.Kind = value ? JsonKind::True : JsonKind::False;
    return result;
}

ExactJsonValue ExactJsonValue::String(std::string text) {
    ExactJsonValue result;
    result.Kind = JsonKind::String;
    result.Text = std::move(text);
    return result;
}

// The text must already be a valid JSON number, as it is neither parsed here nor escaped when
// written.
ExactJsonValue ExactJsonValue::Number(std::string text) {
    ExactJsonValue result;
    result.Kind = JsonKind::Number;
    result.Text = std::move(text);
    return result;
}

ExactJsonValue ExactJsonValue::Array(std::vector<ExactJsonValue> elements) {
    ExactJsonValue result;
    result.Kind = JsonKind::Array;
    result.Elements = std::move(elements);
    return result;
}

// Members keep the given order, which is also the order of writing. Names are not compared here;
// that check belongs to reading.
ExactJsonValue ExactJsonValue::Object(std::vector<ExactJsonMember> members) {
    ExactJsonValue result;
    result.Kind = JsonKind::Object;
    result.Members = std::move(members);
    return result;
}

// Searches in order and returns the first match. The pointer refers into this value and lasts no
// longer than its Members stay unchanged. A missing member gives nullptr, while a member holding
// JSON null gives a pointer to that null value.
const ExactJsonValue* ExactJsonValue::Find(std::string_view name) const noexcept {
    for (const auto& member : Members) {
        if (member.Name == name) {
            return &member.Value;
        }
    }
    return nullptr;
}

// Compares form, not meaning: the numbers 1.0 and 1.00 differ, and so do two objects with the same
// members in a different order.
bool operator==(const ExactJsonValue& a, const ExactJsonValue& b) {
    return a.Kind == b.Kind && a.Text == b.Text && a.Elements == b.Elements && a.Members == b.Members;
}

ExactJsonValue ParseExactJson(std::string_view text, const ExactJsonReadOptions& options) {
    return Read(text, options, true);
}

// Runs the checks of parsing up to the end of the first value and discards the result; a refusal
// shows as an exception.
void ScanExactJson(std::string_view text, const ExactJsonReadOptions& options) { Read(text, options, false); }

std::string WriteExactJson(const ExactJsonValue& value, JsonLayout layout) {
    std::string out;
    Write(out, value, layout, 0);
    return out;
}

} // namespace Vestrel::Ilvane::Policy::Model

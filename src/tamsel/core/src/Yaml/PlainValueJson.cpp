// JSON text into a plain-value tree through Boost.JSON's event parser, which hands over each
// number's token text, so a number too long for a double keeps every digit.

#include "Vestrel/Tamsel/Core/PlainValue.h"

#include "Lumapak/Core/Errors.h"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <vector>

namespace Vestrel::Tamsel::Core {

namespace {

using boost::json::error_code;
using boost::json::string_view;

// Builds one PlainValue from JSON text. FromJson hands the whole text to Boost.JSON's
// basic_parser, which calls this handler as it reads: an opening bracket or brace pushes a frame,
// and a finished value goes through Add into the innermost frame or, with none open, becomes the
// root. Strings and numbers can arrive in pieces, which gather in text_ and number_ until their
// token ends. The root is taken out after a repeated key, a parse error and trailing text have
// been ruled out.
class TreeBuilder {
public:
    // basic_parser requires these limits of its handler; the largest size_t value means that sizes
    // are in effect not limited here.
    constexpr static std::size_t max_object_size = std::size_t(-1);
    constexpr static std::size_t max_array_size = std::size_t(-1);
    constexpr static std::size_t max_key_size = std::size_t(-1);
    constexpr static std::size_t max_string_size = std::size_t(-1);

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }
    bool on_array_begin(error_code&) {
        frames_.push_back(Frame{false, {}, {}, {}});
        return true;
    }
    // The sequence is moved out while its frame is still on the stack; Close then pops that frame.
    bool on_array_end(std::size_t, error_code& ec) { return Close(PlainValue(std::move(frames_.back().Sequence)), ec); }
    bool on_object_begin(error_code&) {
        frames_.push_back(Frame{true, {}, {}, {}});
        return true;
    }
    bool on_object_end(std::size_t, error_code& ec) { return Close(PlainValue(std::move(frames_.back().Mapping)), ec); }
    bool on_string_part(string_view s, std::size_t, error_code&) {
        text_.append(s.data(), s.size());
        return true;
    }
    bool on_string(string_view s, std::size_t, error_code& ec) {
        text_.append(s.data(), s.size());
        std::string value = std::move(text_);
        // A moved-from string has unspecified content, so it is cleared before the next token
        // appends to it.
        text_.clear();
        return Add(PlainValue(std::move(value)), ec);
    }
    bool on_key_part(string_view s, std::size_t, error_code&) {
        text_.append(s.data(), s.size());
        return true;
    }
    bool on_key(string_view s, std::size_t, error_code& ec) {
        text_.append(s.data(), s.size());
        auto& frame = frames_.back();
        // Keys are compared exactly, against the members already completed. In {"a":1,"a":2} the
        // second key is refused before its value is read. The scan is linear, so the cost of an
        // object grows with the square of its member count.
        const bool taken = std::any_of(frame.Mapping.begin(), frame.Mapping.end(),
                                       [&](const PlainEntry& entry) { return entry.Key == text_; });
        if (taken) {
            // The flag tells this case apart from a real syntax error, as both leave the same code
            // in ec.
            duplicateKey_ = true;
            ec = boost::json::error::syntax;
            return false;
        }
        frame.PendingKey = std::move(text_);
        text_.clear();
        return true;
    }
    bool on_number_part(string_view s, error_code&) {
        number_.append(s.data(), s.size());
        return true;
    }
    // The converted number is ignored in favour of its text, so 1.10 keeps its final zero.
    bool on_int64(std::int64_t, string_view s, error_code& ec) { return Number(s, ec); }
    bool on_uint64(std::uint64_t, string_view s, error_code& ec) { return Number(s, ec); }
    bool on_double(double, string_view s, error_code& ec) { return Number(s, ec); }
    bool on_bool(bool b, error_code& ec) { return Add(PlainValue(b), ec); }
    bool on_null(error_code& ec) { return Add(PlainValue(), ec); }
    bool on_comment_part(string_view, error_code&) { return true; }
    bool on_comment(string_view, error_code&) { return true; }

    PlainValue TakeRoot() { return std::move(root_); }
    bool DuplicateKey() const { return duplicateKey_; }

private:
    // IsObject decides whether Mapping or Sequence is filled. PendingKey holds a member's key
    // until its value is complete, which for a nested container is when that container closes.
    struct Frame {
        bool IsObject;
        PlainMapping Mapping;
        PlainSequence Sequence;
        std::string PendingKey;
    };

    bool Number(string_view last, error_code& ec) {
        number_.append(last.data(), last.size());
        JsonNumberToken token{std::move(number_)};
        number_.clear();
        return Add(PlainValue(std::move(token)), ec);
    }

    bool Close(PlainValue value, error_code& ec) {
        // The pop must come before Add; otherwise the finished container would be added to its own
        // frame instead of its parent's.
        frames_.pop_back();
        return Add(std::move(value), ec);
    }

    bool Add(PlainValue value, error_code&) {
        if (frames_.empty()) {
            root_ = std::move(value);
        } else if (auto& frame = frames_.back(); frame.IsObject) {
            frame.Mapping.push_back(PlainEntry{std::move(frame.PendingKey), std::move(value)});
            frame.PendingKey.clear();
        } else {
            frame.Sequence.push_back(std::move(value));
        }
        return true;
    }

    std::vector<Frame> frames_;
    std::string text_;
    std::string number_;
    PlainValue root_;
    bool duplicateKey_ = false;
};

} // namespace

PlainValue PlainValue::FromJson(std::string_view jsonText) {
    boost::json::parse_options options;
    // Containers nested deeper than this make the parser stop with an error, which is thrown below
    // as text that is not JSON.
    options.max_depth = 64;
    boost::json::basic_parser<TreeBuilder> parser(options);
    error_code ec;
    // The false says that no more input will follow, so a text cut short, such as [1, is an error
    // and not a pause.
    const std::size_t used = parser.write_some(false, jsonText.data(), jsonText.size(), ec);
    if (parser.handler().DuplicateKey()) {
        throw Lumapak::Core::InvalidDataError("The JSON text names a member of one object twice.");
    }
    if (ec) {
        throw Lumapak::Core::InvalidDataError("The text is not JSON: " + ec.message());
    }
    // The parser stops after the first value; anything but white space after it is a second one.
    const std::string_view rest = jsonText.substr(used);
    if (rest.find_first_not_of(" \t\r\n") != std::string_view::npos) {
        throw Lumapak::Core::InvalidDataError("The text is not JSON: more follows the value.");
    }
    return parser.handler().TakeRoot();
}

} // namespace Vestrel::Tamsel::Core

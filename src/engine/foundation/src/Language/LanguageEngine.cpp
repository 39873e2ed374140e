/*
 * Picks a language, loads its bundled message table and translates keys through it, falling back
 * step by step when a setting, file or message pattern is bad. A requested code passes through
 * GetLocaleCandidates and ResolveLocale to one code, whose file a streaming parser reads into a
 * table by way of the handler class. Translate looks a key up and, when given arguments, passes
 * the text on to the message formatter. LoadLanguage, which the constructor calls, sets the table,
 * the locale and the formatter; formatterLock_ guards the formatter.
 */
#include "Lumapak/Core/Language/LanguageEngine.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Json/JsonWriter.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/Environment.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <algorithm>

namespace Lumapak::Core::Language {

using Data::BundledAssets;
using Logging::Logger;
using SettingsEngine::Settings;

namespace {

// Requested code -> code used; compared ignoring case.
std::optional<std::string> Alias(std::string_view code) {
    static constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
        {"es_MX", "es-MX"},
        {"tg", "tl"},
        {"ua", "uk"},
    };
    // "UA" gives "uk". Callers add the result after the form they asked about, so a direct match
    // in the reference still wins over the alias.
    for (const auto& [from, to] : kAliases) {
        if (Text::EqualsIgnoreCase(code, from)) {
            return std::string(to);
        }
    }
    return std::nullopt;
}

// Reads a language file the way a token reader does: one object whose members are message keys;
// each value's text is kept (a string as its text, null as "", anything else as its JSON text).
class LanguageFileHandler {
public:
    // The parser requires these four limits of its handler; the largest size_t means that the
    // handler sets no bound of its own.
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

    explicit LanguageFileHandler(std::string path) : path_(std::move(path)) {}

    TranslationTable Table;
    // Holds each repeated key once, however often it recurs, for a single warning after the parse.
    std::vector<std::string> OverwrittenKeys;
    // Set when the handler itself stopped the parse.
    std::string Failure;
    // The one sign of success: the outermost object was read to its closing brace.
    bool Finished = false;
    // True from a top-level key until its value is stored, which lets a file cut off in between be
    // reported by key.
    bool AwaitingValue = false;
    std::string PendingKey;

    bool on_document_begin(boost::system::error_code&) { return true; }
    bool on_document_end(boost::system::error_code&) { return true; }

    // The outermost object is the table itself and writes no text; only objects inside it are
    // rebuilt as JSON text.
    bool on_object_begin(boost::system::error_code& ec) {
        if (depth_ == 0) {
            depth_ = 1;
            return true;
        }
        return BeginContainer('{', ec);
    }
    bool on_object_end(std::size_t, boost::system::error_code& ec) {
        if (depth_ == 1) {
            // The object is closed: what follows it is not read.
            Finished = true;
            // Setting an error is how a handler halts the parser, so a good file ends with an
            // error code too. Callers must look at Finished and not at the code.
            ec = boost::json::error::extra_data;
            return false;
        }
        return EndContainer('}');
    }
    bool on_array_begin(boost::system::error_code& ec) { return BeginContainer('[', ec); }
    bool on_array_end(std::size_t, boost::system::error_code&) { return EndContainer(']'); }

    // The parser may deliver a long key in pieces: the parts come here and the last one goes to
    // on_key, so both append to the same buffer. Strings and numbers work the same way.
    bool on_key_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
        keyBuffer_.append(s.data(), s.size());
        return true;
    }
    bool on_key(boost::json::string_view s, std::size_t, boost::system::error_code&) {
        keyBuffer_.append(s.data(), s.size());
        if (depth_ == 1) {
            PendingKey = std::move(keyBuffer_);
            AwaitingValue = true;
        } else {
            // Inside a nested container the key belongs to the rebuilt text. Separate() writes the
            // comma before the key, and afterKey_ then keeps the value from getting one too.
            Separate();
            Json::JsonWriter::AppendString(nested_, keyBuffer_);
            nested_ += ':';
            afterKey_ = true;
        }
        // Needed even after the move above, since a moved-from string has no guaranteed content.
        keyBuffer_.clear();
        return true;
    }
    bool on_string_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
        stringBuffer_.append(s.data(), s.size());
        return true;
    }
    bool on_string(boost::json::string_view s, std::size_t, boost::system::error_code& ec) {
        stringBuffer_.append(s.data(), s.size());
        std::string text = std::move(stringBuffer_);
        stringBuffer_.clear();
        if (depth_ == 1) {
            return Store(std::move(text));
        }
        if (depth_ == 0) {
            return NotAnObject(ec);
        }
        Separate();
        Json::JsonWriter::AppendString(nested_, text);
        return true;
    }
    bool on_number_part(boost::json::string_view s, boost::system::error_code&) {
        numberBuffer_.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t, boost::json::string_view s, boost::system::error_code& ec) { return Number(s, ec); }
    bool on_uint64(std::uint64_t, boost::json::string_view s, boost::system::error_code& ec) { return Number(s, ec); }
    bool on_double(double, boost::json::string_view s, boost::system::error_code& ec) { return Number(s, ec); }
    bool on_bool(bool b, boost::system::error_code& ec) {
        return Scalar(b ? "true" : "false", b ? "true" : "false", ec);
    }
    // At the top level null becomes an empty text, which Translate treats like a missing entry; in
    // nested text it stays "null".
    bool on_null(boost::system::error_code& ec) { return Scalar("", "null", ec); }
    bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return true; }
    bool on_comment(boost::json::string_view, boost::system::error_code&) { return true; }

private:
    // Recording Failure as well as the code lets ParseLanguageEntries report this cause and not a
    // general syntax error.
    bool NotAnObject(boost::system::error_code& ec) {
        Failure = "Language file " + path_ + " does not contain a JSON object";
        ec = boost::json::error::syntax;
        return false;
    }
    bool Store(std::string text) {
        // The last value for a key wins. PendingKey is copied and not moved, because it is still
        // needed to record a repeat.
        auto [it, added] = Table.insert_or_assign(PendingKey, std::move(text));
        if (!added && std::find(OverwrittenKeys.begin(), OverwrittenKeys.end(), PendingKey) == OverwrittenKeys.end()) {
            OverwrittenKeys.push_back(PendingKey);
        }
        AwaitingValue = false;
        return true;
    }
    // Takes two spellings because a top-level value is stored as plain text, while a nested one is
    // added to JSON text.
    bool Scalar(std::string_view atTopLevel, std::string_view json, boost::system::error_code& ec) {
        if (depth_ == 0) {
            return NotAnObject(ec);
        }
        if (depth_ == 1) {
            return Store(std::string(atTopLevel));
        }
        Separate();
        nested_ += json;
        return true;
    }
    bool Number(boost::json::string_view last, boost::system::error_code& ec) {
        // Uses the digits as written in the file and ignores the converted number, so 1.50 stays
        // "1.50".
        numberBuffer_.append(last.data(), last.size());
        std::string raw = std::move(numberBuffer_);
        numberBuffer_.clear();
        return Scalar(raw, raw, ec);
    }
    // Nested objects and arrays are kept as their compact JSON text.
    bool BeginContainer(char open, boost::system::error_code& ec) {
        if (depth_ == 0) {
            return NotAnObject(ec);
        }
        // Depth 1 means that a new top-level value begins, so the text left from an earlier one is
        // cleared. Deeper containers are elements or member values and may need a comma first.
        if (depth_ > 1) {
            Separate();
        } else {
            nested_.clear();
        }
        nested_ += open;
        // One flag for each open nested container, so its size is depth_ minus 1; EndContainer
        // undoes both steps together.
        firstInContainer_.push_back(true);
        ++depth_;
        return true;
    }
    bool EndContainer(char close) {
        nested_ += close;
        firstInContainer_.pop_back();
        --depth_;
        // Back at depth 1 the whole top-level value is complete, and its text is stored under
        // PendingKey.
        if (depth_ == 1) {
            return Store(std::move(nested_));
        }
        return true;
    }
    // Call before each nested key or value. For [1,{"b":2}] the 1 only clears the array's first
    // flag, the object gets a comma and a flag of its own, "b" clears that flag, and 2 gets no
    // comma because afterKey_ is set.
    void Separate() {
        if (afterKey_) {
            afterKey_ = false;
            return;
        }
        if (!firstInContainer_.empty()) {
            if (!firstInContainer_.back()) {
                nested_ += ',';
            }
            firstInContainer_.back() = false;
        }
    }

    std::string path_;
    int depth_ = 0;
    std::string keyBuffer_;
    std::string stringBuffer_;
    std::string numberBuffer_;
    std::string nested_;
    std::vector<bool> firstInContainer_;
    bool afterKey_ = false;
};

} // namespace

// --- LanguageData ------------------------------------------------------------------------------------

const std::map<std::string, std::string>& LanguageData::LanguageReference() {
    // Loaded on the first call and kept until the process ends; the language guarantees that only
    // one thread runs the initialization. An empty map after a failed load is kept as well.
    static const std::map<std::string, std::string> reference = LoadLanguageReference();
    return reference;
}

std::map<std::string, std::string> LanguageData::LoadLanguageReference() {
    std::map<std::string, std::string> reference;
    try {
        const std::string text = BundledAssets::ReadAllText("Data/LanguagesReference.json");
        const boost::json::value root = boost::json::parse(boost::json::string_view(text.data(), text.size()));
        if (!root.is_object()) {
            return reference;
        }
        for (const auto& member : root.get_object()) {
            const std::string code(member.key());
            const auto& value = member.value();
            if (value.is_null()) {
                reference[code] = "NoNameLang_" + code;
            } else if (value.is_string()) {
                reference[code] = std::string(value.get_string());
            } else {
                reference[code] = Json::JsonWriter::WriteCompact(value);
            }
        }
    } catch (const std::exception& error) {
        Logger::Error("Could not load LanguagesReference.json from disk");
        Logger::Error(error);
        // Drops entries read before the failure, so the result is either complete or empty. With
        // an empty map, ResolveLocale answers "en" for any code.
        reference.clear();
    }
    return reference;
}

// --- LanguageEngine ----------------------------------------------------------------------------------

LanguageEngine::LanguageEngine(std::string_view forcedCode) {
    // An unreadable setting must not leave the process without translations: every text goes
    // through here.
    std::string requested;
    try {
        requested = Settings::GetValue(Settings::K::PreferredLanguage);
    } catch (const std::exception& error) {
        Logger::Error("Could not read the setting PreferredLanguage, using the user interface culture");
        Logger::Error(error);
    }
    // An empty text also covers the case where reading the setting failed. A culture such as
    // "pt-BR" becomes "pt_BR", and a blank one becomes "en".
    if (requested.empty() || requested == "default") {
        const std::string culture = Text::ReplaceAll(Platform::UiCultureName(), "-", "_");
        requested = Text::Trim(culture).empty() ? std::string("en") : culture;
    }
    // A forced code overrides both the setting and the system culture.
    if (!forcedCode.empty()) {
        requested = std::string(forcedCode);
    }
    LoadLanguage(requested);
}

// The new table and formatter are built in local variables and put in place only once both exist.
// The catch branch loads "en" outside any try block, so an exception from there reaches the
// caller. A missing or broken file does not lead there: LoadLanguageFile logs it and returns an
// empty table, and Translate then shows the keys themselves.
void LanguageEngine::LoadLanguage(std::string_view code) {
    const std::string requested(Text::Trim(code));
    try {
        locale_ = "en";
        locale_ = ResolveLocale(requested);
        TranslationTable table = LoadLanguageFile(locale_);
        auto formatter = CreateFormatter(locale_);
        table_ = std::move(table);
        // Formatter() reads and fills formatter_ under this lock, so the swap must hold it as
        // well.
        std::lock_guard guard(formatterLock_);
        formatter_ = std::move(formatter);
    } catch (const std::exception& error) {
        Logger::Error("Could not load language file \"" + requested + "\"");
        Logger::Error(error);
        locale_ = "en";
        table_ = LoadLanguageFile("en");
        auto formatter = CreateFormatter("en");
        std::lock_guard guard(formatterLock_);
        formatter_ = std::move(formatter);
        return;
    }
    Logger::Info("Loaded language locale: " + locale_);
}

// Lists the codes to try, best match first; ResolveLocale takes the first one it knows, so the
// order decides. "es-mx" gives "es-mx", "es_mx", the alias "es-MX" and finally "es". Blank input
// gives an empty list.
std::vector<std::string> LanguageEngine::GetLocaleCandidates(std::string_view code) {
    std::vector<std::string> candidates;
    auto add = [&](std::string_view candidate) {
        const auto trimmed = Text::Trim(candidate);
        if (trimmed.empty()) {
            return;
        }
        // Only exact repeats are dropped: codes match the reference case-sensitively, so a
        // variant in other letters (the alias "es-MX" after a requested "es-mx") must stay.
        if (std::find(candidates.begin(), candidates.end(), trimmed) != candidates.end()) {
            return;
        }
        candidates.emplace_back(trimmed);
    };
    const std::string s(Text::Trim(code));
    const std::string u = Text::ReplaceAll(s, "-", "_");
    const std::string h = Text::ReplaceAll(s, "_", "-");
    add(s);
    add(u);
    add(h);
    if (auto alias = Alias(s)) {
        add(*alias);
    }
    // Aliases are spelled with an underscore, so "es-MX" finds its entry only in this form.
    if (auto alias = Alias(u)) {
        add(*alias);
    }
    std::vector<std::string> pieces;
    for (auto& piece : Text::Split(u, '_')) {
        if (!piece.empty()) {
            pieces.push_back(std::move(piece));
        }
    }
    // Happens for blank input or input made up of separators alone, where there is no language
    // part to add.
    if (pieces.empty()) {
        return candidates;
    }
    // The bare language comes last, as a fallback for an unknown region: "ua_UA" ends with "ua"
    // and its alias "uk".
    add(pieces.front());
    if (auto alias = Alias(pieces.front())) {
        add(*alias);
    }
    return candidates;
}

std::string LanguageEngine::ResolveLocale(std::string_view code) {
    const auto& reference = LanguageData::LanguageReference();
    for (const auto& candidate : GetLocaleCandidates(code)) {
        if (reference.contains(candidate)) {
            return candidate;
        }
    }
    // Returned without a look at the reference, so it holds even when that failed to load.
    return "en";
}

// Turns every std::exception into an empty table. The inner try logs a failure to read or parse
// the file as a warning, while trouble with finding it is logged as an error by the outer one.
TranslationTable LanguageEngine::LoadLanguageFile(std::string_view code) {
    try {
        const std::string asset = "Languages/lang_" + std::string(code) + ".json";
        const std::string path = Platform::PathToUtf8(BundledAssets::DiskPath(asset));
        if (!BundledAssets::Exists(asset)) {
            Logger::Error("Tried to access a non-existing bundled language file! file=" + path);
            return {};
        }
        try {
            return ParseLanguageEntries(BundledAssets::ReadAllText(asset), path);
        } catch (const std::exception& error) {
            Logger::Warn("Something went wrong when parsing language file " + path);
            Logger::Warn(error);
            return {};
        }
    } catch (const std::exception& error) {
        Logger::Error("LoadLanguageFile Failed for LangKey=" + std::string(code));
        Logger::Error(error);
        return {};
    }
}

// Throws InvalidDataError unless the text holds an object that is read to its closing brace; text
// after that brace is not looked at. Repeated keys lead only to a warning.
TranslationTable LanguageEngine::ParseLanguageEntries(std::string_view text, std::string_view path) {
    // The text is read as UTF-8; undecodable bytes count as U+FFFD, as when it was decoded.
    std::string input(Text::StripBom(text));
    if (!Text::IsValidUtf8(input)) {
        input = Text::FromCodePoints(Text::ToCodePoints(input));
    }
    boost::json::parse_options options;
    options.allow_comments = true;
    options.allow_trailing_commas = true;
    options.max_depth = 64;
    // The arguments after the options go to the handler's constructor, which uses the path in its
    // messages.
    boost::json::basic_parser<LanguageFileHandler> parser(options, std::string(path));
    boost::system::error_code ec;
    // `false` says that no more input follows, so a file that stops too early yields an
    // `incomplete` error and does not leave the parser waiting.
    parser.write_some(false, input.data(), input.size(), ec);
    auto& handler = parser.handler();
    // The causes are tested from the most specific to the most general: the handler's own message,
    // blank text, a key without its value, then the parser's message.
    if (!handler.Finished) {
        if (!handler.Failure.empty()) {
            throw InvalidDataError(handler.Failure);
        }
        // Blank text triggers no value callback, so the handler could not record a failure itself.
        if (input.find_first_not_of(" \t\r\n") == std::string::npos) {
            throw InvalidDataError("Language file " + std::string(path) + " does not contain a JSON object");
        }
        // A file that ends after {"a": is reported as a missing value for key a.
        if (handler.AwaitingValue && ec == boost::json::error::incomplete) {
            throw InvalidDataError("Missing translation value for key " + handler.PendingKey);
        }
        throw InvalidDataError("Language file " + std::string(path) +
                               " is not valid JSON: " + (ec ? ec.message() : std::string("incomplete")));
    }
    if (!handler.OverwrittenKeys.empty()) {
        Logger::Warn("Language file " + std::string(path) + " contains duplicate keys. Keeping the last value for: " +
                     Text::Join(handler.OverwrittenKeys, ", "));
    }
    // The table lives in the handler owned by the local parser, so it is moved out here; a plain
    // return would copy it.
    return std::move(handler.Table);
}

std::shared_ptr<const MessageFormatter> LanguageEngine::CreateFormatter(std::string_view code) {
    std::string culture = Text::ReplaceAll(code, "_", "-");
    // Culture names use hyphens, hence "es_MX" is looked up as "es-MX". An empty name stands for
    // the invariant culture.
    if (!MessageFormatter::IsKnownCulture(culture)) {
        Logger::Warn("Culture \"" + culture +
                     "\" is not available, formatting translated strings with the invariant culture");
        culture.clear();
    }
    return std::make_shared<const MessageFormatter>(culture);
}

std::string LanguageEngine::Translate(std::string_view key) const {
    // This key has no entry of its own in the lookup: the note in brackets comes from the
    // translation of another key, with a fixed English text as the fallback.
    if (key == "Dornwell") {
        auto it = table_.find("formerly Dornwell");
        if (it != table_.end() && !it->second.empty()) {
            return "Lumapak (" + it->second + ")";
        }
        return "Lumapak (formerly Dornwell)";
    }
    // Returns before the replacement at the end, which would otherwise swap the very name that
    // this text is meant to mention.
    if (key == "Formerly known as Dornwell") {
        auto it = table_.find(std::string(key));
        return it != table_.end() && !it->second.empty() ? it->second : std::string(key);
    }
    if (key.empty()) {
        return "";
    }
    auto it = table_.find(std::string(key));
    // An empty translation counts as missing and the key is shown. The conditional yields a
    // temporary string, whose life the const reference extends to the end of the function.
    const std::string& text = it != table_.end() && !it->second.empty() ? it->second : std::string(key);
    return Text::ReplaceAll(text, "Dornwell", "Lumapak");
}

std::shared_ptr<const MessageFormatter> LanguageEngine::Formatter() const {
    // Creates the formatter if none is set yet. The caller gets shared ownership, so a formatter
    // in use stays alive when LoadLanguage replaces it.
    std::lock_guard guard(formatterLock_);
    if (!formatter_) {
        formatter_ = CreateFormatter(locale_.empty() ? std::string_view("en") : std::string_view(locale_));
    }
    return formatter_;
}

std::string LanguageEngine::Translate(std::string_view key, const MessageArguments& arguments) const {
    // The lookup and name replacement come first, so the arguments are filled in afterwards and
    // their text is not altered by the replacement.
    return FormatOrFallBack(key, Translate(key), arguments);
}

std::string LanguageEngine::FormatOrFallBack(std::string_view key, const std::string& translated,
                                             const MessageArguments& arguments) const {
    // Fetched once, so both attempts use the same formatter even if the language is reloaded
    // meanwhile. It stands outside the try blocks, so a failure to create it reaches the caller.
    const auto formatter = Formatter();
    try {
        // First choice: the translated pattern. A translation with broken syntax is logged and
        // costs only the translation, since the key is tried next with the same arguments.
        return formatter->FormatMessage(translated, arguments);
    } catch (const std::exception& error) {
        Logger::Warn("The translation of \"" + std::string(key) +
                     "\" could not be formatted; using the untranslated text");
        Logger::Warn(error);
    }
    // The key is English text in the same syntax; should it be malformed too, it is shown as is.
    const std::string untranslated = key.empty() ? std::string() : Text::ReplaceAll(key, "Dornwell", "Lumapak");
    try {
        return formatter->FormatMessage(untranslated, arguments);
    } catch (const std::exception& error) {
        Logger::Warn("The text \"" + std::string(key) + "\" could not be formatted; showing it unformatted");
        Logger::Warn(error);
        // Last resort: the placeholders stay visible in the text, but the caller still gets
        // something to show.
        return untranslated;
    }
}

} // namespace Lumapak::Core::Language

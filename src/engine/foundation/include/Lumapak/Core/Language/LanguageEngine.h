#pragma once
// Translates the engine's English message keys into the user's language, from the shipped files
// "Assets/Languages/lang_<code>.json", and formats them with named arguments. Untranslated keys
// come back as they are.

#include "Lumapak/Core/Language/MessageFormatter.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Lumapak::Core::Language {

// Message key -> translation, ordinal keys.
using TranslationTable = std::unordered_map<std::string, std::string>;

// The shipped languages ("Assets/Data/LanguagesReference.json"): code -> display name.
class LanguageData {
public:
    // Loaded at the first call and kept for the life of the process (empty when unreadable).
    static const std::map<std::string, std::string>& LanguageReference();
    // Reads the file again; never raises (a failure is logged and gives an empty table).
    static std::map<std::string, std::string> LoadLanguageReference();
};

class LanguageEngine {
public:
    // An empty `forcedCode` lets the setting PreferredLanguage decide (empty or "default": the
    // user interface culture, else "en"). Never raises.
    explicit LanguageEngine(std::string_view forcedCode = "");
    LanguageEngine(const LanguageEngine&) = delete;
    LanguageEngine& operator=(const LanguageEngine&) = delete;

    // Loads the language that `code` resolves to; any failure ends in "en". Never raises.
    void LoadLanguage(std::string_view code);

    std::string Translate(std::string_view key) const;
    // The translation formatted with the arguments. A translation the formatter rejects is
    // logged as a warning and the untranslated key is formatted instead; never raises.
    std::string Translate(std::string_view key, const MessageArguments& arguments) const;

    const std::string& Locale() const noexcept { return locale_; }
    void SetLocale(std::string locale) { locale_ = std::move(locale); }

    static std::string ResolveLocale(std::string_view code);
    static std::vector<std::string> GetLocaleCandidates(std::string_view code);
    // The shipped file's table, or an empty one (logged) when it is missing or unreadable.
    static TranslationTable LoadLanguageFile(std::string_view code);
    // Raises InvalidDataError when the text is not a JSON object of translations.
    static TranslationTable ParseLanguageEntries(std::string_view text, std::string_view path);
    static std::shared_ptr<const MessageFormatter> CreateFormatter(std::string_view code);

private:
    std::shared_ptr<const MessageFormatter> Formatter() const;
    std::string FormatOrFallBack(std::string_view key, const std::string& translated,
                                 const MessageArguments& arguments) const;

    TranslationTable table_;
    std::string locale_ = "en";
    mutable std::mutex formatterLock_;
    mutable std::shared_ptr<const MessageFormatter> formatter_;
};

} // namespace Lumapak::Core::Language

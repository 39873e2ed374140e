#include "Lumapak/Core/Tools/Translate.h"

#include <mutex>

namespace Lumapak::Core::CoreTools {

namespace {
std::mutex gEngineLock;
std::shared_ptr<const Language::LanguageEngine> gEngine;
} // namespace

std::shared_ptr<const Language::LanguageEngine> LanguageEngineInstance() {
    std::lock_guard guard(gEngineLock);
    if (!gEngine) {
        gEngine = std::make_shared<const Language::LanguageEngine>("");
    }
    return gEngine;
}

void ReloadLanguageEngineInstance(std::string_view forcedCode) {
    // Built outside the lock: loading logs and reads files, and translators keep using the old one.
    auto engine = std::make_shared<const Language::LanguageEngine>(forcedCode);
    std::lock_guard guard(gEngineLock);
    gEngine = std::move(engine);
}

std::string Translate(std::string_view text) { return LanguageEngineInstance()->Translate(text); }

namespace detail {
std::string TranslatePositional(std::string_view text, const Language::MessageArguments& arguments) {
    return LanguageEngineInstance()->Translate(text, arguments);
}
} // namespace detail

} // namespace Lumapak::Core::CoreTools

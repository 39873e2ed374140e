#pragma once
// The engine's one shared language engine and the shortcuts through which every part translates.

#include "Lumapak/Core/Language/LanguageEngine.h"

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace Lumapak::Core::CoreTools {

// The shared instance; the first is made (with no forced language) at the first use.
std::shared_ptr<const Language::LanguageEngine> LanguageEngineInstance();

// Makes a new language engine for the forced code ("": the preferred-language setting decides)
// and makes it the shared instance.
void ReloadLanguageEngineInstance(std::string_view forcedCode = "");

// The shared engine's translation of the text.
std::string Translate(std::string_view text);

namespace detail {
template <class T> Language::MessageArgument ToMessageArgument(T&& value) {
    using V = std::remove_cvref_t<T>;
    static_assert(!std::is_same_v<V, bool>, "pass a text for a yes/no argument");
    if constexpr (std::is_convertible_v<T, std::string_view>) {
        return std::string(std::string_view(value));
    } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
        return static_cast<std::int64_t>(value);
    } else if constexpr (std::is_integral_v<V>) {
        if (static_cast<std::uint64_t>(value) > static_cast<std::uint64_t>(INT64_MAX)) {
            return static_cast<double>(value);
        }
        return static_cast<std::int64_t>(value);
    } else {
        static_assert(std::is_floating_point_v<V>, "arguments are texts or numbers");
        return static_cast<double>(value);
    }
}

std::string TranslatePositional(std::string_view text, const Language::MessageArguments& arguments);
} // namespace detail

// The translation with positional arguments: they become the named values "0", "1", ... in their
// order, so "{0}" and "{1}" in the text are filled. Texts and numbers are accepted.
template <class... Args>
    requires(sizeof...(Args) > 0)
std::string Translate(std::string_view text, Args&&... args) {
    Language::MessageArguments arguments;
    int index = 0;
    ((arguments.emplace(std::to_string(index++), detail::ToMessageArgument(std::forward<Args>(args)))), ...);
    return detail::TranslatePositional(text, arguments);
}

} // namespace Lumapak::Core::CoreTools

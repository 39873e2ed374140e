#pragma once
// The building blocks every record of the built-in core is made of. A text may be absent
// (`Text` without a value), which is not the same as the empty text. A list is shared between
// copies of a record and compares by identity, so two records with equal-content lists of their
// own are not equal, while a copy equals its original.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Vestrel::Tamsel::Core {

using Text = std::optional<std::string>;

template <class T> using SharedList = std::shared_ptr<std::vector<T>>;

// A new list of its own holding `items` (an empty one when none are given).
template <class T> SharedList<T> MakeList(std::vector<T> items = {}) {
    return std::make_shared<std::vector<T>>(std::move(items));
}

// The list's items; an absent list has none.
template <class T> const std::vector<T>& ItemsOf(const SharedList<T>& list) {
    static const std::vector<T> none;
    return list ? *list : none;
}

// True when the text is absent, empty or only Unicode white space.
bool IsNullOrWhiteSpace(const Text& text);

} // namespace Vestrel::Tamsel::Core

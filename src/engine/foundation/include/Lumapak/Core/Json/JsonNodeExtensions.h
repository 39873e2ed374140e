#pragma once
// Lenient reading of hand-edited JSON option files: a single value where a list is expected, {}
// written for "nothing", and booleans written as strings.

#include <boost/json/fwd.hpp>

#include <string>

namespace Lumapak::Core::Json {

class JsonNodeExtensions {
public:
    // A string, number or boolean becomes an array holding a copy of it, {} an empty array, an
    // array a copy of itself. Anything else (null, an object with members) raises
    // InvalidOperationError.
    static boost::json::array AsArray2(const boost::json::value& node);

    // Defined for bool and std::string (below).
    template <class T> static T GetVal(const boost::json::value& node);
};

// A boolean, or a string reading "true" or "false" in any letter case, also with surrounding
// blanks. Another string raises InvalidDataError, another kind of value InvalidOperationError.
template <> bool JsonNodeExtensions::GetVal<bool>(const boost::json::value& node);

// A string's text; {} reads as the empty text. Another kind of value raises InvalidOperationError.
template <> std::string JsonNodeExtensions::GetVal<std::string>(const boost::json::value& node);

} // namespace Lumapak::Core::Json

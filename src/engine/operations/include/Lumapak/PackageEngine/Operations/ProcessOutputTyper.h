#pragma once
// Turns a program's standard output, fed one character at a time, into typed log lines: a line
// ended by a carriage return is shown as ProgressIndicator (and remembered), a line ended by a
// line feed is stored as Information (an empty one stores the remembered progress line instead),
// and text left after the last line end is stored as Information when the stream ends.

#include "Lumapak/PackageEngine/Enums.h"

#include <functional>
#include <string>
#include <string_view>

namespace Lumapak::PackageEngine::Operations {

class ProcessOutputTyper {
public:
    using Emit = std::function<void(const std::string& text, Enums::LineType type)>;

    explicit ProcessOutputTyper(Emit emit) : emit_(std::move(emit)) {}

    // One character (a whole UTF-8 sequence, or any text without line ends).
    void Feed(std::string_view character);
    // The end of the stream.
    void Finish();

private:
    Emit emit_;
    std::string pending_;
    std::string progress_;
};

} // namespace Lumapak::PackageEngine::Operations

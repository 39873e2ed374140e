#pragma once
// Writes a tree of plain values as the text of one YAML document, the way WinGet's own YAML source
// files are written: block mappings and sequences with an indent of 2, a sequence that is a
// mapping's value at the key's column, empty collections as "[]" and "{}", no line folding,
// CR LF line ends and one after the last line, no "---" or "...". Null and the empty text in a
// value position leave the key's colon (or the dash) followed by one blank; a text with line
// breaks is a folded block scalar where one can hold it. Quoting is chosen by the YAML emitter
// underneath: plain wherever allowed (also for "true" or "123"), else single-, else
// double-quoted. Stateless; safe to call from any number of threads.

#include "Vestrel/Tamsel/Core/PlainValue.h"

#include <ostream>
#include <string>

namespace Vestrel::Tamsel::Core {

class YamlEmitter {
public:
    // The whole document. A text that is not valid UTF-8 raises ArgumentError.
    static std::string EmitDocument(const PlainValue& value);
    // The same document written to `out`.
    static void EmitDocument(const PlainValue& value, std::ostream& out);
};

} // namespace Vestrel::Tamsel::Core

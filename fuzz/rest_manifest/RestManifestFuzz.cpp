// The reader of a REST "/packageManifests" answer over any input: the requested version and
// channel come first, the answer is the rest. It raises nothing but InvalidDataError; the
// documents are those BuildStructuredDocuments gives alone, each a mapping whose keys differ
// ignoring case and which says its kind.

#include "FuzzSupport.h"

#include "Vestrel/Tamsel/Core/RestSource.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"

#include <set>
#include <string>
#include <variant>

using namespace Vestrel::Tamsel::Core;

namespace {

// Every mapping in the tree has keys that are unique ignoring case.
bool KeysUnique(const PlainValue& value) {
    if (const auto* mapping = std::get_if<PlainMapping>(&value.Value)) {
        std::set<std::string, Lumapak::Core::Text::OrdinalIgnoreCaseLess> keys;
        for (const auto& entry : *mapping) {
            if (!keys.insert(entry.Key).second || !KeysUnique(entry.Value)) {
                return false;
            }
        }
    } else if (const auto* sequence = std::get_if<PlainSequence>(&value.Value)) {
        for (const auto& item : *sequence) {
            if (!KeysUnique(item)) {
                return false;
            }
        }
    }
    return true;
}

bool SaysItsKind(const PlainValue& document) {
    const auto* mapping = std::get_if<PlainMapping>(&document.Value);
    if (mapping == nullptr) {
        return false;
    }
    for (const auto& entry : *mapping) {
        if (Lumapak::Core::Text::EqualsIgnoreCase(entry.Key, "ManifestType")) {
            return std::holds_alternative<std::string>(entry.Value.Value);
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VkzFuzz::ByteReader reader(data, size);
    const Text version = reader.Bool() ? Text(reader.Text(12)) : std::nullopt;
    const Text channel = reader.Text(8);
    const std::string answer = reader.Rest();
    RestSource::RestManifestResult result;
    try {
        result = RestSource::ParseRestManifest(answer, std::string("Fuzz.Package"), version, channel);
    } catch (const Lumapak::Core::InvalidDataError&) {
        return 0;
    }
    VKZ_FUZZ_CHECK(result.Documents.size() >= 3, answer);
    VKZ_FUZZ_CHECK(result.Manifest.Version == version && result.Manifest.Channel == channel, answer);
    VKZ_FUZZ_CHECK(result.Manifest.Id.has_value() && !result.Manifest.Id->empty(), answer);
    for (const auto& document : result.Documents) {
        VKZ_FUZZ_CHECK(KeysUnique(document), answer);
        VKZ_FUZZ_CHECK(SaysItsKind(document), answer);
    }
    VKZ_FUZZ_CHECK(RestSource::BuildStructuredDocuments(answer, std::string("Fuzz.Package"), version, channel) ==
                       result.Documents,
                   answer);
    return 0;
}

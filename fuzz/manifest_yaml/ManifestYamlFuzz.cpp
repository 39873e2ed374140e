// Both readers of a manifest's YAML over any bytes. Only InvalidDataError may leave them, and only
// for the same text: the record reader fails exactly when the text is not YAML, the document reader
// also for keys that differ only in letter case. A document is a map or a list of maps.

#include "FuzzSupport.h"

#include "Vestrel/Tamsel/Core/ManifestYaml.h"

#include "Lumapak/Core/Errors.h"

#include <string>
#include <variant>

using namespace Vestrel::Tamsel::Core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    bool manifestRead = false;
    try {
        const Manifest manifest = ManifestYaml::ParseYamlManifest(input);
        manifestRead = true;
        VKZ_FUZZ_CHECK(manifest.Id.has_value() && manifest.Name.has_value() && manifest.Version.has_value(),
                       "identity texts must always be present");
        for (const Installer& installer : *manifest.Installers) {
            VKZ_FUZZ_CHECK(!installer.RequireExplicitUpgrade || manifest.RequireExplicitUpgrade,
                           "an installer's explicit upgrade must reach the manifest");
        }
    } catch (const Lumapak::Core::InvalidDataError&) {
    }

    try {
        const PlainValue document = ManifestYaml::ParseYamlManifestDocuments(input);
        VKZ_FUZZ_CHECK(manifestRead, "the document reader read text the record reader refused");
        if (const auto* list = std::get_if<PlainSequence>(&document.Value)) {
            for (const PlainValue& item : *list) {
                VKZ_FUZZ_CHECK(std::holds_alternative<PlainMapping>(item.Value), "a document that is no map");
            }
        } else {
            VKZ_FUZZ_CHECK(std::holds_alternative<PlainMapping>(document.Value), "neither a map nor a list");
        }
    } catch (const Lumapak::Core::InvalidDataError&) {
    }
    return 0;
}

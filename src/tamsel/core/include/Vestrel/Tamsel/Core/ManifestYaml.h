#pragma once
// The two readers of a package version's YAML manifest file: as the core's Manifest record, and as
// the neutral tree that show hands out unchanged.

#include "Vestrel/Tamsel/Core/Manifest.h"
#include "Vestrel/Tamsel/Core/PlainValue.h"

#include <string_view>

namespace Vestrel::Tamsel::Core {

class ManifestYaml {
public:
    // The manifest of the file's bytes (UTF-8). The top-level entries of every document that is a
    // map make one root, keys compared ignoring case, a later entry replacing an earlier one; keys
    // below the top level match exactly. Installers take the manifest-level values for the keys
    // they lack (switches text by text). A plain "~", "null" or empty scalar counts as absent;
    // ill-shaped values leave fields absent or lists empty. Raises InvalidDataError only for text
    // that is not YAML (or nests too deeply).
    static Manifest ParseYamlManifest(std::string_view bytes);

    // The file's documents as plain trees of mappings (keys in file order), sequences, texts and
    // nulls; numbers and booleans stay texts. One map document whose "ManifestType" is "merged"
    // becomes the list of its version, default-locale and installer documents; one other map
    // document is that map; any other count gives the list of the map documents (documents of
    // other shapes are left out). Raises InvalidDataError for text that is not YAML and for a map
    // with two keys that differ only in letter case.
    static PlainValue ParseYamlManifestDocuments(std::string_view bytes);

    // The three documents of a merged manifest's map (see ParseYamlManifestDocuments): version,
    // defaultLocale and installer, each with the keys that belong to it in their fixed order,
    // followed by the identity keys the document lacked. A missing locale is "en-US", a missing
    // manifest version "1.10.0".
    static PlainSequence SplitMergedManifestDocument(const PlainMapping& merged);
};

} // namespace Vestrel::Tamsel::Core

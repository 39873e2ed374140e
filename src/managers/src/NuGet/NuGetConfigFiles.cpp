/*
 * Merges the package source mapping and the stored credentials of several NuGet configuration
 * files into one settings object. Read takes the files in the order given and passes both sections
 * through ReadSection, which gathers one file's entries before adding them to the shared result,
 * so an earlier file wins over a later one. A `clear` in a section keeps that section from being
 * read in the files after it, while the other section goes on. Credentials are held in slots that
 * may be empty, so that an unusable one still occupies its name until the merge is done.
 */
#include "Lumapak/PackageEngine/NuGet/NuGetConfigFiles.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Environment/PersistedEnvironment.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/DataProtection.h"
#include "Lumapak/Platform/ProcessEnvironment.h"
#include "src/NuGet/Base64.h"
#include "src/NuGet/NuGetXml.h"

#include <exception>
#include <map>
#include <optional>
#include <string>

namespace Lumapak::PackageEngine::NuGet {

namespace {

namespace Text = Core::Text;
using Core::Logging::Logger;

using PatternMap = NuGetSourceMapping::PatternMap;
using CredentialSlots = std::map<std::string, std::optional<NuGetCredential>, Text::OrdinalIgnoreCaseLess>;

// Names in the document are matched exactly, in no namespace.
pugi::xml_node ChildInNoNamespace(const pugi::xml_node& parent, std::string_view name) {
    for (const auto& child : parent.children()) {
        if (child.type() == pugi::node_element && std::string_view(child.name()) == name &&
            Detail::NamespaceOf(child).empty()) {
            return child;
        }
    }
    return {};
}

// Keeps a missing attribute apart from an empty one: the first gives none, the second an empty
// string. ReadBasicCredential relies on this to accept an empty value yet skip an `add` that has
// no value at all.
std::optional<std::string> Attribute(const pugi::xml_node& element, const char* name) {
    const auto attribute = element.attribute(name);
    if (!attribute) {
        return std::nullopt;
    }
    return std::string(attribute.value());
}

// The returned node is a handle into `document`, so the caller has to keep the document alive
// while it uses the node. A failure is logged and gives none, which lets Read go on with the next
// file.
std::optional<pugi::xml_node> Load(pugi::xml_document& document, const std::filesystem::path& path) {
    try {
        Detail::LoadXmlFile(document, path, NuGetConfigFiles::MaxCharacters);
        return document.document_element();
    } catch (const std::exception& error) {
        Logger::Warn("Could not read the NuGet configuration file " + Platform::PathToUtf8(path), "Load");
        Logger::Warn(error, "Load");
        return std::nullopt;
    }
}

// Walks one file's section: `clear` empties what the file gave so far; every other element goes
// to `read`. The file's entries join the aggregate only where an earlier file has none.
template <class Map, class ReadEntry> bool ReadSection(const pugi::xml_node& section, Map& aggregate, ReadEntry read) {
    // Gathered apart from the aggregate so that `clear` can drop this file's earlier entries
    // without touching those of the files before it. With a, `clear`, b in one file, b alone joins
    // the aggregate. The readers overwrite here, so within one file the last entry for a key wins.
    Map local;
    bool cleared = false;
    for (const auto& child : section.children()) {
        if (child.type() != pugi::node_element) {
            continue;
        }
        if (Detail::LocalName(child) == "clear") {
            local.clear();
            cleared = true;
            continue;
        }
        read(child, local);
    }
    for (auto& [key, value] : local) {
        aggregate.try_emplace(key, std::move(value));
    }
    return cleared;
}

// A source without a usable pattern is still stored, with an empty list, and so keeps a later file
// from supplying patterns under the same key.
bool ReadMapping(const pugi::xml_node& mapping, PatternMap& aggregate) {
    return ReadSection(mapping, aggregate, [](const pugi::xml_node& element, PatternMap& local) {
        const auto key = Attribute(element, "key");
        if (Detail::LocalName(element) != "packageSource" || !key) {
            return;
        }
        std::vector<std::string> patterns;
        for (const auto& package : element.children("package")) {
            if (const auto pattern = Attribute(package, "pattern")) {
                const auto trimmed = Text::Trim(*pattern);
                if (!trimmed.empty()) {
                    patterns.emplace_back(trimmed);
                }
            }
        }
        local.insert_or_assign(*key, std::move(patterns));
    });
}

std::string ExpandVariables(std::string_view value) {
    if (value.find('%') == std::string_view::npos) {
        return std::string(value);
    }
    return Core::Environment::PersistedEnvironment::Expand(
        value, [](std::string_view name) { return Platform::GetProcessVariable(name); });
}

// Setting names are compared ignoring case, and a repeated one takes its last value. A clear text
// password takes precedence over an encrypted one. Without a user name or a password the result is
// none, but an empty password counts as a password.
std::optional<NuGetCredential> ReadBasicCredential(const pugi::xml_node& source) {
    std::map<std::string, std::string, Text::OrdinalIgnoreCaseLess> settings;
    for (const auto& add : source.children("add")) {
        const auto key = Attribute(add, "key");
        const auto value = Attribute(add, "value");
        if (!key || !value) {
            continue;
        }
        settings.insert_or_assign(*key, value->empty() ? *value : ExpandVariables(*value));
    }
    // Without this setting the credential is accepted. With it, the list has to name basic:
    // "negotiate, basic" splits into "negotiate" and " basic", and trimming lets the second one
    // match.
    if (const auto types = settings.find("ValidAuthenticationTypes"); types != settings.end()) {
        bool basic = false;
        for (const auto& entry : Text::Split(types->second, ',')) {
            basic = basic || Text::EqualsIgnoreCase(Text::Trim(entry), "basic");
        }
        if (!basic) {
            return std::nullopt;
        }
    }
    const auto user = settings.find("Username");
    if (user == settings.end()) {
        return std::nullopt;
    }
    std::optional<std::string> password;
    if (const auto clear = settings.find("ClearTextPassword"); clear != settings.end()) {
        password = clear->second;
    } else if (const auto stored = settings.find("Password"); stored != settings.end()) {
        password = NuGetConfigFiles::DecryptPassword(stored->second);
    }
    if (!password) {
        return std::nullopt;
    }
    return NuGetCredential{user->second, std::move(*password)};
}

bool ReadCredentials(const pugi::xml_node& credentials, CredentialSlots& aggregate) {
    return ReadSection(credentials, aggregate, [](const pugi::xml_node& element, CredentialSlots& local) {
        // The element name is the source key in encoded form, hence DecodeName. The slot is stored
        // even when no credential could be read, so that a later file's entry for the source does
        // not take its place.
        local.insert_or_assign(NuGetConfigFiles::DecodeName(Detail::LocalName(element)), ReadBasicCredential(element));
    });
}

} // namespace

NuGetConfigSettings NuGetConfigFiles::Read(const std::vector<std::filesystem::path>& paths) {
    PatternMap mapping;
    CredentialSlots credentials;
    bool mappingCleared = false;
    bool credentialsCleared = false;
    for (const auto& path : paths) {
        pugi::xml_document document;
        const auto root = Load(document, path);
        if (!root) {
            continue;
        }
        if (!mappingCleared) {
            if (const auto element = ChildInNoNamespace(*root, "packageSourceMapping")) {
                mappingCleared = ReadMapping(element, mapping);
            }
        }
        if (!credentialsCleared) {
            if (const auto element = ChildInNoNamespace(*root, "packageSourceCredentials")) {
                credentialsCleared = ReadCredentials(element, credentials);
            }
        }
    }
    NuGetConfigSettings settings;
    settings.Mapping = NuGetSourceMapping(std::move(mapping));
    for (auto& [key, credential] : credentials) {
        if (credential) {
            settings.Credentials.emplace(key, std::move(*credential));
        }
    }
    return settings;
}

std::optional<std::string> NuGetConfigFiles::DecryptPassword(std::string_view stored) {
    try {
        const auto bytes = Detail::DecodeBase64(stored);
        const auto clear = Platform::CurrentDataProtection()->Unprotect(bytes, Entropy);
        return Text::FromCodePoints(Text::ToCodePoints(clear));
    } catch (const std::exception& error) {
        Logger::Warn("Could not decrypt a password stored in the NuGet configuration", "DecryptPassword");
        Logger::Warn(error, "DecryptPassword");
        return std::nullopt;
    }
}

// Turns _xHHHH_ escapes, which let an element name carry characters XML does not allow there, back
// into those characters. In "My_x0020_Feed" the escape runs from index 2 to 8, its digits give 32,
// a space, and reading goes on at 9, for "My Feed". Text that does not fit the pattern is copied
// unchanged.
std::string NuGetConfigFiles::DecodeName(std::string_view name) {
    std::string decoded;
    decoded.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        // The index of the closing underscore, i + 6, is checked against the length before the
        // later characters are read.
        if (name[i] == '_' && i + 6 < name.size() && name[i + 1] == 'x' && name[i + 6] == '_') {
            int code = 0;
            bool hex = true;
            for (std::size_t d = 2; d < 6; ++d) {
                const int digit = Text::AsciiHexValue(name[i + d]);
                hex = hex && digit >= 0;
                code = code * 16 + (digit < 0 ? 0 : digit);
            }
            if (hex) {
                // A lone surrogate stands for no character.
                Text::AppendUtf8(decoded, code >= 0xD800 && code <= 0xDFFF ? U'\uFFFD' : static_cast<char32_t>(code));
                i += 7;
                continue;
            }
        }
        decoded.push_back(name[i]);
        ++i;
    }
    return decoded;
}

} // namespace Lumapak::PackageEngine::NuGet

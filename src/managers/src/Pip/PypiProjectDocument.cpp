/*
 * Parses the JSON text of a PyPI project and copies the parts in use into a PypiProjectDocument.
 * Text that is not valid JSON throws, while valid JSON without an "info" object gives no document.
 * Past that point, a text field that is missing or has the wrong type just stays unset. The reader
 * goes through "info" first, then its classifiers and requirements, and last the single file entry
 * that supplies the installer details.
 */
#include "Lumapak/PackageEngine/Pip/PypiProjectDocument.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Net/Uri.h"
#include "Lumapak/Core/Text/Strings.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <algorithm>

namespace Lumapak::PackageEngine::Pip {

namespace Text = Core::Text;
using Core::Net::Uri;
using Core::Net::UriKind;

namespace {

std::optional<std::string> TextOf(const boost::json::object& object, std::string_view key) {
    const auto* value = object.if_contains(key);
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    return std::string(value->get_string());
}

// Text that does not pass as a web address is dropped just like a missing field, so callers see
// one kind of absence.
std::optional<std::string> WebAddressOf(const boost::json::object& object, std::string_view key) {
    auto text = TextOf(object, key);
    if (!text || !IsWebAddress(*text)) {
        return std::nullopt;
    }
    return text;
}

// The text after the last "::", trimmed.
std::string LastPart(std::string_view classifier) {
    // The caller must already have found a "::" in the text: with none, npos + 2 wraps round to 1
    // and the first character would be lost. "License :: OSI Approved :: MIT License" gives "MIT
    // License".
    const auto at = classifier.rfind("::");
    return std::string(Text::Trim(classifier.substr(at + 2)));
}

Packages::PackageDependency ReadDependency(std::string_view entry) {
    // The marker goes first because it can hold comparison signs of its own. "idna>=2.5,<4;
    // python_version > '3'" becomes "idna" and ">=2.5,<4"; an entry without ';' is kept whole,
    // since substr accepts npos as its length.
    entry = entry.substr(0, entry.find(';'));
    const auto cut = entry.find_first_of("><=!");
    if (cut == std::string_view::npos) {
        return {std::string(entry), std::string(), true};
    }
    return {std::string(entry.substr(0, cut)), std::string(entry.substr(cut)), true};
}

} // namespace

bool IsWebAddress(std::string_view text) { return Uri::TryCreateWebAddress(text).has_value(); }

std::optional<PypiProjectDocument> ReadPypiProjectDocument(std::string_view json) {
    boost::system::error_code ec;
    boost::json::parse_options options;
    // Deeper nesting makes the parser report an error, which ends in the exception below.
    options.max_depth = 64;
    const auto root =
        boost::json::parse(boost::json::string_view(json.data(), json.size()), ec, boost::json::storage_ptr(), options);
    if (ec) {
        throw Core::InvalidDataError("The PyPI project document is not valid JSON: " + ec.message());
    }
    const auto* object = root.if_object();
    const auto* infoValue = object ? object->if_contains("info") : nullptr;
    const auto* info = infoValue ? infoValue->if_object() : nullptr;
    if (info == nullptr) {
        return std::nullopt;
    }

    PypiProjectDocument document;
    document.Version = TextOf(*info, "version");
    document.Description = TextOf(*info, "summary");
    document.Author = TextOf(*info, "author");
    document.Publisher = TextOf(*info, "maintainer");
    document.License = TextOf(*info, "license");
    document.HomepageUrl = WebAddressOf(*info, "home_page");
    document.ManifestUrl = WebAddressOf(*info, "package_url");

    if (const auto* classifiers = info->if_contains("classifiers"); classifiers && classifiers->is_array()) {
        std::vector<std::string> tags;
        for (const auto& element : classifiers->get_array()) {
            if (!element.is_string()) {
                continue;
            }
            const std::string_view classifier = element.get_string();
            // A license classifier replaces the "license" text read above, and with several of
            // them the last one wins.
            if (classifier.find("License ::") != std::string_view::npos) {
                document.License = LastPart(classifier);
            } else if (classifier.find("Topic ::") != std::string_view::npos) {
                auto tag = LastPart(classifier);
                // Tags keep the order of their first appearance; a repeated one is skipped.
                if (std::find(tags.begin(), tags.end(), tag) == tags.end()) {
                    tags.push_back(std::move(tag));
                }
            }
        }
        document.Tags = std::move(tags);
    }

    if (const auto* requiresDist = info->if_contains("requires_dist"); requiresDist && requiresDist->is_array()) {
        for (const auto& element : requiresDist->get_array()) {
            document.Dependencies.push_back(
                ReadDependency(element.is_string() ? std::string_view(element.get_string()) : std::string_view()));
        }
    }

    // Points into root, so it may be used only while root is alive. An object under "url" is
    // preferred; otherwise the first element of "urls" is taken.
    const boost::json::object* file = nullptr;
    if (const auto* url = object->if_contains("url"); url && url->is_object()) {
        file = &url->get_object();
    } else if (const auto* urls = object->if_contains("urls");
               urls && urls->is_array() && !urls->get_array().empty() && urls->get_array().front().is_object()) {
        file = &urls->get_array().front().get_object();
    }
    if (file != nullptr) {
        if (const auto* digests = file->if_contains("digests"); digests && digests->is_object()) {
            document.InstallerHash = TextOf(digests->get_object(), "sha256");
        }
        if (const auto url = TextOf(*file, "url"); url && Uri::TryCreate(*url, UriKind::Absolute)) {
            // The type is what follows the last dot: a name ending in ".whl" gives "Wheel", one
            // ending in ".tar.gz" gives "gz". Type and address are set together or not at all.
            const auto dot = url->rfind('.');
            document.InstallerType =
                Text::ReplaceAll(dot == std::string::npos ? *url : url->substr(dot + 1), "whl", "Wheel");
            document.InstallerUrl = url;
        }
        document.UpdateDate = TextOf(*file, "upload_time");
    }
    return document;
}

} // namespace Lumapak::PackageEngine::Pip

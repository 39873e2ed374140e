/*
 * Builds the request addresses of a NuGet V2 (OData) feed, fetches them and turns the Atom XML
 * answers into entries. A caller takes an address from one of the URL builders, passes it to
 * Fetch, hands the content to ReadPage and follows NextPageUrl until it yields nothing. Package
 * ids and search words pass through ODataLiteral before they are percent-encoded, because the
 * quotes must be doubled while they are still plain characters. Fetch reports failures in its
 * result instead of throwing them. The memory of Artifactory sources is separate state, guarded by
 * its own lock and replaceable through a scoped override.
 */
#include "Lumapak/PackageEngine/NuGet/NuGetV2Feed.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/SecretRedaction.h"
#include "Lumapak/Core/Net/Uri.h"
#include "Lumapak/Core/Net/UserAgent.h"
#include "Lumapak/Core/Text/Regex.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Tools/Network.h"
#include "Lumapak/PackageEngine/NuGet/NuGetFeedCredentials.h"
#include "src/NuGet/FeedUrls.h"
#include "src/NuGet/NuGetXml.h"

#include <algorithm>
#include <cctype>

namespace Lumapak::PackageEngine::NuGet {

namespace {

namespace Net = Core::Net;
namespace Text = Core::Text;
using Core::Runtime::Clock;

Core::Runtime::OverrideSlot<V2ArtifactoryMemory> gArtifactoryOverride;

// The word boundary keeps longer names out: "packageId='Foo'" does not match, while
// "Packages(Id='Foo',Version='1.0')" gives Foo. The version pattern works the same way and gives
// 1.0 here.
const Text::Regex& AddressIdPattern() {
    static const Text::Regex pattern(R"(\bId='([^'<>]+)')");
    return pattern;
}

const Text::Regex& AddressVersionPattern() {
    static const Text::Regex pattern(R"(\bVersion='([^'<>]+)')");
    return pattern;
}

// Text of blanks alone counts as absent, so a blank element or address part leaves its field unset
// and a later one can still fill it.
std::optional<std::string> NonBlank(std::string_view text) {
    const auto trimmed = Text::Trim(text);
    return trimmed.empty() ? std::nullopt : std::optional<std::string>(std::string(trimmed));
}

bool IsText(const pugi::xml_node& node) { return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata; }

// The element's own text and CDATA, untrimmed, given its first text child and how many it has. A
// lone text child is viewed in place, since a feed's leaves nearly always hold one; `joined` holds
// the text of several.
std::string_view OwnText(const pugi::xml_node& element, const pugi::xml_node& only, int texts, std::string& joined) {
    if (texts == 0) {
        return {};
    }
    if (texts == 1) {
        return only.value();
    }
    // The buffer is cleared and reused from leaf to leaf, so the returned view holds only until
    // the next call that joins texts.
    joined.clear();
    for (const auto& child : element.children()) {
        if (IsText(child)) {
            joined += child.value();
        }
    }
    return joined;
}

// The text holds "='": a quote right after "=". Found by its quotes, which few texts hold, so the
// texts of an answer are passed over at the speed of a byte search.
bool HoldsEqualsQuote(std::string_view text) {
    for (auto quote = text.find('\''); quote != std::string_view::npos; quote = text.find('\'', quote + 1)) {
        if (quote > 0 && text[quote - 1] == '=') {
            return true;
        }
    }
    return false;
}

// Fills the id and version from an address such as "Packages(Id='Foo',Version='1.0')". The two are
// looked for independently and the first non-blank find stays, so they may come from different
// texts of the entry.
void ReadAddressForm(std::string_view text, V2Entry& entry) {
    // Both forms hold "='", so a text without it is passed over before any pattern runs; so is
    // every text once both are read.
    if ((entry.AddressId && entry.AddressVersion) || !HoldsEqualsQuote(text)) {
        return;
    }
    if (!entry.AddressId) {
        if (const auto match = AddressIdPattern().Match(text)) {
            entry.AddressId = NonBlank(*match.Group(1));
        }
    }
    if (!entry.AddressVersion) {
        if (const auto match = AddressVersionPattern().Match(text)) {
            entry.AddressVersion = NonBlank(*match.Group(1));
        }
    }
}

// Walks an entry depth first. Attributes are searched on every element, but text is read only from
// leaves. Fields already set are not overwritten, so the first usable value in document order
// wins. `joined` can be shared through the recursion because an element with child elements
// returns before it touches the buffer.
void ReadElement(const pugi::xml_node& element, V2Entry& entry, V2Reading reading, std::string& joined) {
    for (const auto& attribute : element.attributes()) {
        ReadAddressForm(attribute.value(), entry);
    }
    const std::string_view name = Detail::LocalName(element);
    if (reading == V2Reading::Whole && name == "content" && !entry.ContentSource) {
        if (const auto source = element.attribute("src")) {
            entry.ContentSource = source.value();
        }
    }
    // One walk over the children: the elements read, the texts counted for a leaf.
    bool hasElements = false;
    pugi::xml_node firstText;
    int texts = 0;
    for (auto child = element.first_child(); child; child = child.next_sibling()) {
        const auto type = child.type();
        if (type == pugi::node_element) {
            hasElements = true;
            ReadElement(child, entry, reading, joined);
        } else if ((type == pugi::node_pcdata || type == pugi::node_cdata) && texts++ == 0) {
            firstText = child;
        }
    }
    if (hasElements) {
        return;
    }
    const std::string_view text = OwnText(element, firstText, texts, joined);
    ReadAddressForm(text, entry);
    // Names are compared by case and without their namespace prefix, so "d:Id" fills the id while
    // the Atom element "id" does not.
    if (name == "Id" && !entry.ElementId) {
        entry.ElementId = NonBlank(text);
    } else if (name == "Version" && !entry.ElementVersion) {
        entry.ElementVersion = NonBlank(text);
    } else if (name == "Published" && Text::Trim(text).starts_with("1900-")) {
        // NuGet feeds mark an unlisted package with a publication date in the year 1900, so the
        // start of the text decides and the date need not be parsed.
        entry.Unlisted = true;
    }
    // The text is copied here, since the view may point into the shared buffer or into a document
    // that is gone once the page is read.
    if (reading == V2Reading::Whole) {
        entry.Elements.emplace_back(std::string(name), std::string(text));
    }
}

std::string PrereleaseWord(bool includePrerelease) { return includePrerelease ? "true" : "false"; }

// The address with its query: every character a query may not hold raw (the OData expressions'
// blanks, say) escaped, escapes already made kept. A request refuses an address with raw blanks.
std::string WithQuery(std::string_view address, std::string_view query) {
    static constexpr char digits[] = "0123456789ABCDEF";
    const auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    std::string text(address);
    text += '?';
    for (std::size_t i = 0; i < query.size(); ++i) {
        const char c = query[i];
        // A percent sign counts as an existing escape only with two hex digits after it: "%2f"
        // passes unchanged, while the sign in "100%" becomes "%25". Without this test, values
        // encoded by the callers would be escaped twice.
        const bool escape = c == '%' && i + 2 < query.size() && isHex(query[i + 1]) && isHex(query[i + 2]);
        if (escape || Text::IsAsciiLetterOrDigit(c) ||
            std::string_view("-._~!$&'()*+,;=:@/?").find(c) != std::string_view::npos) {
            text += c;
        } else {
            // Works byte by byte, so a UTF-8 character of several bytes becomes several escapes. A
            // blank is 0x20 and gives "%20". The unsigned cast keeps the shift from yielding a
            // negative index for bytes above 0x7F.
            const auto byte = static_cast<unsigned char>(c);
            text += '%';
            text += digits[byte >> 4];
            text += digits[byte & 0x0F];
        }
    }
    return text;
}

} // namespace

// Gives the first element of that name in document order. The list is filled only by a Whole
// reading, so after any other reading this finds nothing.
std::optional<std::string> V2Entry::Element(std::string_view localName) const {
    for (const auto& [name, text] : Elements) {
        if (name == localName) {
            return text;
        }
    }
    return std::nullopt;
}

bool V2ArtifactoryMemory::IsKnown(const std::string& sourceAddress) const {
    std::lock_guard lock(lock_);
    const auto found = seen_.find(sourceAddress);
    // An entry that has outlived its lifetime counts as unknown but stays in the map until
    // Remember writes a new time over it.
    return found != seen_.end() && Clock::Current().UtcNow() - found->second < Lifetime;
}

void V2ArtifactoryMemory::Remember(const std::string& sourceAddress) {
    std::lock_guard lock(lock_);
    seen_.insert_or_assign(sourceAddress, Clock::Current().UtcNow());
}

// The override wins while one is set; otherwise callers share one instance for the whole process.
// The result is a reference, so an overriding memory has to outlive its use.
V2ArtifactoryMemory& V2ArtifactoryMemory::Current() {
    static V2ArtifactoryMemory process;
    auto* overridden = gArtifactoryOverride.Get();
    return overridden ? *overridden : process;
}

ScopedV2ArtifactoryMemoryOverride::ScopedV2ArtifactoryMemoryOverride(V2ArtifactoryMemory& memory)
    : ScopedOverride(gArtifactoryOverride, memory) {}

// Doubles single quotes, the OData way to hold a quote inside a quoted literal: "it's" becomes
// "it''s". Without it the quote would end the literal early. The surrounding quotes are left to
// the caller.
std::string NuGetV2Feed::ODataLiteral(std::string_view value) {
    std::string text;
    for (const char c : value) {
        text += c;
        if (c == '\'') {
            text += '\'';
        }
    }
    return text;
}

std::string NuGetV2Feed::FormEncode(std::string_view value) {
    std::string encoded = Core::Logging::SecretRedaction::FormUrlEncode(value);
    // Lowers the hex digits of the escapes alone, so "A%2FB" becomes "A%2fB" and the letters of
    // the value keep their case. The jump by two passes over the digits just changed.
    for (std::size_t i = 0; i + 2 < encoded.size(); ++i) {
        if (encoded[i] == '%') {
            encoded[i + 1] = static_cast<char>(std::tolower(static_cast<unsigned char>(encoded[i + 1])));
            encoded[i + 2] = static_cast<char>(std::tolower(static_cast<unsigned char>(encoded[i + 2])));
            i += 2;
        }
    }
    return encoded;
}

std::string NuGetV2Feed::TrimSlashes(std::string_view address) {
    while (!address.empty() && address.front() == '/') {
        address.remove_prefix(1);
    }
    while (!address.empty() && address.back() == '/') {
        address.remove_suffix(1);
    }
    return std::string(address);
}

// Asks for the first page of results in one of two ways: a filter on ids that contain the query,
// ordered by downloads, or the feed's own Search() function. The query is encoded before WithQuery
// sees it, so an "&" typed by the user arrives as an escape and cannot start a new parameter.
std::string NuGetV2Feed::SearchUrl(std::string_view address, std::string_view query, bool substring,
                                   bool includePrerelease) {
    const std::string q = FormEncode(ODataLiteral(query));
    if (substring) {
        return WithQuery(std::string(address) + "/Packages()",
                         "$filter=substringof('" + q + "',Id) and " +
                             (includePrerelease ? "IsAbsoluteLatestVersion eq true" : "IsLatestVersion eq true") +
                             "&$orderby=DownloadCount desc&$skip=0&$top=" + std::to_string(SearchPageSize));
    }
    return WithQuery(std::string(address) + "/Search()",
                     "$filter=IsLatestVersion&$orderby=Id&searchTerm='" + q +
                         "'&targetFramework=''&includePrerelease=" + PrereleaseWord(includePrerelease) +
                         "&$skip=0&$top=" + std::to_string(SearchPageSize) + "&semVerLevel=2.0.0");
}

// The prerelease choice picks the flag to filter on: IsAbsoluteLatestVersion marks the newest
// version of any kind, IsLatestVersion the newest stable one.
std::string NuGetV2Feed::LookupLatestUrl(std::string_view address, std::string_view id, bool includePrerelease) {
    return WithQuery(std::string(address) + "/FindPackagesById()",
                     "id='" + FormEncode(ODataLiteral(id)) +
                         "'&$filter=" + (includePrerelease ? "IsAbsoluteLatestVersion" : "IsLatestVersion"));
}

std::string NuGetV2Feed::LookupAllVersionsUrl(std::string_view address, std::string_view id) {
    return WithQuery(std::string(address) + "/FindPackagesById()",
                     "id='" + FormEncode(ODataLiteral(id)) + "'&semVerLevel=2.0.0");
}

// Unlike LookupAllVersionsUrl this sends no semVerLevel, so a feed that honours the parameter may
// leave out versions that need SemVer 2.0.0.
std::string NuGetV2Feed::VersionListUrl(std::string_view address, std::string_view id) {
    return WithQuery(std::string(address) + "/FindPackagesById()", "id='" + FormEncode(ODataLiteral(id)) + "'");
}

// The id and version stand in the path here, not in a query, so they are escaped as URI data and
// WithQuery is not used.
std::string NuGetV2Feed::EntryUrl(std::string_view address, std::string_view id, std::string_view version) {
    return std::string(address) + "/Packages(Id='" + Net::EscapeUriData(ODataLiteral(id)) + "',Version='" +
           Net::EscapeUriData(ODataLiteral(version)) + "')";
}

std::string NuGetV2Feed::LatestEntryUrl(std::string_view address, std::string_view id) {
    return WithQuery(std::string(address) + "/Packages()",
                     "$filter=Id eq '" + Net::EscapeUriData(ODataLiteral(id)) + "' and IsLatestVersion");
}

// Packs the id and version pairs into as few GetUpdates addresses as the order of the pairs and
// the length limit allow. Ids and versions form two parallel lists joined by an encoded "|", so
// the nth version belongs to the nth id and both lists must grow together. No pairs give no
// addresses.
std::vector<std::string> NuGetV2Feed::UpdateUrls(std::string_view trimmedAddress,
                                                 const std::vector<std::pair<std::string, std::string>>& pairs,
                                                 bool includePrerelease, bool allVersions) {
    static constexpr std::string_view middle = "%27&versions=%27";
    static constexpr std::string_view separator = "%7c";
    const std::string prefix = std::string(trimmedAddress) + "/GetUpdates()?packageIds=%27";
    const std::string suffix = "%27&includePrerelease=" + PrereleaseWord(includePrerelease) +
                               "&includeAllVersions=" + (allVersions ? "true" : "0");
    std::vector<std::string> urls;
    std::string ids;
    std::string versions;
    bool open = false;
    for (const auto& [id, version] : pairs) {
        const std::string encodedId = FormEncode(ODataLiteral(id));
        const std::string encodedVersion = FormEncode(ODataLiteral(version));
        // The sum is the exact length the address would have with this pair added, one separator
        // per list included; a length equal to the limit still fits. A pair too long on its own is
        // sent alone, because the test applies only when the address already holds a pair.
        if (open && prefix.size() + suffix.size() + middle.size() + ids.size() + versions.size() + encodedId.size() +
                            encodedVersion.size() + 2 * separator.size() >
                        MaxUpdateAddressLength) {
            urls.push_back(prefix + ids + std::string(middle) + versions + suffix);
            ids.clear();
            versions.clear();
            open = false;
        }
        if (open) {
            ids += separator;
            versions += separator;
        }
        ids += encodedId;
        versions += encodedVersion;
        open = true;
    }
    // The last address is still open when the loop ends and has to be written out here.
    if (open) {
        urls.push_back(prefix + ids + std::string(middle) + versions + suffix);
    }
    return urls;
}

// Reads either a feed, whose entries are direct children of the root, or a document whose root is
// itself a single entry. Element names are compared without prefixes, and entries keep their
// document order.
V2Page NuGetV2Feed::ReadPage(std::string_view text, V2Reading reading) {
    pugi::xml_document document;
    Detail::LoadXml(document, text, MaxAnswerCharacters);
    V2Page page;
    const auto root = document.document_element();
    std::string joined;
    const auto visit = [&](const pugi::xml_node& element) {
        V2Entry entry;
        ReadElement(element, entry, reading, joined);
        page.Entries.push_back(std::move(entry));
    };
    if (Detail::LocalName(root) == "entry") {
        visit(root);
    } else {
        const auto isEntry = [](const pugi::xml_node& child) {
            return child.type() == pugi::node_element && Detail::LocalName(child) == "entry";
        };
        page.Entries.reserve(static_cast<std::size_t>(std::count_if(root.begin(), root.end(), isEntry)));
        for (const auto& child : root.children()) {
            if (isEntry(child)) {
                visit(child);
            }
        }
    }
    // Only links directly under the root can name the next page; those inside a feed's entries are
    // not looked at. A "next" link without an href is passed over and the search goes on.
    for (const auto& child : root.children()) {
        if (child.type() == pugi::node_element && Detail::LocalName(child) == "link" &&
            std::string_view(child.attribute("rel").value()) == "next") {
            if (const auto target = child.attribute("href")) {
                page.NextLink = target.value();
                break;
            }
        }
    }
    return page;
}

// The link may be relative, so it is resolved against the address of the page that held it, not
// against the feed's root.
std::optional<std::string> NuGetV2Feed::NextPageUrl(const V2Page& page, std::string_view pageAddress) {
    if (!page.NextLink) {
        return std::nullopt;
    }
    return Detail::ResolveReference(pageAddress, *page.NextLink);
}

bool NuGetV2Feed::IsUpdateCandidate(const V2Entry& entry, std::string_view version, bool includePrerelease) {
    if (entry.Unlisted) {
        return false;
    }
    if (includePrerelease) {
        return true;
    }
    // Build metadata is cut off first because it may hold hyphens of its own: "1.0.0+build-5"
    // counts as stable, "1.0.0-beta+5" as a prerelease.
    return version.substr(0, version.find('+')).find('-') == std::string_view::npos;
}

Net::HttpClient NuGetV2Feed::NewClient() {
    Net::HttpClient client(Core::CoreTools::GenericHttpClientParameters());
    client.AddDefaultRequestHeader("User-Agent", Net::EngineUserAgent());
    return client;
}

// One sign is enough: either header, or the Artifactory namespace anywhere in the body. The body
// search runs last, only when both headers are missing.
bool NuGetV2Feed::IsArtifactoryAnswer(const Net::HttpResponseMessage& response) {
    return response.Header("X-Artifactory-Id") || response.Header("X-JFrog-Version") ||
           response.Content.find(ArtifactoryNamespace) != std::string::npos;
}

// On success Error stays unset and Content holds the body. A refused address or an HTTP error
// status sets only Error, while a timeout or a failed request also sets Unreachable, so callers
// can tell a feed that answered badly from one that did not answer.
V2Response NuGetV2Feed::Fetch(const Net::HttpClient& client, const Interfaces::IManagerSource& source,
                              std::string_view address) {
    V2Response result;
    // Error texts use this masked form, since a feed address can carry a user name and password.
    const std::string logged = Net::MaskUriUserInfo(address);
    const auto failed = [&](std::string_view why) {
        result.Error = "Failed to fetch api at Url=" + logged + " on source " + source.Name() + ": " + std::string(why);
    };
    try {
        auto url = Detail::TryWebAddress(address);
        if (!url) {
            failed("ArgumentError: only absolute http and https addresses are requested");
            return result;
        }
        url = Detail::RequestAddress(*url);
        Net::HttpRequestHeaders headers;
        NuGetFeedCredentials::ApplyTo(headers, *url, source.Url());
        // Noted before the request goes out, so the flag is also right when the feed answers with
        // an error or not at all.
        for (const auto& [name, value] : headers) {
            result.SentCredentials = result.SentCredentials || Text::EqualsIgnoreCase(name, "Authorization");
        }
        const auto response = client.Send(Net::HttpMethod::Get, *url, headers);
        if (!response.IsSuccessStatusCode()) {
            result.Error =
                "Failed to fetch api at Url=" + logged + " with status code " + Detail::StatusName(response.StatusCode);
            return result;
        }
        result.Content = response.ReadAsString();
        result.FromArtifactory = IsArtifactoryAnswer(response);
    } catch (const Core::TimeoutError& error) {
        failed(Core::DescribeException(error));
        result.Unreachable = true;
    } catch (const Net::HttpRequestError& error) {
        failed(Core::DescribeException(error));
        result.Unreachable = true;
    } catch (const std::exception& error) {
        failed(Core::DescribeException(error));
    }
    return result;
}

} // namespace Lumapak::PackageEngine::NuGet

#include "Lumapak/PackageEngine/Installers/MsiDatabase.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Installers/PeReader.h"
#include "Lumapak/Platform/IsolatedCall.h"
#include "Lumapak/Platform/PathText.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>

namespace Lumapak::PackageEngine::Installers {

namespace {

using Core::InvalidDataError;

// Rows looked at by any one scan of a table, so that no loop runs for as long as the file says.
constexpr std::size_t kMaxRowsScanned = 1000000;
constexpr std::size_t kMaxIdentifierLength = 72;

// File table attributes and the summary information's Word Count bit for compressed sources.
constexpr std::int32_t kFileNoncompressed = 0x2000;
constexpr std::int32_t kFileCompressed = 0x4000;
constexpr std::int32_t kWordCountCompressed = 0x2;

// Runs a query; nothing when it cannot be opened or executed.
std::unique_ptr<MsiView> RunView(MsiDatabaseHandle& database, MsiQueryText query,
                                 std::span<const std::string> parameters = {}) {
    std::unique_ptr<MsiView> view;
    if (database.OpenView(query, view) != MsiResult::Success || !view ||
        view->Execute(parameters) != MsiResult::Success) {
        return nullptr;
    }
    return view;
}

// Up to 16 non-empty texts of the first column; empty when the query fails.
std::vector<std::string> FirstColumn(MsiDatabaseHandle& database, MsiQueryText query) {
    std::vector<std::string> values;
    const auto view = RunView(database, query);
    if (!view) {
        return values;
    }
    for (std::size_t rows = 0; values.size() < MsiDatabase::MaxFirstColumnValues && rows < kMaxRowsScanned; ++rows) {
        std::unique_ptr<MsiRecord> record;
        if (view->Fetch(record) != MsiResult::Success || !record) {
            break;
        }
        auto value = record->GetString(1);
        if (value && !value->empty()) {
            values.push_back(std::move(*value));
        }
    }
    return values;
}

std::map<std::string, std::string> ReadProperties(MsiDatabaseHandle& database) {
    std::unique_ptr<MsiView> view;
    if (database.OpenView("SELECT `Property`, `Value` FROM `Property`", view) != MsiResult::Success || !view) {
        throw InvalidDataError("It has no Property table.");
    }
    if (view->Execute() != MsiResult::Success) {
        throw InvalidDataError("Its Property table could not be read.");
    }
    std::map<std::string, std::string> properties;
    for (std::size_t rows = 0; rows < kMaxRowsScanned; ++rows) {
        std::unique_ptr<MsiRecord> record;
        if (view->Fetch(record) != MsiResult::Success || !record) {
            break;
        }
        const auto name = record->GetString(1);
        if (!name || name->empty() || properties.size() >= MsiDatabase::MaxProperties) {
            continue;
        }
        properties[*name] = record->GetString(2).value_or("");
    }
    return properties;
}

// One Media row: the last file sequence number it holds, and whether it names no cabinet (its
// files then lie beside the package).
struct Medium {
    std::int64_t LastSequence = 0;
    bool Loose = false;
};

// Whether the package needs files from beside it. Fails closed: whatever cannot be checked counts
// as outside the package.
std::optional<std::string> ExternalMedia(MsiDatabaseHandle& database, bool compressedByDefault) {
    std::vector<Medium> media;
    bool looseMediumWithoutRange = false;
    // Rows come in disk order, the order in which the installer looks for a file's disk.
    if (const auto view = RunView(database, "SELECT `LastSequence`, `Cabinet` FROM `Media` ORDER BY `DiskId`")) {
        for (;;) {
            if (media.size() >= MsiDatabase::MaxMediaRows) {
                return std::string(MsiDatabase::UncheckedMedia);
            }
            std::unique_ptr<MsiRecord> record;
            const auto result = view->Fetch(record);
            if (result == MsiResult::NoMoreItems) {
                break;
            }
            if (result != MsiResult::Success || !record) {
                return std::string(MsiDatabase::UncheckedMedia);
            }
            // A cabinet stored inside the package is named "#" + its stream name.
            const std::string cabinet = record->GetString(2).value_or("");
            if (!cabinet.empty() && cabinet.front() != '#') {
                return cabinet;
            }
            const auto lastSequence = record->GetInteger(1);
            if (!lastSequence) {
                looseMediumWithoutRange = looseMediumWithoutRange || cabinet.empty();
                media.push_back({-1, cabinet.empty()});
                continue;
            }
            media.push_back({*lastSequence, cabinet.empty()});
        }
    }
    std::erase_if(media, [](const Medium& medium) { return medium.LastSequence < 0; });
    // The installer takes a file from the first disk whose last sequence number reaches it; the
    // highest last sequence number up to each disk finds that disk by binary search.
    const std::vector<Medium> disks = media;
    std::vector<std::int64_t> reach;
    reach.reserve(disks.size());
    for (const auto& disk : disks) {
        reach.push_back(reach.empty() ? disk.LastSequence : std::max(reach.back(), disk.LastSequence));
    }
    std::stable_sort(media.begin(), media.end(),
                     [](const Medium& a, const Medium& b) { return a.LastSequence < b.LastSequence; });
    // Media that end at the same sequence number share their files: one loose medium among them
    // makes them all loose.
    std::vector<Medium> ranges;
    for (const auto& medium : media) {
        if (!ranges.empty() && ranges.back().LastSequence == medium.LastSequence) {
            ranges.back().Loose = ranges.back().Loose || medium.Loose;
        } else {
            ranges.push_back(medium);
        }
    }

    const auto files = RunView(database, "SELECT `Sequence`, `Attributes` FROM `File`");
    if (!files) {
        // No File table means no files; one without these columns cannot be checked, and
        // neither can one whose rows cannot be read.
        const auto names = RunView(database, "SELECT `File` FROM `File`");
        std::unique_ptr<MsiRecord> record;
        return !names || names->Fetch(record) == MsiResult::NoMoreItems
                   ? std::nullopt
                   : std::optional<std::string>(MsiDatabase::UncheckedMedia);
    }
    for (std::size_t rows = 0;; ++rows) {
        if (rows >= MsiDatabase::MaxFileRows) {
            return std::string(MsiDatabase::UncheckedMedia);
        }
        std::unique_ptr<MsiRecord> record;
        const auto result = files->Fetch(record);
        if (result == MsiResult::NoMoreItems) {
            return std::nullopt;
        }
        if (result != MsiResult::Success || !record) {
            return std::string(MsiDatabase::UncheckedMedia);
        }
        if (looseMediumWithoutRange) {
            return std::string(MsiDatabase::UncompressedFiles);
        }
        const std::int32_t attributes = record->GetInteger(2).value_or(0);
        const bool compressed =
            (attributes & kFileNoncompressed) == 0 && ((attributes & kFileCompressed) != 0 || compressedByDefault);
        if (!compressed) {
            return std::string(MsiDatabase::UncompressedFiles);
        }
        // A file lies on the first medium whose last sequence number is not below its own.
        const auto sequence = record->GetInteger(1);
        const auto medium = sequence
                                ? std::lower_bound(ranges.begin(), ranges.end(), std::int64_t{*sequence},
                                                   [](const Medium& m, std::int64_t s) { return m.LastSequence < s; })
                                : ranges.end();
        if (medium == ranges.end() || medium->Loose) {
            return std::string(MsiDatabase::UncompressedFiles);
        }
        // Disks out of sequence order could put the file on another disk; both must hold it.
        const auto disk = std::lower_bound(reach.begin(), reach.end(), std::int64_t{*sequence});
        if (disk == reach.end() || disks[static_cast<std::size_t>(disk - reach.begin())].Loose) {
            return std::string(MsiDatabase::UncompressedFiles);
        }
    }
}

// The bytes of one Icon row's data; nothing when it is missing, empty, unreadable or too large.
std::optional<std::vector<std::uint8_t>> IconData(MsiDatabaseHandle& database, const std::string& name) {
    const std::string parameters[] = {name};
    const auto view = RunView(database, "SELECT `Data` FROM `Icon` WHERE `Name` = ?", parameters);
    if (!view) {
        return std::nullopt;
    }
    std::unique_ptr<MsiRecord> record;
    if (view->Fetch(record) != MsiResult::Success || !record) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> data;
    std::vector<std::byte> chunk(MsiDatabase::IconChunkSize);
    for (;;) {
        std::size_t count = 0;
        if (record->ReadStream(1, chunk, count) != MsiResult::Success || count > chunk.size()) {
            return std::nullopt;
        }
        if (count == 0) {
            break;
        }
        if (data.size() + count > MsiDatabase::MaxIconBytes) {
            return std::nullopt;
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(chunk.data());
        data.insert(data.end(), bytes, bytes + count);
    }
    if (data.empty()) {
        return std::nullopt;
    }
    return data;
}

std::optional<std::vector<std::uint8_t>> ReadIcon(MsiDatabaseHandle& database,
                                                  const std::optional<std::string>& productIcon) {
    std::vector<std::string> names;
    if (productIcon) {
        names.push_back(*productIcon);
    }
    for (auto& name : FirstColumn(database, "SELECT `Icon_` FROM `Shortcut`")) {
        names.push_back(std::move(name));
    }
    for (auto& name : FirstColumn(database, "SELECT `Name` FROM `Icon`")) {
        names.push_back(std::move(name));
    }

    std::vector<std::string> candidates;
    std::unordered_set<std::string> seen;
    for (auto& name : names) {
        if (candidates.size() >= MsiDatabase::MaxIconCandidates) {
            break;
        }
        if (MsiDatabase::IsIdentifier(name) && seen.insert(name).second) {
            candidates.push_back(std::move(name));
        }
    }

    for (const auto& name : candidates) {
        const auto data = IconData(database, name);
        if (!data) {
            continue;
        }
        if (auto icon = PeReader::IconFromFile(*data)) {
            return icon;
        }
    }
    return std::nullopt;
}

} // namespace

bool MsiDatabase::IsIdentifier(std::string_view name) {
    if (name.empty() || name.size() > kMaxIdentifierLength) {
        return false;
    }
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return Core::Text::IsAsciiLetterOrDigit(c) || c == '.' || c == '_'; });
}

namespace {

// libmsi trusts the structure of the file: a damaged sector chain, string pool or table makes it
// read through a null pointer. The package is therefore read in a child process, and a child that
// dies, or gives no answer in time, stands for a package that could not be opened.
constexpr auto kChildTime = std::chrono::seconds(120);
constexpr std::size_t kMaxAnswerBytes = std::size_t{512} << 20;

void PutText(std::string& out, std::string_view text) {
    const auto size = static_cast<std::uint64_t>(text.size());
    out.append(reinterpret_cast<const char*>(&size), sizeof size);
    out.append(text);
}

bool TakeText(std::string_view& in, std::string& text) {
    std::uint64_t size = 0;
    if (in.size() < sizeof size) {
        return false;
    }
    std::memcpy(&size, in.data(), sizeof size);
    in.remove_prefix(sizeof size);
    if (size > in.size()) {
        return false;
    }
    text.assign(in.substr(0, static_cast<std::size_t>(size)));
    in.remove_prefix(static_cast<std::size_t>(size));
    return true;
}

void PutOptional(std::string& out, const std::optional<std::string>& text) {
    out.push_back(text ? '1' : '0');
    if (text) {
        PutText(out, *text);
    }
}

bool TakeOptional(std::string_view& in, std::optional<std::string>& text) {
    if (in.empty() || (in.front() != '0' && in.front() != '1')) {
        return false;
    }
    const bool present = in.front() == '1';
    in.remove_prefix(1);
    text.reset();
    if (!present) {
        return true;
    }
    std::string value;
    if (!TakeText(in, value)) {
        return false;
    }
    text = std::move(value);
    return true;
}

std::string Encode(const MsiInfo& info) {
    std::string out = "I";
    PutText(out, std::to_string(info.Properties.size()));
    for (const auto& [name, value] : info.Properties) {
        PutText(out, name);
        PutText(out, value);
    }
    PutOptional(out, info.Template);
    PutOptional(out, info.Icon ? std::optional<std::string>(std::string(info.Icon->begin(), info.Icon->end()))
                               : std::nullopt);
    PutOptional(out, info.ExternalMedia);
    return out;
}

std::optional<MsiInfo> Decode(std::string_view in) {
    MsiInfo info;
    std::string count;
    if (!TakeText(in, count) || count.empty() || count.size() > 6 ||
        !std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    for (std::size_t i = std::stoul(count); i > 0; --i) {
        std::string name;
        std::string value;
        if (!TakeText(in, name) || !TakeText(in, value)) {
            return std::nullopt;
        }
        info.Properties[std::move(name)] = std::move(value);
    }
    std::optional<std::string> icon;
    if (!TakeOptional(in, info.Template) || !TakeOptional(in, icon) || !TakeOptional(in, info.ExternalMedia) ||
        !in.empty()) {
        return std::nullopt;
    }
    if (icon) {
        info.Icon = std::vector<std::uint8_t>(icon->begin(), icon->end());
    }
    return info;
}

// The child's side of a read: the input is the icon flag and the path's UTF-8 text.
std::string ReadInChild(std::string_view input) {
    if (input.empty()) {
        return {};
    }
    const bool withIcon = input.front() == '1';
    try {
        return Encode(MsiDatabase::Read(MsiApi::System(), Platform::PathFromUtf8(input.substr(1)), withIcon));
    } catch (const InvalidDataError& error) {
        return std::string("E") + error.what();
    }
}

const Platform::IsolatedWorkRegistration kReadInChild("msi-database-read", &ReadInChild);

} // namespace

MsiInfo MsiDatabase::Read(const std::filesystem::path& path, bool withIcon) {
    const auto answer = Platform::RunIsolated("msi-database-read", (withIcon ? "1" : "0") + Platform::PathToUtf8(path),
                                              kMaxAnswerBytes, kChildTime);
    if (answer && !answer->empty()) {
        const std::string_view body = std::string_view(*answer).substr(1);
        if (answer->front() == 'E') {
            throw InvalidDataError(std::string(body));
        }
        if (answer->front() == 'I') {
            if (auto info = Decode(body)) {
                return std::move(*info);
            }
        }
    }
    throw InvalidDataError("It could not be opened as a Windows Installer package (error " +
                           std::to_string(MsiResult::InvalidData) + ").");
}

MsiInfo MsiDatabase::Read(const MsiApi& api, const std::filesystem::path& path, bool withIcon) {
    std::unique_ptr<MsiDatabaseHandle> database;
    const auto opened = api.OpenDatabaseReadOnly(path, database);
    if (opened != MsiResult::Success || !database) {
        throw InvalidDataError("It could not be opened as a Windows Installer package (error " +
                               std::to_string(opened) + ").");
    }

    MsiInfo info;
    info.Properties = ReadProperties(*database);

    bool compressedByDefault = false;
    std::unique_ptr<MsiSummaryInfo> summary;
    if (database->GetSummaryInformation(summary) == MsiResult::Success && summary) {
        info.Template = summary->GetString(MsiSummaryProperty::Template);
        const auto wordCount = summary->GetInteger(MsiSummaryProperty::WordCount);
        compressedByDefault = wordCount && (*wordCount & kWordCountCompressed) != 0;
    }
    summary.reset();

    if (withIcon) {
        const auto productIcon = info.Properties.find("ARPPRODUCTICON");
        info.Icon =
            ReadIcon(*database, productIcon == info.Properties.end() ? std::nullopt
                                                                     : std::optional<std::string>(productIcon->second));
    }
    info.ExternalMedia = ExternalMedia(*database, compressedByDefault);
    return info;
}

} // namespace Lumapak::PackageEngine::Installers

#include "Lumapak/PackageEngine/Packages/Package.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Language/LanguageEngine.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Tools/Names.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Packages/InstallOptionsFactory.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

namespace Lumapak::PackageEngine::Packages {

namespace Text = Core::Text;
namespace CoreTools = Core::CoreTools;

namespace {

void AppendLengthAndText(std::string& out, std::string_view text) {
    out += std::to_string(Text::Utf16Length(text));
    out += ':';
    out += text;
}

std::optional<std::string> NormalizeScope(const std::optional<std::string>& scope) {
    if (!scope || Text::Trim(*scope).empty()) {
        return std::nullopt;
    }
    return Text::ToLowerInvariant(*scope);
}

bool HasAsciiDigit(std::string_view text) { return std::any_of(text.begin(), text.end(), Text::IsAsciiDigit); }

// A step of the icon rules that needs a part the text does not have.
struct MissingPart {};

const std::string& Part(const std::vector<std::string>& parts, std::size_t index) {
    if (index >= parts.size()) {
        throw MissingPart{};
    }
    return parts[index];
}

// The text after the first separator; "" without one (all parts but the first, joined again).
std::string AfterFirst(std::string_view text, char separator) {
    const auto found = text.find(separator);
    return found == std::string_view::npos ? std::string() : std::string(text.substr(found + 1));
}

std::string JoinAllButLastFour(const std::vector<std::string>& parts, std::string_view separator) {
    if (parts.size() < 4) {
        throw MissingPart{};
    }
    return Text::Join(std::vector<std::string>(parts.begin(), parts.end() - 4), separator);
}

std::string IconBase(std::string_view managerName, std::string_view sourceName, const std::string& id) {
    if (managerName == "Winget") {
        if (sourceName == "Steam") {
            const auto parts = Text::Split(Text::ToLowerInvariant(id), '\\');
            return std::string(Text::Trim(Text::ReplaceAll(parts.back(), "steam app ", "steam-")));
        }
        if (sourceName == "Local PC") {
            return Text::Split(id, '\\').back();
        }
        if (sourceName == "Microsoft Store") {
            const auto position = [&id](char c) {
                const auto found = id.find(c);
                return found == std::string::npos ? -1L : static_cast<long>(found);
            };
            if (position('_') < position('.')) {
                return JoinAllButLastFour(Text::Split(Part(Text::Split(id, '\\'), 1), '_'), "_");
            }
            return JoinAllButLastFour(Text::Split(AfterFirst(id, '.'), '_'), "_");
        }
        return AfterFirst(id, '.');
    }
    if (managerName == "Scoop") {
        return Text::ReplaceAll(id, ".app", "");
    }
    if (managerName == "Chocolatey") {
        return Text::ReplaceAll(Text::ReplaceAll(id, ".install", ""), ".portable", "");
    }
    if (managerName == "vcpkg") {
        const std::string beforeColon = Text::Split(id, ':').front();
        return Text::Split(beforeColon, '[').front();
    }
    return id;
}

// The accessible name's pattern in the language in effect. Rows ask by the thousand, so it is
// translated once per language engine; a reload makes a new engine, which the kept weak reference
// tells apart from the old one (it keeps the old one's control block, not it). Kept process-wide
// behind a lock rather than per thread: a per-thread object with a destructor is unsafe at thread
// exit under the Windows toolchain. Shared, so a row takes a reference instead of a copy.
std::shared_ptr<const std::string> AccessibleNamePattern() {
    static std::mutex lock;
    static std::weak_ptr<const Core::Language::LanguageEngine> translatedBy;
    static std::shared_ptr<const std::string> pattern;
    const auto engine = CoreTools::LanguageEngineInstance();
    const std::lock_guard guard(lock);
    if (translatedBy.expired() || translatedBy.owner_before(engine) || engine.owner_before(translatedBy)) {
        pattern = std::make_shared<const std::string>(engine->Translate("Package {name} from {manager}"));
        translatedBy = engine;
    }
    return pattern;
}

// Text::ReplaceAll's result, built in one buffer of the final size: a row's name is made from
// its pattern by two of them, and growing the text piece by piece costs a few allocations each.
std::string ReplaceEvery(std::string_view text, std::string_view from, std::string_view to) {
    std::size_t hits = 0;
    for (auto at = text.find(from); at != std::string_view::npos; at = text.find(from, at + from.size())) {
        ++hits;
    }
    std::string out;
    out.reserve(text.size() - hits * from.size() + hits * to.size());
    std::size_t pos = 0;
    for (auto at = text.find(from); at != std::string_view::npos; at = text.find(from, pos)) {
        out.append(text.substr(pos, at - pos));
        out.append(to);
        pos = at + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

std::string AccessibleNameOf(std::string_view name, std::string_view managerLabel) {
    // Replaced one after the other, as ever: a "{manager}" the name brings is replaced too.
    return ReplaceEvery(ReplaceEvery(*AccessibleNamePattern(), "{name}", name), "{manager}", managerLabel);
}

// The value in `slot`, made by `make` when there is none yet, from any thread: a reader that finds
// none makes one and publishes it unless another reader's came first (the values are the same),
// so every reader sees one complete value that lives as long as the row.
template <class T, class Make> const T& PublishedOnce(std::atomic<const T*>& slot, Make&& make) {
    if (const T* known = slot.load(std::memory_order_acquire)) {
        return *known;
    }
    auto fresh = std::make_unique<const T>(make());
    const T* first = nullptr;
    if (slot.compare_exchange_strong(first, fresh.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
        return *fresh.release();
    }
    return *first;
}

} // namespace

Package::Package(std::string name, std::string id, std::string version, std::string newVersion,
                 std::shared_ptr<Interfaces::IManagerSource> source,
                 std::shared_ptr<Interfaces::IPackageManager> manager,
                 std::optional<OverridenInstallationOptions> overrides)
    : name_(std::move(name)), id_(std::move(id)), version_(std::move(version)), newVersion_(std::move(newVersion)),
      source_(source ? std::move(source) : throw Core::ArgumentError("A package needs a source.")),
      manager_(manager ? std::move(manager) : throw Core::ArgumentError("A package needs a manager.")),
      overrides_(overrides.value_or(OverridenInstallationOptions())),
      scope_(overrides ? overrides->Scope : std::nullopt), normalizedScope_(NormalizeScope(scope_)),
      identity_(InstallationIdentity::Create(*manager_, *source_, id_, overrides_.Scope, overrides_.Architecture)),
      identityHash_(CoreTools::HashStringAsLong(identity_.CanonicalValue())) {}

Package::~Package() {
    delete versions_.load();
    delete digests_.load();
    delete iconId_.load();
    delete accessibleName_.load();
    delete propertyChanged_.load();
}

const Package::LaterDigests& Package::Digests() const {
    return PublishedOnce(digests_, [this] {
        LaterDigests digests;
        // The canonical value is built once and extended in place for the two hashes.
        std::string text = identity_.CanonicalValue();
        digests.StorageKey = InstallationIdentity::StorageKeyOf(text);
        AppendLengthAndText(text, version_);
        digests.IdentityVersionHash = CoreTools::HashStringAsLong(text);
        AppendLengthAndText(text, newVersion_);
        digests.RowHash = CoreTools::HashStringAsLong(text);
        return digests;
    });
}

const Package::ParsedVersions& Package::Versions() const {
    return PublishedOnce(versions_, [this] {
        auto parsed = CoreTools::VersionStringToStruct(version_);
        // An installed row offers its own version: it is parsed once.
        auto parsedNew = newVersion_ == version_ ? parsed : CoreTools::VersionStringToStruct(newVersion_);
        return ParsedVersions{std::move(parsed), std::move(parsedNew)};
    });
}

const std::string& Package::IconId() const {
    return PublishedOnce(iconId_, [this] { return GenerateIconId(); });
}

const std::string& Package::AccessibleName() const {
    return PublishedOnce(accessibleName_, [this] { return AccessibleNameOf(name_, source_->DisplayLabel()); });
}

Package::PropertyChangedEvent& Package::PropertyChanged() {
    if (PropertyChangedEvent* known = propertyChanged_.load(std::memory_order_acquire)) {
        return *known;
    }
    auto fresh = std::make_unique<PropertyChangedEvent>();
    PropertyChangedEvent* first = nullptr;
    if (propertyChanged_.compare_exchange_strong(first, fresh.get(), std::memory_order_acq_rel,
                                                 std::memory_order_acquire)) {
        return *fresh.release();
    }
    return *first;
}

void Package::SetTag(Enums::RowTag value) {
    tag_.store(value);
    OnPropertyChanged("Tag");
}

void Package::SetIsChecked(bool value) {
    isChecked_.store(value);
    OnPropertyChanged("IsChecked");
}

void Package::OnPropertyChanged(const std::string& propertyName) {
    PropertyChangedEvent* event = propertyChanged_.load(std::memory_order_acquire);
    if (event != nullptr && event->SubscriberCount() > 0) {
        event->Raise(this, propertyName);
    }
}

PackageDetails& Package::Details() {
    std::call_once(detailsOnce_, [this] { details_ = std::make_unique<PackageDetails>(*this); });
    return *details_;
}

bool Package::Equals(const Interfaces::IPackage& other) const {
    if (&other == this) {
        return true;
    }
    return other.Identity() == identity_ && other.Version() == version_ && other.NewVersion() == newVersion_;
}

bool Package::Equals(const Interfaces::IPackage* other) const { return other != nullptr && Equals(*other); }

std::int32_t Package::HighestChangedVersionComponent() const {
    const auto& versions = Versions();
    if (versions.Parsed == CoreTools::Version::Unknown || versions.ParsedNew == CoreTools::Version::Unknown) {
        return 0;
    }
    return versions.Parsed.FirstDifferingComponent(versions.ParsedNew);
}

bool Package::IsUpdateMinor(std::int32_t level) const {
    return offersUpdate_ && HighestChangedVersionComponent() >= level;
}

Core::Runtime::Task<InstallOptions> Package::GetInstallOptions() {
    return InstallOptionsFactory::LoadApplicableAsync(shared_from_this());
}

bool Package::IsUpdateMajor() const {
    if (!offersUpdate_ || !HasAsciiDigit(version_) || !HasAsciiDigit(newVersion_)) {
        return false;
    }
    if (const auto& versions = Versions();
        versions.Parsed != CoreTools::Version::Unknown && versions.ParsedNew != CoreTools::Version::Unknown) {
        return HighestChangedVersionComponent() == 1;
    }
    const auto installedMajor = CoreTools::GetMajorVersion(version_);
    const auto offeredMajor = CoreTools::GetMajorVersion(newVersion_);
    return installedMajor && offeredMajor && *installedMajor != *offeredMajor;
}

std::string Package::GenerateIconId() const {
    std::string base;
    try {
        base = IconBase(manager_->Name(), source_->Name(), id_);
    } catch (...) {
        // Every failure of the rules, a missing part included, falls back to the identifier.
        base = id_;
    }
    // Most managers' rules keep the identifier, whose lowered form the identity already holds.
    std::string icon = base == id_ ? identity_.PackageId() : Text::ToLowerInvariant(base);
    std::replace_if(
        icon.begin(), icon.end(), [](char c) { return c == '_' || c == '.' || c == ' ' || c == '/' || c == ','; }, '-');
    return icon;
}

} // namespace Lumapak::PackageEngine::Packages

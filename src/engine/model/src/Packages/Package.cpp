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

// The accessible name's pattern in the language in effect. Every row of a listing asks, so it is
// translated once per language engine; a reload makes a new engine, which the kept weak reference
// tells apart from the old one (it keeps the old one's control block, not it). Kept process-wide
// behind a lock rather than per thread: a per-thread object with a destructor is unsafe at thread
// exit under the Windows toolchain.
std::string AccessibleNamePattern() {
    static std::mutex lock;
    static std::weak_ptr<const Core::Language::LanguageEngine> translatedBy;
    static std::string pattern;
    const auto engine = CoreTools::LanguageEngineInstance();
    const std::lock_guard guard(lock);
    if (translatedBy.expired() || translatedBy.owner_before(engine) || engine.owner_before(translatedBy)) {
        pattern = engine->Translate("Package {name} from {manager}");
        translatedBy = engine;
    }
    return pattern;
}

} // namespace

Package::Package(std::string name, std::string id, std::string version, std::string newVersion,
                 std::shared_ptr<Interfaces::IManagerSource> source,
                 std::shared_ptr<Interfaces::IPackageManager> manager,
                 std::optional<OverridenInstallationOptions> overrides)
    : name_(std::move(name)), id_(std::move(id)), version_(std::move(version)), newVersion_(std::move(newVersion)),
      parsedVersion_(CoreTools::VersionStringToStruct(version_)),
      // An installed row offers its own version: it is parsed once.
      parsedNewVersion_(newVersion_ == version_ ? parsedVersion_ : CoreTools::VersionStringToStruct(newVersion_)),
      source_(source ? std::move(source) : throw Core::ArgumentError("A package needs a source.")),
      manager_(manager ? std::move(manager) : throw Core::ArgumentError("A package needs a manager.")),
      overrides_(overrides.value_or(OverridenInstallationOptions())),
      scope_(overrides ? overrides->Scope : std::nullopt), normalizedScope_(NormalizeScope(scope_)),
      identity_(InstallationIdentity::Create(*manager_, *source_, id_, overrides_.Scope, overrides_.Architecture)),
      identityHash_(CoreTools::HashStringAsLong(identity_.CanonicalValue())), iconId_(GenerateIconId()),
      accessibleName_(Text::ReplaceAll(Text::ReplaceAll(AccessibleNamePattern(), "{name}", name_), "{manager}",
                                       source_->DisplayLabel())) {
    OnPropertyChanged("Tag");
}

Package::~Package() { delete digests_.load(); }

const Package::LaterDigests& Package::Digests() const {
    if (const LaterDigests* known = digests_.load(std::memory_order_acquire)) {
        return *known;
    }
    auto fresh = std::make_unique<LaterDigests>();
    // The canonical value is built once and extended in place for the two hashes.
    std::string text = identity_.CanonicalValue();
    fresh->StorageKey = InstallationIdentity::StorageKeyOf(text);
    AppendLengthAndText(text, version_);
    fresh->IdentityVersionHash = CoreTools::HashStringAsLong(text);
    AppendLengthAndText(text, newVersion_);
    fresh->RowHash = CoreTools::HashStringAsLong(text);
    const LaterDigests* first = nullptr;
    if (digests_.compare_exchange_strong(first, fresh.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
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
    if (propertyChanged_.SubscriberCount() > 0) {
        propertyChanged_.Raise(this, propertyName);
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
    if (parsedVersion_ == CoreTools::Version::Unknown || parsedNewVersion_ == CoreTools::Version::Unknown) {
        return 0;
    }
    return parsedVersion_.FirstDifferingComponent(parsedNewVersion_);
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
    if (parsedVersion_ != CoreTools::Version::Unknown && parsedNewVersion_ != CoreTools::Version::Unknown) {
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

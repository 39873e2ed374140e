/*
 * Holds the table that ties each projected WinGet type to its class and interface IDs, and creates
 * COM objects from such IDs. A type is looked up with ValidateType, the resulting model gives the
 * class ID for a context, and the standard factory passes both IDs to the platform layer. A failed
 * activation becomes an exception carrying the IDs, the result code and the trust setting, which
 * callers can ask whether the failure is one they should expect. The table is shared, built on
 * first use and not changed afterwards.
 */
#include "Lumapak/PackageEngine/WinGet/WinGetComActivation.h"

#include "Lumapak/Core/Text/Strings.h"

#include <algorithm>
#include <array>

namespace Lumapak::PackageEngine::WinGet {

using Core::Text::Guid;
namespace Strings = Core::Text;

namespace {

constexpr std::string_view ApiNamespace = "Microsoft.Management.Deployment.";

// The IDs come from literals in the table below, so a malformed one is reported as a bug in the
// program, not as a runtime condition.
Guid ParseTableGuid(std::string_view text) {
    auto guid = Guid::Parse(text);
    if (!guid) {
        throw Core::BugError("The WinGet class table holds a malformed class ID: " + std::string(text));
    }
    return *guid;
}

// T supplies only the type identity used for lookup. The names and IDs are passed separately, and
// the compiler cannot check that they belong to T, so a new row needs care.
template <class T>
ClassModel Row(std::string_view className, std::string_view interfaceName, std::string_view prod,
               std::string_view dev) {
    ClassModel model;
    // Keeping a pointer is fine because type_info objects live until the program ends.
    model.ProjectedClassType = &typeid(T);
    model.ProjectedClassName = std::string(ApiNamespace) + std::string(className);
    model.InterfaceName = std::string(ApiNamespace) + std::string(interfaceName);
    // The interface ID is looked up by the full name, so InterfaceName has to be set first.
    model.Iid = FromComGuid(Deployment::DefaultInterfaceId(model.InterfaceName));
    model.Clsids.emplace(static_cast<std::int32_t>(ClsidContext::Prod), ParseTableGuid(prod));
    model.Clsids.emplace(static_cast<std::int32_t>(ClsidContext::Dev), ParseTableGuid(dev));
    return model;
}

std::string ContextText(ClsidContext context) {
    switch (context) {
    case ClsidContext::Prod: return "Prod";
    case ClsidContext::Dev: return "Dev";
    }
    // Reached for a value outside the named contexts, which then shows up as its number in the
    // error text of GetClsid.
    return std::to_string(static_cast<std::int32_t>(context));
}

} // namespace

// The bytes are handed over in their stored order, here and in the reverse conversion, so a round
// trip gives the same ID.
Platform::ComGuid ToComGuid(const Guid& guid) { return guid.Bytes; }

Guid FromComGuid(const Platform::ComGuid& guid) { return Guid{guid}; }

// Throws for a context the class has no entry for, so callers never receive an empty ID.
Guid ClassModel::GetClsid(ClsidContext context) const {
    const auto it = Clsids.find(static_cast<std::int32_t>(context));
    if (it == Clsids.end()) {
        throw Core::InvalidOperationError(ProjectedClassName + " is not implemented in context " +
                                          ContextText(context));
    }
    return it->second;
}

const std::vector<ClassModel>& ClassesDefinition::Models() {
    // Initialized once, on the first call, even when threads race for it. If a row throws, the
    // table stays unbuilt and the next call tries again. References to its entries remain valid
    // afterwards because the vector is const.
    static const std::vector<ClassModel> models = {
        Row<Deployment::IPackageManager>("PackageManager", "IPackageManager", "C53A4F16-787E-42A4-B304-29EFFB4BF597",
                                         "74CB3139-B7C5-4B9E-9388-E6616DEA288C"),
        Row<Deployment::FindPackagesOptions>("FindPackagesOptions", "IFindPackagesOptions",
                                             "572DED96-9C60-4526-8F92-EE7D91D38C1A",
                                             "1BD8FF3A-EC50-4F69-AEEE-DF4C9D3BAA96"),
        Row<Deployment::CreateCompositePackageCatalogOptions>(
            "CreateCompositePackageCatalogOptions", "ICreateCompositePackageCatalogOptions",
            "526534B8-7E46-47C8-8416-B1685C327D37", "EE160901-B317-4EA7-9CC6-5355C6D7D8A7"),
        Row<Deployment::InstallOptions>("InstallOptions", "IInstallOptions", "1095F097-EB96-453B-B4E6-1613637F3B14",
                                        "44FE0580-62F7-44D4-9E91-AA9614AB3E86"),
        Row<Deployment::UninstallOptions>("UninstallOptions", "IUninstallOptions",
                                          "E1D9A11E-9F85-4D87-9C17-2B93143ADB8D",
                                          "AA2A5C04-1AD9-46C4-B74F-6B334AD7EB8C"),
        Row<Deployment::PackageMatchFilter>("PackageMatchFilter", "IPackageMatchFilter",
                                            "D02C9DAF-99DC-429C-B503-4E504E4AB000",
                                            "3F85B9F4-487A-4C48-9035-2903F8A6D9E8"),
    };
    return models;
}

const ClassModel& ClassesDefinition::ValidateType(const std::type_info& type) {
    const auto& models = Models();
    // Compares the type_info objects and not their addresses, since one type may have several
    // type_info objects across modules.
    const auto it = std::find_if(models.begin(), models.end(),
                                 [&](const ClassModel& model) { return *model.ProjectedClassType == type; });
    if (it == models.end()) {
        throw Core::InvalidOperationError(Core::DemangledTypeName(type) + " is not a projected class type.");
    }
    return *it;
}

// CreateMessage runs before the base class and the members exist, so it gets everything it needs
// as arguments.
WinGetComActivationException::WinGetComActivationException(const Guid& clsid, const Guid& iid, std::int32_t hresult,
                                                           bool allowLowerTrustRegistration)
    : Core::ComError(CreateMessage(clsid, iid, hresult, allowLowerTrustRegistration), hresult), clsid_(clsid),
      iid_(iid), allowLowerTrustRegistration_(allowLowerTrustRegistration) {}

bool WinGetComActivationException::IsExpectedFallbackCondition() const {
    switch (HResult()) {
    case Platform::ComResult::ClassNotRegistered:
    case Platform::ComResult::FileNotFound:
    case Platform::ComResult::ElementNotFound:
    case Platform::ComResult::TypeNotFoundInMetadata: return true;
    default: break;
    }
    // The code decides first. Other codes still count when the message, which includes the
    // system's description, contains one of these two phrases.
    const std::string_view message = what();
    return Strings::ContainsIgnoreCase(message, "Element not found") ||
           Strings::ContainsIgnoreCase(message, "Typename or Namespace was not found in metadata file");
}

std::string WinGetComActivationException::CreateMessage(const Guid& clsid, const Guid& iid, std::int32_t hresult,
                                                        bool allowLowerTrustRegistration) {
    return "WinGet COM activation failed for CLSID " + clsid.ToString() + " (IID " + iid.ToString() +
           ", AllowLowerTrustRegistration=" + (allowLowerTrustRegistration ? "True" : "False") +
           "): " + DescribeHResult(hresult);
}

// The two phrases that IsExpectedFallbackCondition searches for are also produced here, so a
// change of wording has to be made in both places.
std::string WinGetComActivationException::DescribeHResult(std::int32_t hresult) {
    switch (hresult) {
    case Platform::ComResult::ClassNotRegistered: return "Class not registered";
    case Platform::ComResult::FileNotFound: return "File not found";
    case Platform::ComResult::ElementNotFound: return "Element not found";
    case Platform::ComResult::TypeNotFoundInMetadata: return "Typename or Namespace was not found in metadata file";
    default: break;
    }
    // Only negative values are failures, so only they are looked up in the system's messages. A
    // blank message counts as none, and the code is then printed in hexadecimal.
    if (hresult < 0) {
        if (auto text = Platform::SystemResultCodeMessage(hresult); text && !Strings::Trim(*text).empty()) {
            return *text;
        }
    }
    return "HRESULT " + Platform::HResultHex(hresult);
}

// Covers an object that was created but lacks the interface. This is a plain ComError, so handlers
// for WinGetComActivationException do not catch it.
void WindowsPackageManagerFactory::ThrowNoInterface(const ClassModel& model) {
    throw Core::ComError("The WinGet COM server's " + model.ProjectedClassName + " object does not offer " +
                             model.InterfaceName + ".",
                         Platform::ComResult::NoInterface);
}

WindowsPackageManagerStandardFactory::WindowsPackageManagerStandardFactory(
    ClsidContext context, bool allowLowerTrustRegistration, std::shared_ptr<Platform::IComActivationFactory> platform)
    : WindowsPackageManagerFactory(context), allowLowerTrustRegistration_(allowLowerTrustRegistration),
      platform_(platform ? std::move(platform) : Platform::SystemComActivationFactory()) {}

std::uint32_t WindowsPackageManagerStandardFactory::ClassContext() const noexcept {
    // The lower-trust flag is added to the local server flag and does not replace it; 0U adds no
    // bit.
    return Platform::ClassContextLocalServer |
           (allowLowerTrustRegistration_ ? Platform::ClassContextAllowLowerTrustRegistration : 0U);
}

// Returns the result code as it is, without throwing. CreateObject is the variant that turns a
// failure into an exception.
Platform::ComActivationResult WindowsPackageManagerStandardFactory::CoCreateInstanceRaw(const Guid& clsid,
                                                                                        const Guid& iid) const {
    return platform_->CreateInstance(ToComGuid(clsid), ClassContext(), ToComGuid(iid));
}

std::optional<std::filesystem::path> WindowsPackageManagerStandardFactory::LocalServerImage(const Guid& clsid) const {
    // Uses the same class context as CoCreateInstanceRaw, so the lookup is made under the
    // conditions of the activation it precedes.
    return platform_->LocalServerImage(ToComGuid(clsid), ClassContext());
}

std::shared_ptr<Platform::IComObject> WindowsPackageManagerStandardFactory::CreateObject(const Guid& clsid,
                                                                                         const Guid& iid) const {
    auto result = CoCreateInstanceRaw(clsid, iid);
    // A negative HRESULT means failure; success codes other than zero, such as 1, pass.
    if (result.HResult < 0) {
        throw WinGetComActivationException(clsid, iid, result.HResult, allowLowerTrustRegistration_);
    }
    // Object is a member of a local, which a return statement does not move by itself, hence the
    // explicit move.
    return std::move(result.Object);
}

} // namespace Lumapak::PackageEngine::WinGet

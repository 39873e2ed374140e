#pragma once
// Activation of the Windows Package Manager's COM classes (Microsoft.Management.Deployment), served
// out of process by App Installer: the class-ID table, its class-ID and interface-ID lookups, the
// factory that activates one projected class through the platform's activation call, and the error
// of a failed activation with the classification the manager uses to tell "the API is not
// available here" from a failure worth a full report.

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Guid.h"
#include "Lumapak/Platform/ComActivation.h"
#include "Lumapak/Platform/HResultText.h"
#include "Lumapak/Platform/PackageDeploymentApi.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace Lumapak::PackageEngine::WinGet {

namespace Deployment = Platform::Deployment;

// The class-ID set an activation uses. The program only ever activates with Prod.
enum class ClsidContext : std::int32_t { Prod = 0, Dev = 1 };

// One row of the class table.
struct ClassModel {
    // Our type that stands for the projected class: the object interface for PackageManager, the
    // option value for the option classes.
    const std::type_info* ProjectedClassType = nullptr;
    // "Microsoft.Management.Deployment.PackageManager".
    std::string ProjectedClassName;
    // The class's default interface ("Microsoft.Management.Deployment.IPackageManager") and its
    // identifier, the one an activation asks for.
    std::string InterfaceName;
    Core::Text::Guid Iid;
    // Class ID by context value; every row fills Prod and Dev.
    std::map<std::int32_t, Core::Text::Guid> Clsids;

    // The class ID for `context`. A context the row has none for raises InvalidOperationError
    // "<projected class name> is not implemented in context <Prod|Dev, else the number>".
    Core::Text::Guid GetClsid(ClsidContext context) const;
};

class ClassesDefinition {
public:
    // The rows in table order: PackageManager, FindPackagesOptions,
    // CreateCompositePackageCatalogOptions, InstallOptions, UninstallOptions, PackageMatchFilter.
    // Built once, read-only afterwards.
    static const std::vector<ClassModel>& Models();

    // The row of the projected class `type`; any other type raises InvalidOperationError
    // "<type name> is not a projected class type.".
    static const ClassModel& ValidateType(const std::type_info& type);
    template <class T> static const ClassModel& ValidateType() { return ValidateType(typeid(T)); }
    template <class T> static Core::Text::Guid GetClsid(ClsidContext context) {
        return ValidateType<T>().GetClsid(context);
    }
    template <class T> static Core::Text::Guid GetIid() { return ValidateType<T>().Iid; }
};

// A failed activation of one class.
class WinGetComActivationException : public Core::ComError {
public:
    WinGetComActivationException(const Core::Text::Guid& clsid, const Core::Text::Guid& iid, std::int32_t hresult,
                                 bool allowLowerTrustRegistration);

    const Core::Text::Guid& Clsid() const noexcept { return clsid_; }
    const Core::Text::Guid& Iid() const noexcept { return iid_; }
    std::int32_t HResult() const noexcept { return ResultCode(); }
    bool AllowLowerTrustRegistration() const noexcept { return allowLowerTrustRegistration_; }
    // "0x80040154": the code as eight upper-case hexadecimal digits.
    std::string HResultHex() const { return Platform::HResultHex(HResult()); }
    // DescribeHResult of the code.
    std::string Reason() const { return DescribeHResult(HResult()); }
    // The API is simply not available on this machine: one of the four codes DescribeHResult names,
    // or a message that holds "Element not found" or "Typename or Namespace was not found in
    // metadata file" (ignoring case).
    bool IsExpectedFallbackCondition() const;

    // "WinGet COM activation failed for CLSID <clsid> (IID <iid>, AllowLowerTrustRegistration=True|False):
    // <DescribeHResult>", identifiers in lower-case hyphenated form.
    static std::string CreateMessage(const Core::Text::Guid& clsid, const Core::Text::Guid& iid, std::int32_t hresult,
                                     bool allowLowerTrustRegistration);
    // "Class not registered" (0x80040154), "File not found" (0x80070002), "Element not found"
    // (0x80070490), "Typename or Namespace was not found in metadata file" (0x8000000F); another
    // failure code: the system's text for it when it has one; otherwise "HRESULT 0x<digits>".
    static std::string DescribeHResult(std::int32_t hresult);

    const char* TypeName() const noexcept override { return "WinGetComActivationException"; }

private:
    Core::Text::Guid clsid_;
    Core::Text::Guid iid_;
    bool allowLowerTrustRegistration_;
};

// What CreateInstance<T> gives: a live object for the object classes, a fresh value for the option
// classes (which are values on our side; their activation proves the server still answers, as
// the object the API's own projection would build needs it).
template <class T>
using ProjectedObject = std::conditional_t<std::is_base_of_v<Platform::IComObject, T>, std::shared_ptr<T>, T>;

// Creates the projected classes of the table. Immutable; may be shared by threads.
class WindowsPackageManagerFactory {
public:
    explicit WindowsPackageManagerFactory(ClsidContext context) : context_(context) {}
    virtual ~WindowsPackageManagerFactory() = default;

    ClsidContext Context() const noexcept { return context_; }

    // An object of projected class T: its class ID for Context(), its default interface, then the
    // concrete factory's activation. Raises what ValidateType and GetClsid raise, the activation's
    // WinGetComActivationException, and ComError (E_NOINTERFACE) when the object the server
    // created does not offer T.
    template <class T> ProjectedObject<T> CreateInstance() const {
        const ClassModel& model = ClassesDefinition::ValidateType<T>();
        const Core::Text::Guid clsid = model.GetClsid(context_);
        auto object = CreateObject(clsid, model.Iid);
        if constexpr (std::is_base_of_v<Platform::IComObject, T>) {
            auto projected = std::dynamic_pointer_cast<T>(object);
            if (!projected) {
                ThrowNoInterface(model);
            }
            return projected;
        } else {
            return T{};
        }
    }

protected:
    // One activation of `clsid` as `iid`: the live object, or raises WinGetComActivationException.
    virtual std::shared_ptr<Platform::IComObject> CreateObject(const Core::Text::Guid& clsid,
                                                               const Core::Text::Guid& iid) const = 0;

private:
    [[noreturn]] static void ThrowNoInterface(const ClassModel& model);
    ClsidContext context_;
};

// The factory over the platform's activation call (CoCreateInstance on Windows).
class WindowsPackageManagerStandardFactory final : public WindowsPackageManagerFactory {
public:
    WindowsPackageManagerStandardFactory(
        ClsidContext context, bool allowLowerTrustRegistration,
        std::shared_ptr<Platform::IComActivationFactory> platform = Platform::CurrentComActivationFactory());

    bool AllowLowerTrustRegistration() const noexcept { return allowLowerTrustRegistration_; }
    // The local-server context (4), with the allow-lower-trust-registration flag when set
    // (0x4000004).
    std::uint32_t ClassContext() const noexcept;

    // The platform's activation call: no outer object, ClassContext().
    Platform::ComActivationResult CoCreateInstanceRaw(const Core::Text::Guid& clsid, const Core::Text::Guid& iid) const;
    // The server program an activation of `clsid` through this factory would start, as the class
    // registrations ClassContext() admits name it; none when none does.
    std::optional<std::filesystem::path> LocalServerImage(const Core::Text::Guid& clsid) const;

protected:
    // A negative result raises WinGetComActivationException (class ID, IID, result,
    // AllowLowerTrustRegistration); any other result gives the object.
    std::shared_ptr<Platform::IComObject> CreateObject(const Core::Text::Guid& clsid,
                                                       const Core::Text::Guid& iid) const override;

private:
    bool allowLowerTrustRegistration_;
    std::shared_ptr<Platform::IComActivationFactory> platform_;
};

// Conversions between the engine's identifiers and the platform's.
Platform::ComGuid ToComGuid(const Core::Text::Guid& guid);
Core::Text::Guid FromComGuid(const Platform::ComGuid& guid);

} // namespace Lumapak::PackageEngine::WinGet

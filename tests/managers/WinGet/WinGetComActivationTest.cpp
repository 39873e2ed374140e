/*
 * Checks the path from a projected type to an activated COM object. A table maps the type to its
 * class and interface IDs, a factory passes these with its class context to an activation server,
 * and a failing result code becomes an exception that says whether a fallback is expected. The
 * factory tests mostly run against a fake server, which plays scripted outcomes and records the
 * attempts it receives, so the order of calls within a test matters. One test uses the system's
 * own factory instead and relies on the classes being unregistered there.
 */
#include "Lumapak/PackageEngine/WinGet/WinGetComActivation.h"

#include "FakePackageDeployment.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

namespace {

using namespace Lumapak::PackageEngine::WinGet;
using Lumapak::Core::ComError;
using Lumapak::Core::InvalidOperationError;
using Lumapak::Core::Text::Guid;
namespace Platform = Lumapak::Platform;
namespace D = Lumapak::Platform::Deployment;

// The parse result is dereferenced unchecked, so the text has to be a well-formed GUID.
Guid G(std::string_view text) { return *Guid::Parse(text); }

// The system's text for a failure code as the expectations name it: Windows' own words (which
// Linux's table repeats); wine's message tables word some codes their own way or lack them, so
// under wine the text is whatever that system gives.
std::string SystemText(std::int32_t code, const std::string& windowsText) {
    // Failure codes have the top bit set and are negative as signed 32-bit values. A code such as
    // 0x00000001 is not a failure, so its expected text is the same on every system.
    if (code >= 0 || !VkzTest::RunningUnderWine()) {
        return windowsText;
    }
    // A failure code the system has no words for is expected as its hex form, the same fallback
    // the tested code has to produce.
    return Platform::SystemResultCodeMessage(code).value_or("HRESULT " + Platform::HResultHex(code));
}

TEST(WinGetComClassTable, HoldsEveryClassWithBothClassIdsInTableOrder) {
    struct Row {
        const std::type_info& type;
        const char* name;
        const char* interfaceName;
        const char* prod;
        const char* dev;
    };
    // The rows stand in the table's order, because the loop below pairs them with the models by
    // index.
    const Row rows[] = {
        {typeid(D::IPackageManager), "PackageManager", "IPackageManager", "C53A4F16-787E-42A4-B304-29EFFB4BF597",
         "74CB3139-B7C5-4B9E-9388-E6616DEA288C"},
        {typeid(D::FindPackagesOptions), "FindPackagesOptions", "IFindPackagesOptions",
         "572DED96-9C60-4526-8F92-EE7D91D38C1A", "1BD8FF3A-EC50-4F69-AEEE-DF4C9D3BAA96"},
        {typeid(D::CreateCompositePackageCatalogOptions), "CreateCompositePackageCatalogOptions",
         "ICreateCompositePackageCatalogOptions", "526534B8-7E46-47C8-8416-B1685C327D37",
         "EE160901-B317-4EA7-9CC6-5355C6D7D8A7"},
        {typeid(D::InstallOptions), "InstallOptions", "IInstallOptions", "1095F097-EB96-453B-B4E6-1613637F3B14",
         "44FE0580-62F7-44D4-9E91-AA9614AB3E86"},
        {typeid(D::UninstallOptions), "UninstallOptions", "IUninstallOptions", "E1D9A11E-9F85-4D87-9C17-2B93143ADB8D",
         "AA2A5C04-1AD9-46C4-B74F-6B334AD7EB8C"},
        {typeid(D::PackageMatchFilter), "PackageMatchFilter", "IPackageMatchFilter",
         "D02C9DAF-99DC-429C-B503-4E504E4AB000", "3F85B9F4-487A-4C48-9035-2903F8A6D9E8"},
    };
    const auto& models = ClassesDefinition::Models();
    // This has to stop the test on a mismatch: the loop runs to the size of the table and would
    // read past the end of the rows if the table were longer.
    ASSERT_EQ(models.size(), std::size(rows));
    for (std::size_t i = 0; i < models.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        const ClassModel& model = ClassesDefinition::ValidateType(rows[i].type);
        // Comparing addresses shows that the lookup returns the table's own entry and not a copy,
        // and that the entry sits at the expected index.
        EXPECT_EQ(&model, &models[i]);
        EXPECT_EQ(model.ProjectedClassName, std::string("Microsoft.Management.Deployment.") + rows[i].name);
        EXPECT_EQ(model.InterfaceName, std::string("Microsoft.Management.Deployment.") + rows[i].interfaceName);
        EXPECT_EQ(model.GetClsid(ClsidContext::Prod), G(rows[i].prod));
        EXPECT_EQ(model.GetClsid(ClsidContext::Dev), G(rows[i].dev));
        // The interface ID is not written out in the rows but looked up by interface name, so this
        // ties the table to the deployment interfaces' own IDs.
        EXPECT_EQ(model.Iid, FromComGuid(D::DefaultInterfaceId(model.InterfaceName)));
        EXPECT_EQ(model.Clsids.size(), 2u);
    }
    EXPECT_EQ(ClassesDefinition::GetClsid<D::IPackageManager>(ClsidContext::Prod).ToString(),
              "c53a4f16-787e-42a4-b304-29effb4bf597");
    // Index 5 is the last row above, PackageMatchFilter.
    EXPECT_EQ(ClassesDefinition::GetIid<D::PackageMatchFilter>(), models[5].Iid);
}

TEST(WinGetComClassTable, InterfaceIdsAreDistinctPerClass) {
    const auto& models = ClassesDefinition::Models();
    for (std::size_t i = 0; i < models.size(); ++i) {
        // Starting at i + 1 compares each pair once and no entry with itself; six classes give 15
        // comparisons.
        for (std::size_t j = i + 1; j < models.size(); ++j) {
            EXPECT_NE(models[i].Iid, models[j].Iid) << models[i].InterfaceName << " " << models[j].InterfaceName;
        }
    }
}

TEST(WinGetComClassTable, RefusesUnknownTypesAndContexts) {
    struct NotAClass {};
    try {
        ClassesDefinition::ValidateType<NotAClass>();
        ADD_FAILURE() << "an unknown type validated";
    } catch (const InvalidOperationError& e) {
        // The message holds the fully qualified type name, including the enclosing test function,
        // so renaming this test or its suite changes the expected text.
        EXPECT_STREQ(e.what(), "(anonymous namespace)::WinGetComClassTable_RefusesUnknownTypesAndContexts_Test::"
                               "TestBody()::NotAClass is not a projected class type.");
    }
    // An interface of the same deployment API is refused as well when the table has no entry for
    // it.
    EXPECT_THROW(ClassesDefinition::GetIid<D::IPackageCatalog>(), InvalidOperationError);
    try {
        // The cast forges a context outside the known ones. The message then shows the bare
        // number, whereas a known context missing from a model is shown by name, as the last case
        // here expects.
        ClassesDefinition::GetClsid<D::IPackageManager>(static_cast<ClsidContext>(2));
        ADD_FAILURE() << "context 2 gave a class ID";
    } catch (const InvalidOperationError& e) {
        EXPECT_STREQ(e.what(), "Microsoft.Management.Deployment.PackageManager is not implemented in context 2");
    }
    // This is a copy, so erasing a class ID leaves the shared table intact for the other tests.
    // The IDs are keyed by the context's integer value.
    ClassModel partial = ClassesDefinition::Models()[1];
    partial.Clsids.erase(static_cast<std::int32_t>(ClsidContext::Dev));
    try {
        partial.GetClsid(ClsidContext::Dev);
        ADD_FAILURE() << "a missing context gave a class ID";
    } catch (const InvalidOperationError& e) {
        EXPECT_STREQ(e.what(), "Microsoft.Management.Deployment.FindPackagesOptions is not implemented in context Dev");
    }
}

TEST(WinGetComActivationException, ClassifiesResultCodes) {
    struct Case {
        std::uint32_t code;
        bool expectedFallback;
        const char* reason;
        const char* hex;
    };
    // The first four codes are the ones that count as an expected fallback, and their reasons are
    // fixed texts. All others, even a success code, report false.
    const Case cases[] = {
        {0x80040154, true, "Class not registered", "0x80040154"},
        {0x80070002, true, "File not found", "0x80070002"},
        {0x80070490, true, "Element not found", "0x80070490"},
        {0x8000000F, true, "Typename or Namespace was not found in metadata file", "0x8000000F"},
        // Failures with a system text: the text, and no fallback.
        {0x80070005, false, "Access is denied.", "0x80070005"},
        {0x80004002, false, "No such interface supported", "0x80004002"},
        {0x80080005, false, "Server execution failed", "0x80080005"},
        {0x800706BA, false, "The RPC server is unavailable.", "0x800706BA"},
        // Without one: the code itself.
        {0x8A150001, false, "HRESULT 0x8A150001", "0x8A150001"},
        {0x00000001, false, "HRESULT 0x00000001", "0x00000001"},
    };
    const Guid clsid = ClassesDefinition::GetClsid<D::IPackageManager>(ClsidContext::Prod);
    const Guid iid = ClassesDefinition::GetIid<D::IPackageManager>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        const auto code = static_cast<std::int32_t>(c.code);
        const WinGetComActivationException error(clsid, iid, code, false);
        EXPECT_EQ(error.IsExpectedFallbackCondition(), c.expectedFallback);
        // Fallback reasons are compared literally on every system, since they do not come from the
        // system's message table; the rest go through SystemText because their wording may differ.
        const std::string reason = c.expectedFallback ? std::string(c.reason) : SystemText(code, c.reason);
        EXPECT_EQ(error.Reason(), reason);
        EXPECT_EQ(WinGetComActivationException::DescribeHResult(code), reason);
        EXPECT_EQ(error.HResultHex(), c.hex);
        EXPECT_EQ(error.HResult(), code);
        EXPECT_EQ(error.ResultCode(), code);
    }
}

TEST(WinGetComActivationException, MessageNamesClassInterfaceModeAndReason) {
    const Guid clsid = ClassesDefinition::GetClsid<D::IPackageManager>(ClsidContext::Prod);
    const Guid iid = ClassesDefinition::GetIid<D::IPackageManager>();
    const WinGetComActivationException standard(clsid, iid, Platform::ComResult::ClassNotRegistered, false);
    // The flag is spelled False or True with a capital in the message, and the IDs appear in lower
    // case without braces.
    EXPECT_EQ(std::string(standard.what()),
              "WinGet COM activation failed for CLSID c53a4f16-787e-42a4-b304-29effb4bf597 (IID " + iid.ToString() +
                  ", AllowLowerTrustRegistration=False): Class not registered");
    const WinGetComActivationException lower(clsid, iid, Platform::ComResult::AccessDenied, true);
    EXPECT_EQ(std::string(lower.what()),
              "WinGet COM activation failed for CLSID c53a4f16-787e-42a4-b304-29effb4bf597 (IID " + iid.ToString() +
                  ", AllowLowerTrustRegistration=True): " +
                  SystemText(Platform::ComResult::AccessDenied, "Access is denied."));
    EXPECT_TRUE(lower.AllowLowerTrustRegistration());
    EXPECT_EQ(lower.Clsid(), clsid);
    EXPECT_EQ(lower.Iid(), iid);
    EXPECT_STREQ(lower.TypeName(), "WinGetComActivationException");
    // A COM error of the engine's hierarchy, so the fallback tests treat it as one.
    const ComError& asComError = lower;
    EXPECT_EQ(asComError.ResultCode(), Platform::ComResult::AccessDenied);
}

TEST(WindowsPackageManagerStandardFactory, PassesTheClassContextOfItsModeAndTheTablesIds) {
    // An empty script lets every activation in this test succeed, and the server still records
    // each one for the comparison at the end.
    const auto server = VkzTest::FakeDeploymentServer::FromJson("{}");
    const WindowsPackageManagerStandardFactory packaged(ClsidContext::Prod, false, server);
    const WindowsPackageManagerStandardFactory lowerTrust(ClsidContext::Prod, true, server);
    EXPECT_EQ(packaged.ClassContext(), 4u);
    // 67108868 is 0x4000004: the 4 of the packaged mode plus the bit 0x4000000 that the
    // lower-trust mode adds.
    EXPECT_EQ(lowerTrust.ClassContext(), 67108868u);
    EXPECT_EQ(packaged.CreateInstance<D::IPackageManager>(), server->Manager());
    EXPECT_EQ(lowerTrust.CreateInstance<D::IPackageManager>(), server->Manager());
    // The options compare equal to a default-constructed value, yet asking for them still reaches
    // the server, as the third recorded attempt shows.
    const D::FindPackagesOptions options = lowerTrust.CreateInstance<D::FindPackagesOptions>();
    EXPECT_EQ(options, D::FindPackagesOptions{});
    const WindowsPackageManagerStandardFactory dev(ClsidContext::Dev, false, server);
    dev.CreateInstance<D::PackageMatchFilter>();

    const auto attempts = server->Attempts();
    // Four CreateInstance calls give four attempts, so constructing a factory activates nothing.
    // The assertion also keeps the index into the expected rows within bounds.
    ASSERT_EQ(attempts.size(), 4u);
    const auto& manager = ClassesDefinition::Models()[0];
    const auto& find = ClassesDefinition::Models()[1];
    const auto& filter = ClassesDefinition::Models()[5];
    const VkzTest::FakeActivationAttempt expected[] = {
        {ToComGuid(manager.GetClsid(ClsidContext::Prod)), 4u, ToComGuid(manager.Iid)},
        {ToComGuid(manager.GetClsid(ClsidContext::Prod)), 0x4000004u, ToComGuid(manager.Iid)},
        {ToComGuid(find.GetClsid(ClsidContext::Prod)), 0x4000004u, ToComGuid(find.Iid)},
        {ToComGuid(filter.GetClsid(ClsidContext::Dev)), 4u, ToComGuid(filter.Iid)},
    };
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        EXPECT_EQ(attempts[i], expected[i]) << "attempt " << i;
    }
}

TEST(WindowsPackageManagerStandardFactory, RaisesOnFailureCodesOnlyAndWhenTheObjectLacksTheInterface) {
    // The script is used up one entry per activation, so the four CreateInstance calls below have
    // to stay in this order: a failure code, the success code 1, a second failure code, then a
    // success that yields no object.
    const auto server =
        VkzTest::FakeDeploymentServer::FromJson(R"({"activation": ["0x80040154", 1, "0x80070005", "noObject"]})");
    const WindowsPackageManagerStandardFactory lowerTrust(ClsidContext::Prod, true, server);
    try {
        lowerTrust.CreateInstance<D::IPackageManager>();
        ADD_FAILURE() << "a failure code gave an object";
    } catch (const WinGetComActivationException& e) {
        EXPECT_EQ(e.HResultHex(), "0x80040154");
        EXPECT_TRUE(e.AllowLowerTrustRegistration());
        EXPECT_TRUE(e.IsExpectedFallbackCondition());
        EXPECT_EQ(e.Clsid(), ClassesDefinition::GetClsid<D::IPackageManager>(ClsidContext::Prod));
    }
    // A success code other than S_OK still gives the object.
    EXPECT_EQ(lowerTrust.CreateInstance<D::IPackageManager>(), server->Manager());
    // An option class fails as the server does.
    try {
        lowerTrust.CreateInstance<D::FindPackagesOptions>();
        ADD_FAILURE() << "a failed option activation gave a value";
    } catch (const WinGetComActivationException& e) {
        EXPECT_EQ(e.HResult(), Platform::ComResult::AccessDenied);
        EXPECT_FALSE(e.IsExpectedFallbackCondition());
        EXPECT_EQ(e.Clsid(), ClassesDefinition::GetClsid<D::FindPackagesOptions>(ClsidContext::Prod));
    }
    try {
        lowerTrust.CreateInstance<D::IPackageManager>();
        ADD_FAILURE() << "a success without an object gave a manager";
    } catch (const WinGetComActivationException&) {
        ADD_FAILURE() << "no interface is no activation failure";
    } catch (const ComError& e) {
        // The activation itself succeeded, so the missing object surfaces as a plain COM error
        // with the no-interface code and carries no fallback classification.
        EXPECT_EQ(e.ResultCode(), Platform::ComResult::NoInterface);
    }
}

TEST(WindowsPackageManagerStandardFactory, TheSystemFactoryHereRegistersNoClass) {
    for (const bool lowerTrust : {false, true}) {
        const WindowsPackageManagerStandardFactory factory(ClsidContext::Prod, lowerTrust,
                                                           Platform::SystemComActivationFactory());
        for (const auto& model : ClassesDefinition::Models()) {
            SCOPED_TRACE(model.ProjectedClassName);
            // The raw call reports the failure through its result code and a null object instead
            // of throwing; CreateInstance below turns the same code into the exception.
            const auto raw = factory.CoCreateInstanceRaw(model.GetClsid(ClsidContext::Prod), model.Iid);
            EXPECT_EQ(raw.HResult, Platform::ComResult::ClassNotRegistered);
            EXPECT_EQ(raw.Object, nullptr);
            EXPECT_EQ(factory.LocalServerImage(model.GetClsid(ClsidContext::Prod)), std::nullopt);
        }
        try {
            factory.CreateInstance<D::IPackageManager>();
            ADD_FAILURE() << "the system factory activated a class";
        } catch (const WinGetComActivationException& e) {
            EXPECT_TRUE(e.IsExpectedFallbackCondition());
            EXPECT_EQ(e.Reason(), "Class not registered");
        }
    }
    EXPECT_EQ(Platform::CurrentComActivationFactory(), Platform::SystemComActivationFactory());
    {
        const auto fake = VkzTest::FakeDeploymentServer::FromJson("{}");
        // The override lasts until the end of this block. The check after the block proves that
        // the system factory is current again.
        const Platform::ScopedComActivationFactoryOverride scope(fake);
        EXPECT_EQ(Platform::CurrentComActivationFactory(), fake);
        // With no server argument the factory takes the current one, so it has to be created while
        // the override is in place.
        const WindowsPackageManagerStandardFactory current(ClsidContext::Prod, false);
        EXPECT_EQ(current.CreateInstance<D::IPackageManager>(), fake->Manager());
    }
    EXPECT_EQ(Platform::CurrentComActivationFactory(), Platform::SystemComActivationFactory());
}

TEST(ComResultCategory, PlatformCallFailuresCarryTheirCode) {
    try {
        Platform::ThrowComResult(Platform::ComResult::AccessDenied, "Connect");
        ADD_FAILURE();
    } catch (const std::system_error& e) {
        // The category is compared as well as the value, because the same number in another error
        // category would be a different error.
        EXPECT_EQ(e.code().category(), Platform::ComResultCategory());
        EXPECT_EQ(e.code().value(), Platform::ComResult::AccessDenied);
        EXPECT_EQ(std::string(e.what()),
                  "Connect: " + SystemText(Platform::ComResult::AccessDenied, "Access is denied."));
    }
    // A code without a system text falls back to its hex form here too, matching the reason the
    // activation exception gives for it.
    EXPECT_EQ(Platform::ComResultCategory().message(static_cast<int>(0x8A150001u)), "HRESULT 0x8A150001");
}

} // namespace

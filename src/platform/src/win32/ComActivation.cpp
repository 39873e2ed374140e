// Windows: activations through CoCreateInstance in the process's multithreaded apartment, the local
// server a class registration names, and the system's message texts for result codes.
#include "Lumapak/Platform/ComActivation.h"

#include "WideText.h"
#include "WindowsApi.h"

#include <objbase.h>

#include <cwctype>
#include <string>
#include <vector>

namespace Lumapak::Platform {

namespace {

// The identifier's text form shows Data1..Data3 most significant byte first, then Data4 as stored.
GUID ToGuid(const ComGuid& bytes) {
    GUID guid{};
    guid.Data1 = (static_cast<unsigned long>(bytes[0]) << 24) | (static_cast<unsigned long>(bytes[1]) << 16) |
                 (static_cast<unsigned long>(bytes[2]) << 8) | bytes[3];
    guid.Data2 = static_cast<unsigned short>((bytes[4] << 8) | bytes[5]);
    guid.Data3 = static_cast<unsigned short>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) {
        guid.Data4[i] = bytes[static_cast<std::size_t>(8 + i)];
    }
    return guid;
}

// "{C53A4F16-787E-42A4-B304-29EFFB4BF597}", the form the class registrations' key names take.
std::wstring RegistryName(const ComGuid& bytes) {
    static constexpr wchar_t digits[] = L"0123456789ABCDEF";
    std::wstring text = L"{";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += L'-';
        }
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return text + L"}";
}

// The object a server created, released when the last holder lets go. The apartment it lives in
// is the process's multithreaded one, kept for the process's life (CoIncrementMTAUsage), so the
// release may happen on any thread.
class ComObjectHolder final : public IComObject {
public:
    explicit ComObjectHolder(IUnknown* object) : object_(object) {}
    ~ComObjectHolder() override { object_->Release(); }
    ComObjectHolder(const ComObjectHolder&) = delete;
    ComObjectHolder& operator=(const ComObjectHolder&) = delete;

private:
    IUnknown* object_;
};

// Keeps the multithreaded apartment for the process's life; a failure stays the activation's answer.
HRESULT JoinMultithreadedApartment() {
    static const HRESULT joined = [] {
        CO_MTA_USAGE_COOKIE cookie{};
        return CoIncrementMTAUsage(&cookie);
    }();
    return joined;
}

// The program path of a server command line: the quoted part, else the text through ".exe", else
// the whole text.
std::wstring ProgramOfCommandLine(std::wstring_view commandLine) {
    while (!commandLine.empty() && std::iswspace(commandLine.front())) {
        commandLine.remove_prefix(1);
    }
    if (!commandLine.empty() && commandLine.front() == L'"') {
        const auto end = commandLine.find(L'"', 1);
        return std::wstring(commandLine.substr(1, end == std::wstring_view::npos ? std::wstring_view::npos : end - 1));
    }
    std::wstring lower(commandLine);
    for (auto& c : lower) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    if (const auto exe = lower.find(L".exe"); exe != std::wstring::npos) {
        return std::wstring(commandLine.substr(0, exe + 4));
    }
    while (!commandLine.empty() && std::iswspace(commandLine.back())) {
        commandLine.remove_suffix(1);
    }
    return std::wstring(commandLine);
}

// The default value of "<root>\Software\Classes\CLSID\{clsid}\LocalServer32", environment
// references expanded; none when the key or value is missing.
std::optional<std::wstring> LocalServerCommandLine(HKEY root, const ComGuid& clsid) {
    const std::wstring key = L"Software\\Classes\\CLSID\\" + RegistryName(clsid) + L"\\LocalServer32";
    DWORD size = 0;
    const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ;
    if (RegGetValueW(root, key.c_str(), nullptr, flags, nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0) {
        return std::nullopt;
    }
    std::vector<wchar_t> value(size / sizeof(wchar_t) + 1);
    size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (RegGetValueW(root, key.c_str(), nullptr, flags, nullptr, value.data(), &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::wstring(value.data());
}

class SystemFactory final : public IComActivationFactory {
public:
    ComActivationResult CreateInstance(const ComGuid& clsid, std::uint32_t classContext, const ComGuid& iid) override {
        if (const HRESULT joined = JoinMultithreadedApartment(); FAILED(joined)) {
            return {static_cast<std::int32_t>(joined), nullptr};
        }
        const GUID classId = ToGuid(clsid);
        const GUID interfaceId = ToGuid(iid);
        void* object = nullptr;
        const HRESULT result =
            CoCreateInstance(classId, nullptr, static_cast<DWORD>(classContext), interfaceId, &object);
        if (FAILED(result) || object == nullptr) {
            return {FAILED(result) ? static_cast<std::int32_t>(result) : ComResult::NoInterface, nullptr};
        }
        return {static_cast<std::int32_t>(result), std::make_shared<ComObjectHolder>(static_cast<IUnknown*>(object))};
    }

    // A registration of lower trust is the user's own (HKEY_CURRENT_USER's classes): it counts, ahead
    // of the machine's, only when the context admits it.
    std::optional<std::filesystem::path> LocalServerImage(const ComGuid& clsid, std::uint32_t classContext) override {
        if ((classContext & ClassContextLocalServer) == 0) {
            return std::nullopt;
        }
        std::optional<std::wstring> commandLine;
        if ((classContext & ClassContextAllowLowerTrustRegistration) != 0) {
            commandLine = LocalServerCommandLine(HKEY_CURRENT_USER, clsid);
        }
        if (!commandLine) {
            commandLine = LocalServerCommandLine(HKEY_LOCAL_MACHINE, clsid);
        }
        if (!commandLine) {
            return std::nullopt;
        }
        const std::wstring program = ProgramOfCommandLine(*commandLine);
        if (program.empty()) {
            return std::nullopt;
        }
        return std::filesystem::path(program);
    }
};

// The system's text in `language` (0: the user's), trailing line end and blanks removed.
std::optional<std::string> MessageIn(std::int32_t code, DWORD language) {
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) {
        return std::nullopt;
    }
    std::wstring text(buffer, length);
    LocalFree(buffer);
    while (!text.empty() && std::iswspace(text.back())) {
        text.pop_back();
    }
    if (text.empty()) {
        return std::nullopt;
    }
    return detail::Narrow(text);
}

} // namespace

std::shared_ptr<IComActivationFactory> SystemComActivationFactory() {
    static const auto factory = std::make_shared<SystemFactory>();
    return factory;
}

// The English text first, which the callers' matches ("Element not found") expect and the log keeps
// the same on every machine; the user's language when the system has no English table.
std::optional<std::string> SystemResultCodeMessage(std::int32_t code) {
    if (auto english = MessageIn(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US))) {
        return english;
    }
    return MessageIn(code, 0);
}

} // namespace Lumapak::Platform

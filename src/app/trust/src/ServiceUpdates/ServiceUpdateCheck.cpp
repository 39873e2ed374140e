// One metadata check against the update service and the anti-rollback state it moves forward.

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Runtime/Gate.h"
#include "Lumapak/Core/Runtime/ThreadPool.h"
#include "Lumapak/Platform/FileSystem.h"
#include "VKZ/UpdateManager/Trust/ServiceUpdateJsonContext.h"
#include "VKZ/UpdateManager/Trust/VkzServiceUpdates.h"

#include <openssl/rand.h>

#include <system_error>

namespace VKZ::UpdateManager::Trust {

using Lumapak::Core::CryptographicError;
using Lumapak::Core::InvalidDataError;
namespace Net = Lumapak::Core::Net;
namespace Runtime = Lumapak::Core::Runtime;

namespace {

// One check at a time in the process: the periodic check, the card's and the re-check before an
// installer starts all read and write the same state.
Runtime::Gate& CheckGate() {
    static Runtime::Gate gate(1);
    return gate;
}

std::int64_t UnixSeconds(Runtime::UtcTime time) {
    return std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
}

std::string MakeNonce() {
    std::string bytes(32, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size())) != 1) {
        throw CryptographicError("Der Zufallsgenerator hat keine Nonce geliefert.");
    }
    return VkzServiceUpdates::Encode(bytes);
}

} // namespace

Net::HttpClient VkzServiceUpdates::Client() {
    Net::HttpClientHandler handler;
    handler.AllowAutoRedirect = false;
    // Decoders would run on bytes no signature covers yet; the service's answers are read as sent.
    handler.AutomaticDecompression = false;
    Net::HttpClient client(handler);
    client.SetTimeout(ClientTimeout);
    return client;
}

ServiceMetadataRequest VkzServiceUpdates::CreateMetadataRequest(const HttpsAddress& address) const {
    ServiceMetadataRequest request{address.ToUri(), {}};
    if (configuration_.RequestMsiMetadata) {
        request.Headers.emplace_back("X-VKZ-Package-Kind", "authenticode-msi");
    }
    return request;
}

ServiceUpdateState VkzServiceUpdates::ReadState() const {
    std::error_code error;
    const auto status = std::filesystem::status(statePath_, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        Lumapak::Core::ThrowFileFailure(statePath_, error, "Der Update-Sequenznachweis kann nicht gelesen werden");
    }
    if (!std::filesystem::exists(status)) {
        return ServiceUpdateState{configuration_.Endpoint, 0, 0};
    }
    // Checked before reading, so a huge file is never loaded, and after, for one that grew meanwhile.
    const auto tooLarge = [] { return InvalidDataError("Der Update-Sequenznachweis ist zu groß."); };
    if (std::filesystem::is_regular_file(status)) {
        const auto size = std::filesystem::file_size(statePath_, error);
        if (!error && size > MaxStateFileBytes) {
            throw tooLarge();
        }
    }
    std::string text;
    // A state that cannot be read must stop the check: taken as absent, it would let an older
    // answer through.
    if (const auto readError = Lumapak::Platform::ReadWholeFile(statePath_, text)) {
        Lumapak::Core::ThrowFileFailure(statePath_, readError, "Der Update-Sequenznachweis kann nicht gelesen werden");
    }
    if (text.size() > MaxStateFileBytes) {
        throw tooLarge();
    }
    const auto state = ServiceUpdateJsonContext::ReadState(text);
    if (!state) {
        throw InvalidDataError("Ungültiger Update-Sequenznachweis.");
    }
    return *state;
}

void VkzServiceUpdates::WriteState(const ServiceUpdateState& state) const {
    if (const auto error = Lumapak::Platform::CreatePrivateFolders(stateFolder_)) {
        Lumapak::Core::ThrowFileFailure(stateFolder_, error, "Der Ordner des Update-Sequenznachweises fehlt");
    }
    if (const auto error = Lumapak::Platform::WriteFileAtomically(statePath_, ServiceUpdateJsonContext::Write(state))) {
        Lumapak::Core::ThrowFileFailure(statePath_, error, "Der Update-Sequenznachweis kann nicht geschrieben werden");
    }
}

Runtime::Task<std::optional<ServiceRelease>> VkzServiceUpdates::CheckAsync(std::string currentVersion,
                                                                           Runtime::CancellationToken token) const {
    return Runtime::Run([self = *this, currentVersion = std::move(currentVersion), token] {
        return self.Check(currentVersion, token);
    });
}

std::optional<ServiceRelease> VkzServiceUpdates::Check(const std::string& currentVersion,
                                                       const Runtime::CancellationToken& token) const {
    ValidateConfiguration(configuration_);
    VersionNumber(currentVersion);

    Runtime::GateLease lease;
    {
        Runtime::ThreadPool::BlockingScope blocking;
        lease = CheckGate().Lease(token);
    }

    const ServiceUpdateState stored = ReadState();
    if (stored.Endpoint != configuration_.Endpoint || stored.Sequence < 0) {
        throw InvalidDataError("Der Update-Vertrauenspfad hat sich geändert. Konfiguration zuerst prüfen.");
    }
    if (UnixSeconds(Runtime::Clock::Current().UtcNow()) + MaxClockLagSeconds < stored.ServerTime) {
        throw InvalidDataError("Die Systemzeit liegt vor der zuletzt geprüften Serverzeit.");
    }

    const std::string nonce = MakeNonce();
    const HttpsAddress address =
        Https(*configuration_.Endpoint + "?channel=stable&platform=windows&arch=x64&currentVersion=" +
              Net::EscapeUriData(currentVersion) + "&nonce=" + nonce);

    // The exchange, body included, ends after 20 s, so a server that trickles bytes cannot hold the
    // gate; the caller's token still ends it at once.
    auto limit = Runtime::CancellationTokenSource::CreateLinked(token);
    limit.CancelAfter(CheckTimeLimit);
    Net::HttpClient client = Client();
    client.SetMaxResponseContentBufferSize(MaxResponseBytes);
    const ServiceMetadataRequest request = CreateMetadataRequest(address);
    // The status is judged at the headers, so a failure answer reports itself whatever its body's
    // size; only a success body is read, and only up to the limit.
    std::string content;
    Net::HttpResponseMessage response;
    try {
        response = client.GetStreaming(
            request.Address, request.Headers, [&](std::string_view piece) { content += piece; }, limit.Token());
    } catch (const Net::HttpResponseTooLargeError&) {
        throw InvalidDataError("VKZ-Updatemetadaten sind zu groß.");
    }
    // A redirect is a failure too: it is never followed.
    response.EnsureSuccessStatusCode();
    if (content.size() > MaxResponseBytes) {
        throw InvalidDataError("VKZ-Updatemetadaten sind zu groß.");
    }
    const auto body = ServiceUpdateJsonContext::ReadResponse(content);
    if (!body) {
        throw InvalidDataError("Leere VKZ-Updateantwort.");
    }
    const std::int64_t now = UnixSeconds(Runtime::Clock::Current().UtcNow());

    ValidateConfiguration(configuration_);
    const ServiceUpdateClaims claims =
        VerifySignedMetadata(body->Metadata.value_or(""), configuration_, currentVersion, nonce, now, stored.Sequence);
    WriteState(ServiceUpdateState{configuration_.Endpoint, claims.Sequence, std::max(stored.ServerTime, claims.Iat)});
    return claims.Release;
}

} // namespace VKZ::UpdateManager::Trust

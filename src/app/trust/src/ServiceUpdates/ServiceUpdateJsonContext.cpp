#include "VKZ/UpdateManager/Trust/ServiceUpdateJsonContext.h"

#include "Lumapak/Core/Json/Binding.h"

#include <boost/describe/class.hpp>

namespace VKZ::UpdateManager::Trust {

namespace Wire {

// The records as they stand on the wire: member names are the JSON names.
struct Release {
    OptionalText releaseId;
    OptionalText version;
    OptionalText url;
    std::int64_t size = 0;
    OptionalText sha256;
    OptionalText notes;
    OptionalText artifactKind;
};
BOOST_DESCRIBE_STRUCT(Release, (), (releaseId, version, url, size, sha256, notes, artifactKind))

struct Claims {
    std::int32_t v = 0;
    OptionalText iss;
    OptionalText aud;
    OptionalText productId;
    OptionalText channel;
    OptionalText platform;
    OptionalText arch;
    OptionalText currentVersion;
    OptionalText nonce;
    std::int64_t sequence = 0;
    std::int64_t iat = 0;
    std::int64_t exp = 0;
    std::optional<Release> release;
};
BOOST_DESCRIBE_STRUCT(Claims, (),
                      (v, iss, aud, productId, channel, platform, arch, currentVersion, nonce, sequence, iat, exp,
                       release))

struct Header {
    OptionalText alg;
    OptionalText kid;
    OptionalText typ;
};
BOOST_DESCRIBE_STRUCT(Header, (), (alg, kid, typ))

struct Response {
    OptionalText metadata;
};
BOOST_DESCRIBE_STRUCT(Response, (), (metadata))

struct State {
    OptionalText endpoint;
    std::int64_t sequence = 0;
    std::int64_t serverTime = 0;
};
BOOST_DESCRIBE_STRUCT(State, (), (endpoint, sequence, serverTime))

template <class T> struct StrictRules {
    static constexpr bool RejectUnknownMembers = true;
    static constexpr bool NullReadsAsEmpty = false;
    static constexpr bool RequireAllMembers = true;
};

} // namespace Wire

} // namespace VKZ::UpdateManager::Trust

namespace Lumapak::Core::Json {
template <>
struct JsonRecordRules<VKZ::UpdateManager::Trust::Wire::Release> : VKZ::UpdateManager::Trust::Wire::StrictRules<void> {
};
template <>
struct JsonRecordRules<VKZ::UpdateManager::Trust::Wire::Claims> : VKZ::UpdateManager::Trust::Wire::StrictRules<void> {};
template <>
struct JsonRecordRules<VKZ::UpdateManager::Trust::Wire::Header> : VKZ::UpdateManager::Trust::Wire::StrictRules<void> {};
template <>
struct JsonRecordRules<VKZ::UpdateManager::Trust::Wire::Response> : VKZ::UpdateManager::Trust::Wire::StrictRules<void> {
};
template <>
struct JsonRecordRules<VKZ::UpdateManager::Trust::Wire::State> : VKZ::UpdateManager::Trust::Wire::StrictRules<void> {};
} // namespace Lumapak::Core::Json

namespace VKZ::UpdateManager::Trust {

namespace {

namespace Json = Lumapak::Core::Json;

ServiceRelease FromWire(const Wire::Release& w) {
    return {w.releaseId, w.version, w.url, w.size, w.sha256, w.notes, w.artifactKind};
}
Wire::Release ToWire(const ServiceRelease& r) {
    return {r.ReleaseId, r.Version, r.Url, r.Size, r.Sha256, r.Notes, r.ArtifactKind};
}

ServiceUpdateClaims FromWire(const Wire::Claims& w) {
    return {w.v,
            w.iss,
            w.aud,
            w.productId,
            w.channel,
            w.platform,
            w.arch,
            w.currentVersion,
            w.nonce,
            w.sequence,
            w.iat,
            w.exp,
            w.release ? std::optional<ServiceRelease>(FromWire(*w.release)) : std::nullopt};
}
Wire::Claims ToWire(const ServiceUpdateClaims& c) {
    return {c.V,
            c.Iss,
            c.Aud,
            c.ProductId,
            c.Channel,
            c.Platform,
            c.Arch,
            c.CurrentVersion,
            c.Nonce,
            c.Sequence,
            c.Iat,
            c.Exp,
            c.Release ? std::optional<Wire::Release>(ToWire(*c.Release)) : std::nullopt};
}

ServiceUpdateHeader FromWire(const Wire::Header& w) { return {w.alg, w.kid, w.typ}; }
Wire::Header ToWire(const ServiceUpdateHeader& h) { return {h.Alg, h.Kid, h.Typ}; }
ServiceUpdateResponse FromWire(const Wire::Response& w) { return {w.metadata}; }
Wire::Response ToWire(const ServiceUpdateResponse& r) { return {r.Metadata}; }
ServiceUpdateState FromWire(const Wire::State& w) { return {w.endpoint, w.sequence, w.serverTime}; }
Wire::State ToWire(const ServiceUpdateState& s) { return {s.Endpoint, s.Sequence, s.ServerTime}; }

template <class W> auto Read(std::string_view text) -> std::optional<decltype(FromWire(std::declval<W>()))> {
    const boost::json::value document = Json::ParseJson(text);
    if (document.is_null()) {
        return std::nullopt;
    }
    return FromWire(Json::FromJson<W>(document));
}

template <class R> std::string Write(const R& record) {
    return Json::WriteJson(ToWire(record), Json::JsonWriterOptions{true, "\r\n"});
}

} // namespace

std::optional<ServiceRelease> ServiceUpdateJsonContext::ReadRelease(std::string_view json) {
    return Read<Wire::Release>(json);
}
std::optional<ServiceUpdateClaims> ServiceUpdateJsonContext::ReadClaims(std::string_view json) {
    return Read<Wire::Claims>(json);
}
std::optional<ServiceUpdateHeader> ServiceUpdateJsonContext::ReadHeader(std::string_view json) {
    return Read<Wire::Header>(json);
}
std::optional<ServiceUpdateResponse> ServiceUpdateJsonContext::ReadResponse(std::string_view json) {
    return Read<Wire::Response>(json);
}
std::optional<ServiceUpdateState> ServiceUpdateJsonContext::ReadState(std::string_view json) {
    return Read<Wire::State>(json);
}

std::string ServiceUpdateJsonContext::Write(const ServiceRelease& release) { return Trust::Write(release); }
std::string ServiceUpdateJsonContext::Write(const ServiceUpdateClaims& claims) { return Trust::Write(claims); }
std::string ServiceUpdateJsonContext::Write(const ServiceUpdateHeader& header) { return Trust::Write(header); }
std::string ServiceUpdateJsonContext::Write(const ServiceUpdateResponse& response) { return Trust::Write(response); }
std::string ServiceUpdateJsonContext::Write(const ServiceUpdateState& state) { return Trust::Write(state); }

} // namespace VKZ::UpdateManager::Trust

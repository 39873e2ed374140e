#include "src/Authenticode/Chain.h"

#include <curl/curl.h>
#include <openssl/pem.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Lumapak::Platform::AuthenticodeDetail {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t MaxCrlBytes = 32u * 1024u * 1024u;
constexpr std::size_t MaxAddressesPerCertificate = 4;
constexpr long ConnectTimeoutSeconds = 10;
constexpr long TransferTimeoutSeconds = 30;
// A fetched list is reused until its next update, at most this long; a failed fetch is not
// retried for a while, so that an offline machine does not wait on every check.
constexpr auto MaxCacheAge = std::chrono::hours(24);
constexpr auto FailureCacheAge = std::chrono::minutes(5);
constexpr std::size_t MaxCacheEntries = 64;

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    const std::size_t length = size * count;
    if (length > MaxCrlBytes - std::min(MaxCrlBytes, body->size())) {
        return 0; // aborts the transfer
    }
    body->append(data, length);
    return length;
}

CrlPtr Decode(const std::string& body) {
    const auto* p = reinterpret_cast<const unsigned char*>(body.data());
    if (CrlPtr crl{d2i_X509_CRL(nullptr, &p, static_cast<long>(body.size()))}) {
        return crl;
    }
    std::unique_ptr<BIO, OpenSslDeleter<BIO_free>> bio(BIO_new_mem_buf(body.data(), static_cast<int>(body.size())));
    if (!bio) {
        return nullptr;
    }
    return CrlPtr{PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr)};
}

CrlPtr Download(const std::string& url) {
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        return nullptr;
    }
    std::string body;
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 3L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, TransferTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(h) != CURLE_OK) {
        return nullptr;
    }
    return Decode(body);
}

struct CacheEntry {
    CrlPtr Crl; // null for a failed fetch
    Clock::time_point Expires;
};

std::mutex& CacheLock() {
    static std::mutex lock;
    return lock;
}

std::map<std::string, CacheEntry>& Cache() {
    static std::map<std::string, CacheEntry> cache;
    return cache;
}

Clock::time_point ExpiryOf(const X509_CRL* crl, Clock::time_point now) {
    Clock::time_point expires = now + MaxCacheAge;
    const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl);
    int days = 0;
    int seconds = 0;
    if (next != nullptr && ASN1_TIME_diff(&days, &seconds, nullptr, next) == 1) {
        const auto left = std::chrono::hours(24) * days + std::chrono::seconds(seconds);
        expires = std::min(expires, now + std::max<Clock::duration>(left, Clock::duration::zero()));
    }
    return expires;
}

// The list at `url`, from the cache or fetched; a new reference the caller owns, or null.
X509_CRL* Fetch(const std::string& url) {
    const Clock::time_point now = Clock::now();
    {
        std::lock_guard lock(CacheLock());
        auto& cache = Cache();
        if (auto it = cache.find(url); it != cache.end()) {
            if (it->second.Expires > now) {
                if (!it->second.Crl) {
                    return nullptr;
                }
                X509_CRL_up_ref(it->second.Crl.get());
                return it->second.Crl.get();
            }
            cache.erase(it);
        }
    }
    CrlPtr crl = Download(url);
    const Clock::time_point expires = crl ? ExpiryOf(crl.get(), now) : now + FailureCacheAge;
    X509_CRL* result = nullptr;
    if (crl) {
        X509_CRL_up_ref(crl.get());
        result = crl.get();
    }
    std::lock_guard lock(CacheLock());
    auto& cache = Cache();
    if (cache.size() >= MaxCacheEntries) {
        cache.clear();
    }
    cache[url] = CacheEntry{std::move(crl), expires};
    return result;
}

std::vector<std::string> DistributionPointAddresses(X509* certificate) {
    std::vector<std::string> addresses;
    std::unique_ptr<STACK_OF(DIST_POINT), OpenSslDeleter<CRL_DIST_POINTS_free>> points(
        static_cast<STACK_OF(DIST_POINT)*>(
            X509_get_ext_d2i(certificate, NID_crl_distribution_points, nullptr, nullptr)));
    if (!points) {
        return addresses;
    }
    for (int i = 0; i < sk_DIST_POINT_num(points.get()); ++i) {
        const DIST_POINT* point = sk_DIST_POINT_value(points.get(), i);
        if (point->distpoint == nullptr || point->distpoint->type != 0) {
            continue;
        }
        const GENERAL_NAMES* names = point->distpoint->name.fullname;
        for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, j);
            if (name->type != GEN_URI || addresses.size() >= MaxAddressesPerCertificate) {
                continue;
            }
            const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
            std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                             static_cast<std::size_t>(ASN1_STRING_length(uri)));
            if (text.find('\0') == std::string::npos &&
                (text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0)) {
                addresses.push_back(std::move(text));
            }
        }
    }
    return addresses;
}

} // namespace

void AddDistributionPointCrls(X509* certificate, STACK_OF(X509_CRL) * crls) {
    // Any one address of a distribution point serves the whole list.
    for (const std::string& url : DistributionPointAddresses(certificate)) {
        if (X509_CRL* crl = Fetch(url)) {
            if (sk_X509_CRL_push(crls, crl) <= 0) {
                X509_CRL_free(crl);
            }
            return;
        }
    }
}

} // namespace Lumapak::Platform::AuthenticodeDetail

/*
 * Issues a throwaway certificate chain and serves scripted answers over TLS to the client under
 * test. The server loads its certificate and key from the authority's files, then an accepting
 * thread hands each connection to a worker that shakes hands, reads the request head, records it
 * and sends the handler's bytes. One mutex guards the stop flag, the worker list and the recorded
 * requests, and a condition variable wakes workers that hold a connection open. Destruction sets
 * the flag and joins the threads before it releases the socket and the TLS context they use.
 */
#pragma once
// An HTTPS server on 127.0.0.1 for the self-update tests, over a test certificate authority of its
// own: the client trusts it only when the test installs a transport whose trust anchors are that
// authority's certificate. Each connection is served on a thread of its own, one request per
// connection; a handler may keep the connection open after its bytes, for the time-limit tests.

#include "LoopbackHttp.h"
#include "LoopbackSocket.h"
#include "TestSupport.h"

#include "Lumapak/Platform/PathText.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace VkzTest {

// A certificate authority and a server certificate for IP 127.0.0.1 it issued, made with OpenSSL's
// library, as PEM files.
class TestAuthority {
public:
    // The authority's certificate is made first, because issuing the server's copies the issuer
    // name and key identifier from it. The authority's private key is not written to a file.
    TestAuthority() {
        const KeyPtr caKey = NewKey();
        const KeyPtr serverKey = NewKey();
        const CertPtr ca = Issue(caKey.get(), nullptr, caKey.get(), "VKZ Test CA", true);
        const CertPtr server = Issue(serverKey.get(), ca.get(), caKey.get(), "127.0.0.1", false);
        Write(Certificate(), [&](BIO* out) { return PEM_write_bio_X509(out, ca.get()); });
        Write(ServerCertificate(), [&](BIO* out) { return PEM_write_bio_X509(out, server.get()); });
        // The null cipher leaves the key unencrypted, so the server can load it without a
        // passphrase.
        Write(ServerKey(), [&](BIO* out) {
            return PEM_write_bio_PrivateKey(out, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr);
        });
    }
    std::filesystem::path Certificate() const { return folder_.Path() / "ca.pem"; }
    std::filesystem::path ServerCertificate() const { return folder_.Path() / "server.pem"; }
    std::filesystem::path ServerKey() const { return folder_.Path() / "server.key"; }

private:
    using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
    using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

    // Empties OpenSSL's error queue for this thread first, so old entries don't confuse the result
    // of a later TLS call.
    [[noreturn]] static void Fail(const char* what) {
        ERR_clear_error();
        throw std::runtime_error(std::string("cannot make the test authority: ") + what);
    }

    static KeyPtr NewKey() {
        KeyPtr key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
        if (!key)
            Fail("no P-256 key");
        return key;
    }

    // A certificate of `subjectKey` named `commonName`, signed with `issuerKey`: by `issuer`, or by
    // itself when there is none. Valid from an hour ago for two days.
    static CertPtr Issue(EVP_PKEY* subjectKey, X509* issuer, EVP_PKEY* issuerKey, const char* commonName,
                             bool authority) {
        // Counts up across the whole process, so the two certificates of one authority get
        // different serial numbers: 1 and 2 for the first authority, 3 and 4 for the next.
        static long serial = 1;
        CertPtr cert(X509_new(), &X509_free);
        // Version value 2 means X.509 v3, which is needed for the extensions added below.
        if (!cert || X509_set_version(cert.get(), 2) != 1 ||
            ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++) != 1 ||
            X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) == nullptr ||
            X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2L * 24 * 3600) == nullptr ||
            X509_set_pubkey(cert.get(), subjectKey) != 1)
            Fail("no certificate");
        X509_NAME* name = X509_get_subject_name(cert.get());
        // The length -1 makes OpenSSL measure the null-terminated name. Without an issuer the
        // certificate's own subject name is used as the issuer name too, which makes it
        // self-signed.
        if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName),
                                       -1, -1, 0) != 1 ||
            X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name) != 1)
            Fail("no name");
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        // The context tells the extension code which certificates to take keys from: "hash" reads
        // the subject's key, and "keyid" reads the issuer's subject key identifier.
        X509V3_set_ctx(&context, issuer != nullptr ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
        const auto add = [&](int nid, const char* value) {
            X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
            if (extension == nullptr || X509_add_ext(cert.get(), extension, -1) != 1)
                Fail("no extension");
            // X509_add_ext stores a copy, so the extension made here still has to be freed.
            X509_EXTENSION_free(extension);
        };
        add(NID_subject_key_identifier, "hash");
        if (authority) {
            add(NID_basic_constraints, "critical,CA:TRUE");
            add(NID_key_usage, "critical,keyCertSign,cRLSign");
        } else {
            add(NID_authority_key_identifier, "keyid");
            add(NID_basic_constraints, "CA:FALSE");
            // A client connecting to an IP address matches it against this entry, so the common
            // name alone would not do.
            add(NID_subject_alt_name, "IP:127.0.0.1");
            add(NID_ext_key_usage, "serverAuth");
        }
        // Comes last because the signature covers the names, dates, key and extensions; a later
        // change would invalidate it. X509_sign returns the signature's size, hence the test for a
        // positive value.
        if (X509_sign(cert.get(), issuerKey, EVP_sha256()) <= 0)
            Fail("no signature");
        return cert;
    }

    static void Write(const std::filesystem::path& path, const std::function<int(BIO*)>& write) {
        BIO* out = BIO_new_file(Lumapak::Platform::PathToUtf8(path).c_str(), "wb");
        const bool written = out != nullptr && write(out) == 1;
        // Closes the file before a failure is raised. BIO_free accepts null, so a file that could
        // not be opened needs no separate branch.
        BIO_free(out);
        if (!written)
            Fail("cannot write a PEM file");
    }

    TempDir folder_;
};

class TlsLoopbackServer {
public:
    // Bytes is sent exactly as given, so the handler must supply the status line, headers and
    // blank line itself.
    struct Answer {
        std::string Bytes;
        // Keeps the connection open and silent after the bytes until the server stops.
        bool HoldOpen = false;
    };
    using Handler = std::function<Answer(const Http::Request&)>;

    // The certificate files are read here and not again, so the server keeps no reference to the
    // authority.
    TlsLoopbackServer(const TestAuthority& authority, Handler handler) : handler_(std::move(handler)) {
        context_ = SSL_CTX_new(TLS_server_method());
        const std::string certificate = Lumapak::Platform::PathToUtf8(authority.ServerCertificate());
        const std::string key = Lumapak::Platform::PathToUtf8(authority.ServerKey());
        if (!context_ || SSL_CTX_use_certificate_file(context_, certificate.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(context_, key.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("no TLS server context");
        listen_ = Http::detail::ListenOnLoopback(port_);
        // Started last, since the new thread uses the listening socket and the TLS context at
        // once. The members declared after acceptor_ are already constructed when this body runs.
        acceptor_ = std::thread([this] { Accept(); });
    }

    // The order matters. The flag is set under the lock so a waiting worker can't miss the wake-up
    // between testing it and going to sleep. The acceptor is joined before the workers because it
    // alone adds to the list, which can then be walked without the lock. The socket and context go
    // last, when no thread uses them.
    ~TlsLoopbackServer() {
        {
            std::lock_guard lock(lock_);
            stop_ = true;
        }
        stopped_.notify_all();
        acceptor_.join();
        for (auto& worker : workers_)
            worker.join();
        Http::detail::CloseSocket(listen_);
        SSL_CTX_free(context_);
    }

    TlsLoopbackServer(const TlsLoopbackServer&) = delete;
    TlsLoopbackServer& operator=(const TlsLoopbackServer&) = delete;

    std::string Origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
    // Returns a copy taken under the lock, so the caller can inspect it while workers record
    // further requests.
    std::vector<Http::Request> Requests() const {
        std::lock_guard lock(lock_);
        return requests_;
    }

private:
    bool Stopping() const {
        std::lock_guard lock(lock_);
        return stop_;
    }

    void Accept() {
        while (!Stopping()) {
            // The limited wait lets the loop look at the stop flag again even if no client
            // connects.
            if (!Http::detail::WaitReadable(listen_, 20))
                continue;
            const Http::detail::Socket connection = Http::detail::AcceptConnection(listen_);
            if (connection == Http::detail::kNoSocket)
                continue;
            // Held while the worker is added; the worker itself needs this lock only later, to
            // record its request. Finished threads stay in the list until the destructor joins
            // them.
            std::lock_guard lock(lock_);
            workers_.emplace_back([this, connection] { Serve(connection); });
        }
    }

    void Serve(Http::detail::Socket connection) {
        // A client that stops reading (one ending at a failure answer's head) must not end the test
        // process: OpenSSL writes without MSG_NOSIGNAL, so the write fails instead.
        Http::detail::BlockBrokenPipeSignal();
        Http::detail::SetReceiveTimeout(connection, 10000);
        SSL* ssl = SSL_new(context_);
        // OpenSSL takes a Windows socket through its int too.
        SSL_set_fd(ssl, static_cast<int>(connection));
        // A failed handshake, such as a client that rejects the certificate, goes straight to the
        // cleanup and records no request.
        if (SSL_accept(ssl) == 1) {
            if (auto request = ReadRequest(ssl)) {
                {
                    // Recorded before the handler runs, so a test that has received its answer
                    // also finds the request in Requests().
                    std::lock_guard lock(lock_);
                    requests_.push_back(*request);
                }
                // Runs on the connection's thread without the lock. Handlers may therefore run at
                // the same time and must guard state they share, and an exception leaving one
                // would end the process through std::terminate.
                const Answer answer = handler_(*request);
                // SSL_write may report fewer bytes than asked, so the loop continues from the
                // count sent so far and gives up on the first error. Empty bytes skip it
                // altogether.
                for (std::size_t at = 0; at < answer.Bytes.size();) {
                    const int sent =
                        SSL_write(ssl, answer.Bytes.data() + at, static_cast<int>(answer.Bytes.size() - at));
                    if (sent <= 0)
                        break;
                    at += static_cast<std::size_t>(sent);
                }
                if (answer.HoldOpen) {
                    std::unique_lock lock(lock_);
                    // Waiting releases the lock, so other connections go on being served. The
                    // predicate also covers a stop that was set before the wait began.
                    stopped_.wait(lock, [this] { return stop_; });
                }
                // Sends the TLS closing notice, so the client sees an orderly end of the data and
                // not a cut connection.
                SSL_shutdown(ssl);
            }
        }
        SSL_free(ssl);
        Http::detail::CloseSocket(connection);
        ERR_clear_error();
    }

    // Reads up to the blank line that ends the head; bytes after it are dropped, so a request body
    // does not reach the handler. A closed connection, a read error or 65536 bytes without a blank
    // line gives nullopt. The limit is tested before each read, so the buffer can pass it by up to
    // 4095 bytes.
    static std::optional<Http::Request> ReadRequest(SSL* ssl) {
        std::string data;
        char buffer[4096];
        while (data.find("\r\n\r\n") == std::string::npos && data.size() < 65536) {
            const int got = SSL_read(ssl, buffer, sizeof buffer);
            if (got <= 0)
                return std::nullopt;
            data.append(buffer, static_cast<std::size_t>(got));
        }
        const auto end = data.find("\r\n\r\n");
        if (end == std::string::npos)
            return std::nullopt;
        // Hands over the head without the blank line and without the line break that ends its last
        // line.
        return Http::detail::Parse(data.substr(0, end));
    }

    Handler handler_;
    SSL_CTX* context_ = nullptr;
    Http::detail::Socket listen_ = Http::detail::kNoSocket;
    int port_ = 0;
    std::thread acceptor_;
    // Mutable so that the const functions Requests and Stopping can lock it.
    mutable std::mutex lock_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::list<std::thread> workers_;
    std::vector<Http::Request> requests_;
};

} // namespace VkzTest

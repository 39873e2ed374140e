// libcurl and the protocol and TLS libraries it pulls in are opened when the first transfer starts,
// not when a program starts: most commands never make a request. These definitions stand in for
// the library's own entry points and forward to them once it is open; where it cannot be opened,
// each reports the failure a transfer already handles (no handle, an init failure).

#define CURL_DISABLE_TYPECHECK // the checking macros would rename the definitions below
#include <curl/curl.h>

#include "../SharedLibrary.h"

#include <cstdarg>

namespace {

Lumapak::Platform::Detail::SharedLibrary& Curl() {
    static Lumapak::Platform::Detail::SharedLibrary library("libcurl.so.4");
    return library;
}

template <typename Function> Function Entry(const char* name) {
    return reinterpret_cast<Function>(Curl().Symbol(name));
}

} // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    static const auto entry = Entry<CURLcode (*)(long)>("curl_global_init");
    return entry != nullptr ? entry(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
    static const auto entry = Entry<CURL* (*)()>("curl_easy_init");
    return entry != nullptr ? entry() : nullptr;
}

void curl_easy_cleanup(CURL* handle) {
    static const auto entry = Entry<void (*)(CURL*)>("curl_easy_cleanup");
    if (entry != nullptr) {
        entry(handle);
    }
}

CURLcode curl_easy_perform(CURL* handle) {
    static const auto entry = Entry<CURLcode (*)(CURL*)>("curl_easy_perform");
    return entry != nullptr ? entry(handle) : CURLE_FAILED_INIT;
}

// Every option takes one argument whose kind its number tells: below CURLOPTTYPE_OBJECTPOINT a
// long, then object and function pointers, then curl_off_t, then blob pointers.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    static const auto entry = Entry<CURLcode (*)(CURL*, CURLoption, ...)>("curl_easy_setopt");
    if (entry == nullptr) {
        return CURLE_FAILED_INIT;
    }
    va_list arguments;
    va_start(arguments, option);
    CURLcode result = CURLE_OK;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        result = entry(handle, option, va_arg(arguments, long));
    } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
        result = entry(handle, option, va_arg(arguments, curl_off_t));
    } else {
        result = entry(handle, option, va_arg(arguments, void*));
    }
    va_end(arguments);
    return result;
}

// Every info item is written through one pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    static const auto entry = Entry<CURLcode (*)(CURL*, CURLINFO, ...)>("curl_easy_getinfo");
    if (entry == nullptr) {
        return CURLE_FAILED_INIT;
    }
    va_list arguments;
    va_start(arguments, info);
    const CURLcode result = entry(handle, info, va_arg(arguments, void*));
    va_end(arguments);
    return result;
}

const char* curl_easy_strerror(CURLcode code) {
    static const auto entry = Entry<const char* (*)(CURLcode)>("curl_easy_strerror");
    return entry != nullptr ? entry(code) : "libcurl could not be loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    static const auto entry = Entry<curl_slist* (*)(curl_slist*, const char*)>("curl_slist_append");
    return entry != nullptr ? entry(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    static const auto entry = Entry<void (*)(curl_slist*)>("curl_slist_free_all");
    if (entry != nullptr) {
        entry(list);
    }
}

} // extern "C"

// Why a request failed, in words a site's person can act on, the same on
// libcurl and WinHTTP. The library's own text follows in brackets.
#pragma once

#include <string>

#include "base/seconds.hpp"

namespace common::detail {

// The time limit in the words below: "10", "2.5".
using base::seconds_text;

// "host:port" of an https address, for the words below.
inline std::string origin_of(const std::string& url) {
    const std::string scheme = "https://";
    const std::size_t start = url.rfind(scheme, 0) == 0 ? scheme.size() : 0;
    const std::size_t end = url.find_first_of("/?#", start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

inline std::string host_of(const std::string& url) {
    const std::string origin = origin_of(url);
    const std::size_t colon = origin.rfind(':');
    return colon == std::string::npos ? origin : origin.substr(0, colon);
}

inline std::string name_not_found(const std::string& url) {
    return "the service's name " + host_of(url) +
           " was not found: check this PC's network connection and DNS";
}

inline std::string proxy_name_not_found() {
    return "the proxy's name was not found: check the proxy setting (https_proxy, all_proxy)";
}

inline std::string connection_refused(const std::string& url) {
    return "nothing accepts connections at " + origin_of(url) +
           ": the service is down, or a firewall refuses the connection";
}

inline std::string cannot_reach(const std::string& url) {
    return origin_of(url) + " cannot be reached: check this PC's network connection and the firewall";
}

// Refused or unreachable, where the library does not tell them apart.
inline std::string cannot_connect(const std::string& url) {
    return "no connection to " + origin_of(url) +
           ": the service is down, or the network or a firewall is in the way";
}

inline std::string proxy_refused() {
    return "the proxy refused to connect to the service: check the proxy setting and the proxy's rules";
}

inline std::string no_answer_in_time(const std::string& seconds) {
    return "no answer from the service within " + seconds + " s: the service or the network is down or slow";
}

// Why the certificate was refused, for certificate_refused() and the site check.
inline std::string certificate_not_yet_valid() {
    return "the certificate is not valid yet (check this PC's date)";
}

inline std::string certificate_expired() {
    return "the certificate has expired (or this PC's date is wrong)";
}

// Where the library does not tell the two apart.
inline std::string certificate_out_of_date() {
    return "the certificate has expired or is not valid yet (or this PC's date is wrong)";
}

inline std::string certificate_revoked() { return "the certificate was revoked"; }

// `store`: where the library finds the CAs it trusts ("the trust store").
inline std::string untrusted_issuer(const std::string& store) {
    return "untrusted issuer: no CA of " + store + " signed the certificate";
}

inline std::string wrong_host_name() { return "wrong host name: the certificate is for another name"; }

inline std::string trust_store_unusable() { return "the trust store cannot be used"; }

// `problem`: why the certificate was refused, when known.
inline std::string certificate_refused(const std::string& problem) {
    return "the service's certificate was not accepted" + (problem.empty() ? std::string() : ": " + problem) +
           " (behind a TLS-inspecting firewall, trust its CA)";
}

inline std::string secure_channel_failed() {
    return "the secure connection to the service could not be set up (a certificate that is not accepted, "
           "a TLS-inspecting firewall, or a server that stopped answering during the handshake)";
}

inline std::string connection_broke_off() {
    return "the connection to the service broke off before the whole answer came";
}

// "words (library: raw)"
inline std::string with_raw(const std::string& words, const std::string& library, const std::string& raw) {
    return words + " (" + library + ": " + raw + ")";
}

}  // namespace common::detail

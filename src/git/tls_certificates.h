// The certificate authorities libgit2 reads when it starts, read on the first TLS session instead.
//
// libgit2 as Debian builds it (on mbedTLS) parses the whole system bundle of certificate
// authorities in git_libgit2_init: some 54 million instructions at the start of every command that
// uses git, most of which never open a TLS connection. The program defines the mbedTLS functions
// involved (libgit2, which the program loads at run time, calls the program's own, which it
// exports): while libgit2 starts, the bundle's file or directory is only noted against the chain it
// is for; it is parsed into that chain when a TLS session is first set up (before any handshake,
// on whatever path the connection came), and is dropped when libgit2 frees the chain. Outside the
// start every call goes straight to mbedTLS, so certificate settings made later (an explicit
// certificate file or directory) are read, and fail, as before.
#pragma once

#include <cstddef>
#include <functional>

namespace tarvic::git::tls {

// Runs `start` (libgit2's start) with the certificate files it loads on this thread noted instead
// of parsed.
void deferring_certificates(const std::function<void()>& start);

// The certificate files noted and not yet parsed.
std::size_t deferred_certificate_files();

}  // namespace tarvic::git::tls

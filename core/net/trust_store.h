// The certificate authorities the HTTP module's connections trust, parsed once for the whole
// process.
//
// libcurl parses its CA bundle for every new connection, and with a system bundle of over a
// hundred certificates that parse is most of what a connection costs (some 40 ms of CPU
// against 3 ms for the rest of the handshake); the launcher opens a connection for each
// command. libcurl's own cache of the parsed bundle does not help: it is kept per handle, and
// it is not used at all when a certificate folder is among the sources, as it is in the
// system's defaults. `trust_store` loads the sources libcurl would load (its
// built-in bundle file and certificate folder, or the development CA file with the system's
// folder) once and hands out the parsed store, which connections share read-only. A store is
// loaded again when its file changes or after a day, as libcurl's own cache would, so that an
// update of the system's bundle reaches a launcher left running.
//
// A source that cannot be read is remembered the same way: a large file that is not a bundle
// would otherwise be read again, under the store's one lock, for every connection.
#pragma once

#include <openssl/types.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace veldoran::core::http {

// The store for connections that trust `extra_ca` (a PEM file) and the system's certificate
// folder, or the system's own sources when `extra_ca` is empty. When a source cannot be read,
// why, in libcurl's words ("error setting certificate file: <file>"): the connections that
// need the trust then fail, and the source is read again only once its file is another (its
// device, inode, size or time changed) or a day has passed. A file that is not a regular one
// (a FIFO, a device, a folder) is such a source: it is refused at once, without being read or
// waited on.
std::expected<std::shared_ptr<X509_STORE>, std::string> trust_store(
    const std::optional<std::string>& extra_ca);

}  // namespace veldoran::core::http

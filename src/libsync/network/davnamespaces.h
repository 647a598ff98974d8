#pragma once

// The server's own WebDAV namespaces. Property names of these namespaces are
// written as the URI, ":" and the local name, e.g. "http://farhaven.org/ns:fileid".
namespace FHC {

/// The namespace of the server's file properties ("fileid", "permissions", "size", ...).
inline constexpr char fhNamespaceUri[] = "http://farhaven.org/ns";

/// The namespace of the client-facing extras ("is-encrypted").
inline constexpr char twNamespaceUri[] = "http://tidewell.org/ns";

} // namespace FHC

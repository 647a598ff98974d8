#pragma once

// The server's own copy of the dialect it speaks. Kept apart from the client's
// definitions on purpose: a fault shared by both would otherwise go unnoticed.

namespace FHC {
namespace TestServer {
namespace Dialect {

    constexpr const char *davNamespace = "DAV:";
    constexpr const char *fhNamespace = "http://farhaven.org/ns";
    constexpr const char *twNamespace = "http://tidewell.org/ns";
    constexpr const char *sabreNamespace = "http://sabredav.org/ns";

    constexpr const char *filesRoot = "/remote.php/dav/files/";
    constexpr const char *uploadsRoot = "/remote.php/dav/uploads/";
    constexpr const char *avatarsRoot = "/remote.php/dav/avatars/";
    constexpr const char *bulkPath = "/remote.php/dav/bulk";
    constexpr const char *jobStatusRoot = "/remote.php/dav/job-status/";

    // Capability values the client compares as text.
    constexpr const char *chunkingVersion = "1.0";
    constexpr const char *bulkUploadVersion = "1.0";

    constexpr const char *filePermissions = "RGDNVW";
    constexpr const char *directoryPermissions = "RGDNVCK";

    constexpr const char *maintenanceException = "Sabre\\DAV\\Exception\\ServiceUnavailable";

} // namespace Dialect
} // namespace TestServer
} // namespace FHC

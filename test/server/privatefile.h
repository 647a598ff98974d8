#pragma once

#include <QByteArray>
#include <QString>

namespace FHC {
namespace TestServer {
namespace PrivateFile {

    // Replaces the file whole with these bytes, readable and writable by its
    // owner only from the first byte on; false with why when it cannot.
    bool write(const QString &path, const QByteArray &content, QString *error);

} // namespace PrivateFile
} // namespace TestServer
} // namespace FHC

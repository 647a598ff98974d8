#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

namespace FHC {
namespace TestServer {
namespace PrivateFile {

    // Replaces the file whole with these bytes, readable and writable by its
    // owner only from the first byte on; false with why when it cannot.
    bool write(const QString &path, const QByteArray &content, QString *error);

    // The JSON document a store holds; a null one when there is no store yet.
    // False with why when it cannot be read or is no JSON.
    bool readJson(const QString &path, QJsonDocument *document, QString *error);

} // namespace PrivateFile
} // namespace TestServer
} // namespace FHC

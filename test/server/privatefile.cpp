/*
 * Writes and reads small store files, reporting failure as false plus a text in *error, which
 * stays untouched on success.
 */
#include "server/privatefile.h"

#include <QFile>
#include <QSaveFile>

namespace FHC {
namespace TestServer {
namespace PrivateFile {

    bool write(const QString &path, const QByteArray &content, QString *error)
    {
        // The bytes go to a temporary file that commit() renames over the path. When a step before
        // that fails, the old content stays in place and the temporary file is dropped.
        QSaveFile file(path);
        // Set on the file written beside, so the rename brings it along.
        if (file.open(QIODevice::WriteOnly) && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            && file.write(content) == content.size() && file.commit())
            return true;
        *error = file.errorString();
        return false;
    }

    bool readJson(const QString &path, QJsonDocument *document, QString *error)
    {
        *document = QJsonDocument();
        QFile file(path);
        // A missing file counts as success with a null document, so callers can start with an
        // empty store.
        if (!file.exists())
            return true;
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
            return false;
        }
        QJsonParseError parseError;
        *document = QJsonDocument::fromJson(file.readAll(), &parseError);
        // A file that exists but is empty fails here, unlike a missing one.
        if (parseError.error != QJsonParseError::NoError) {
            *error = QStringLiteral("%1 is no JSON: %2").arg(path, parseError.errorString());
            return false;
        }
        return true;
    }

} // namespace PrivateFile
} // namespace TestServer
} // namespace FHC

#include "server/privatefile.h"

#include <QSaveFile>

namespace FHC {
namespace TestServer {
namespace PrivateFile {

    bool write(const QString &path, const QByteArray &content, QString *error)
    {
        QSaveFile file(path);
        // Set on the file written beside, so the rename brings it along.
        if (file.open(QIODevice::WriteOnly) && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            && file.write(content) == content.size() && file.commit())
            return true;
        *error = file.errorString();
        return false;
    }

} // namespace PrivateFile
} // namespace TestServer
} // namespace FHC

#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace FHC {

/**
 * Which version of its base file a conflict copy was made from.
 * Empty fields and a _baseModtime of -1 mean unknown.
 */
class ConflictRecord
{
public:
    bool isValid() const { return !_path.isEmpty(); }

    QByteArray _path;
    QByteArray _baseFileId;
    qint64 _baseModtime = -1;
    QByteArray _baseEtag;
    QByteArray _basePath;
};

} // namespace FHC

#pragma once

#include "server/httpheaders.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <map>
#include <memory>

namespace FHC {
namespace TestServer {

/** One file or directory of a user's tree, with the metadata the server reports. */
struct FileNode
{
    QString name;
    bool isDirectory = false;
    quint64 fileId = 0;
    QByteArray etag;
    qint64 mtime = 0; // seconds since the epoch
    qint64 size = 0; // files only
    QString permissions; // empty: the default for the type
    QByteArray checksums; // "SHA1:... MD5:..." as stored with the upload
    QList<int> shareTypes;
    bool encrypted = false;
    bool locked = false;
    QString downloadUrl;
    QString downloadCookies;
    QMap<QString, QString> deadProperties; // "{namespace}name" -> value
    HttpHeaders conflictHeaders; // FH-Conflict* headers of the last upload

    QByteArray data; // content kept in memory
    QString blobPath; // content kept in a file (in-memory trees, large files)

    FileNode *parent = nullptr;
    std::map<QString, std::unique_ptr<FileNode>> children; // ordered by UTF-16 code units
};

} // namespace TestServer
} // namespace FHC

#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace FHC {

/**
 * The zip a user sends with a problem report: the configuration file, the
 * logs and every folder's journal, plus generated text files. Written beside
 * the target and renamed over it only when complete, owner-only (0600): it
 * holds the configuration and file names.
 */
class DebugArchive
{
public:
    struct Entry
    {
        QString localPath; // empty: a directory entry
        QString zipName;
    };
    struct Generated
    {
        QString zipName;
        QByteArray content;
    };

    /// What the program's archive holds, in this order: configuration, logs, journals.
    static QList<Entry> programEntries();
    /// The two generated files: command-line arguments and build information.
    static QList<Generated> programTexts();

    /**
     * Writes the archive, leaving out entries that cannot be read; the result
     * names each of them with its reason. Fails only when the archive itself
     * cannot be written: nothing is then left at `target` and the error names
     * what failed.
     */
    static Result<QStringList, QString> write(const QString &target, const QList<Entry> &entries, const QList<Generated> &texts);
};

} // namespace FHC

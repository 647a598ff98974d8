/*
 * Vets an item's paths segment by segment: problem() passes the file path, then any rename target,
 * through isSoundRelativePath() and words a refusal for the first that fails.
 */
#include "propagation/itempath.h"

#include <QCoreApplication>

#include <algorithm>

namespace FHC {

bool ItemPath::isSoundRelativePath(const QString &path)
{
    if (path.isEmpty() || path.contains(QChar(0)))
        return false;
    // The split keeps empty segments, so "/a", "a/" and "a//b" are all refused.
    const auto segments = path.splitRef(QLatin1Char('/'));
    return std::none_of(segments.cbegin(), segments.cend(), [](const QStringRef &segment) {
        return segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..");
    });
}

QString ItemPath::problem(const SyncFileItem &item)
{
    const auto refusal = [](const QString &path) {
        return QCoreApplication::translate("ItemPath", "The path \"%1\" cannot be synchronized safely.").arg(path);
    };
    if (!isSoundRelativePath(item._file))
        return refusal(item._file);
    // An empty rename target is skipped, not refused.
    if (!item._renameTarget.isEmpty() && !isSoundRelativePath(item._renameTarget))
        return refusal(item._renameTarget);
    return QString();
}

} // namespace FHC

#pragma once

#include "common/treelayexport.h"

#include <QByteArray>
#include <QObject>

namespace FHC {

/// A discovery callback that checksums a local file the way a reference header did.
class TREELAY_EXPORT TreeLayChecksumHook : public QObject
{
    Q_OBJECT
public:
    TreeLayChecksumHook();

    /**
     * The checksum header of the file at the UTF-8 \a path, of the type named
     * by \a referenceHeader; empty when the reference names no type or the
     * file cannot be checksummed. \a context is not used.
     */
    static QByteArray hook(const QByteArray &path, const QByteArray &referenceHeader, void *context);
};

} // namespace FHC

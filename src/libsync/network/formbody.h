#pragma once

#include "quaystonesyncexport.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace FHC {

/**
 * An "application/x-www-form-urlencoded" body. Every byte of a name or value
 * outside "A-Z a-z 0-9 - . _ ~" is percent-escaped, so base64 text ("+", "/",
 * "=") and PEM arrive exactly as given after the server decodes the form once.
 */
class QUAYSTONESYNC_EXPORT FormBody
{
public:
    FormBody &add(const QString &name, const QByteArray &value);
    QByteArray toByteArray() const;

    /// The escaped form of one name or value.
    static QByteArray encode(const QByteArray &value);

private:
    QList<QPair<QByteArray, QByteArray>> _fields;
};

} // namespace FHC

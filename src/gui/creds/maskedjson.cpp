/*
 * Walks a JSON object recursively and writes it out with the secret values masked; it works on
 * copies, so the caller's object keeps its values.
 */
#include "creds/maskedjson.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace FHC {

namespace {
    QJsonValue masked(const QJsonValue &value, const QStringList &secretKeys);

    QJsonObject maskedObject(QJsonObject object, const QStringList &secretKeys)
    {
        for (auto it = object.begin(); it != object.end(); ++it) {
            // The key is tested before descending, so an object or array under a secret key is
            // replaced whole. The comparison is case-sensitive.
            if (secretKeys.contains(it.key()))
                it.value() = QStringLiteral("***");
            else
                it.value() = masked(it.value(), secretKeys);
        }
        return object;
    }

    QJsonValue masked(const QJsonValue &value, const QStringList &secretKeys)
    {
        if (value.isObject())
            return maskedObject(value.toObject(), secretKeys);
        // Arrays have no keys of their own, but objects inside them may.
        if (value.isArray()) {
            QJsonArray array;
            for (const QJsonValue &item : value.toArray())
                array.append(masked(item, secretKeys));
            return array;
        }
        return value;
    }
}

QString maskedJson(const QJsonObject &object, const QStringList &secretKeys)
{
    return QString::fromUtf8(QJsonDocument(maskedObject(object, secretKeys)).toJson(QJsonDocument::Compact));
}

} // namespace FHC

#pragma once

#include <QJsonObject>
#include <QStringList>

namespace FHC {

/**
 * The object as compact JSON text for a log line, with the value of every
 * key named in `secretKeys` replaced, at any depth, so tokens and passwords
 * never reach the log.
 */
QString maskedJson(const QJsonObject &object, const QStringList &secretKeys);

} // namespace FHC

#pragma once

#include "quaystonesyncexport.h"

#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <functional>

namespace FHC {

class Account;
using AccountPtr = QSharedPointer<Account>;

/**
 * Finds the link under which the server shows `remotePath` and passes it to
 * `callback`, at most once and only while `target` lives. Falls back to the
 * legacy link built from the numeric file id, or an empty text.
 */
QUAYSTONESYNC_EXPORT void fetchPrivateLinkUrl(AccountPtr account, const QString &remotePath, const QByteArray &numericFileId,
    QObject *target, std::function<void(const QString &url)> callback);

} // namespace FHC

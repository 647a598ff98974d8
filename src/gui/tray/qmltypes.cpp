/*
 * Registers the tray's C++ classes with the QML engine under one module URI, version 1.0, and
 * passes the same URI on to the user-status types.
 */
#include "tray/qmltypes.h"

#include "accounts/accountstate.h"
#include "tray/activitylistmodel.h"
#include "tray/fileactivitylistmodel.h"
#include "tray/syncstatussummary.h"
#include "tray/systray.h"
#include "tray/unifiedsearchresultslistmodel.h"
#include "tray/user.h"
#include "userstatus/userstatusqml.h"

#include <QQmlEngine>

namespace FHC {

void registerTrayQmlTypes()
{
    const char *uri = Systray::qmlModuleUri();
    qmlRegisterType<SyncStatusSummary>(uri, 1, 0, "SyncStatusSummary");
    qmlRegisterType<ActivityListModel>(uri, 1, 0, "ActivityListModel");
    qmlRegisterType<FileActivityListModel>(uri, 1, 0, "FileActivityListModel");
    // QML may name this type but not create it; the text is the error reported on an attempt. The
    // pointer registration after it lets properties and signals carry such a model.
    qmlRegisterUncreatableType<UnifiedSearchResultsListModel>(uri, 1, 0, "UnifiedSearchResultsListModel",
        QStringLiteral("UnifiedSearchResultsListModel"));
    qRegisterMetaType<UnifiedSearchResultsListModel *>("UnifiedSearchResultsListModel*");
    registerUserStatusQmlTypes(uri);
    // Reached through properties only (the current user, a model's account); QML must know them to read them.
    qRegisterMetaType<User *>("FHC::User*");
    qRegisterMetaType<AccountState *>("FHC::AccountState*");
}

} // namespace FHC

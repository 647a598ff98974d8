#include "tray/qmltypes.h"

#include "tray/activitylistmodel.h"
#include "tray/fileactivitylistmodel.h"
#include "tray/syncstatussummary.h"
#include "tray/systray.h"
#include "tray/unifiedsearchresultslistmodel.h"

#include <QQmlEngine>

namespace FHC {

void registerTrayQmlTypes()
{
    const char *uri = Systray::qmlModuleUri();
    qmlRegisterType<SyncStatusSummary>(uri, 1, 0, "SyncStatusSummary");
    qmlRegisterType<ActivityListModel>(uri, 1, 0, "ActivityListModel");
    qmlRegisterType<FileActivityListModel>(uri, 1, 0, "FileActivityListModel");
    qmlRegisterUncreatableType<UnifiedSearchResultsListModel>(uri, 1, 0, "UnifiedSearchResultsListModel",
        QStringLiteral("UnifiedSearchResultsListModel"));
    qRegisterMetaType<UnifiedSearchResultsListModel *>("UnifiedSearchResultsListModel*");
}

} // namespace FHC

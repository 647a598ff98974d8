#include "common/syncfilestatus.h"

namespace FHC {

QString SyncFileStatus::toSocketAPIString() const
{
    QString word;
    switch (_tag) {
    case StatusNone:
        word = QStringLiteral("NOP");
        break;
    case StatusSyncing:
        word = QStringLiteral("SYNC");
        break;
    case StatusWarning:
    case StatusExcluded:
        // The extension draws warnings and exclusions alike.
        word = QStringLiteral("IGNORE");
        break;
    case StatusUpToDate:
        word = QStringLiteral("OK");
        break;
    case StatusError:
        word = QStringLiteral("ERROR");
        break;
    }
    if (_shared && _tag != StatusNone)
        word += QStringLiteral("+SWM");
    return word;
}

namespace {
    // Travels in queued signals between the engine and the socket API.
    void registerMetaType()
    {
        qRegisterMetaType<SyncFileStatus>("FHC::SyncFileStatus");
    }
}
Q_CONSTRUCTOR_FUNCTION(registerMetaType)

} // namespace FHC

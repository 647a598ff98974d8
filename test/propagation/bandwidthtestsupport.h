#pragma once

// What the bandwidth tests share: a bare propagator to own the limits, a
// manager whose timers never fire on their own (tests call its slots), and
// files with recognisable content.

#include "propagation/bandwidthmanager.h"
#include "propagation/farhavenpropagator.h"

#include <QByteArray>
#include <QFile>
#include <QSet>
#include <QString>

#include <memory>

namespace BandwidthTest {

using namespace FHC;

/// Long enough that no timer fires while a test runs.
inline BandwidthManager::Intervals quietIntervals()
{
    BandwidthManager::Intervals intervals;
    const int hour = 3600 * 1000;
    intervals.switching = hour;
    intervals.absoluteLimit = hour;
    intervals.measuring = hour;
    intervals.idleDelay = hour;
    return intervals;
}

struct PropagatorHolder
{
    QSet<QString> bulkUploadBlackList;
    FarhavenPropagator propagator { AccountPtr(), QStringLiteral("/nonexistent"), QStringLiteral("/"), nullptr, bulkUploadBlackList };

    PropagatorHolder(int uploadLimit = 0, int downloadLimit = 0)
    {
        propagator._uploadLimit = uploadLimit;
        propagator._downloadLimit = downloadLimit;
    }

    std::unique_ptr<BandwidthManager> makeManager(const BandwidthManager::Intervals &intervals = quietIntervals())
    {
        return std::make_unique<BandwidthManager>(&propagator, intervals);
    }
};

/// Byte i of the content is i modulo 251, so any range is recognisable.
inline QByteArray patternBytes(qint64 size)
{
    QByteArray bytes(static_cast<int>(size), '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

} // namespace BandwidthTest

#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace FHC {
namespace TestServer {

class OcsRouter;

/**
 * The activity API: each user's activities as tests seed them, newest first,
 * paged by "since" (the last id seen) and "limit", and filtered by object.
 */
class ActivityService
{
public:
    void registerEndpoints(OcsRouter &router);

    /** Objects with "activity_id", "type", "datetime", "subject_rich", "link", "icon" ...; any JSON goes. */
    void setActivities(const QString &user, const QJsonArray &activities) { _activities[user] = activities; }
    /** Both endpoints fail for the user with this HTTP status; 0 answers again. */
    void setFailure(const QString &user, int httpStatus) { _failures[user] = httpStatus; }
    /** Pages hold at most this many activities, whatever the client asks for; 0: no cap. */
    void setMaxPageSize(int size) { _maxPageSize = size; }
    /** The control call: any of "activities" (array), "failure" and "maxPageSize" (numbers). */
    void control(const QString &user, const QJsonObject &body);

private:
    QHash<QString, QJsonArray> _activities;
    QHash<QString, int> _failures;
    int _maxPageSize = 0;
};

} // namespace TestServer
} // namespace FHC

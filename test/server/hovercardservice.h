#pragma once

#include <QHash>
#include <QJsonArray>
#include <QString>

#include <functional>

namespace FHC {
namespace TestServer {

class OcsRouter;

/** The hovercard API: the actions the server offers about each user, as tests set them. */
class HovercardService
{
public:
    using UserExists = std::function<bool(const QString &user)>;

    void registerEndpoints(OcsRouter &router, UserExists userExists);

    /** Each action an object with "title", "icon", "hyperlink" (and "appId"); any JSON goes. */
    void setActions(const QString &user, const QJsonArray &actions) { _actions[user] = actions; }

private:
    QHash<QString, QJsonArray> _actions;
};

} // namespace TestServer
} // namespace FHC

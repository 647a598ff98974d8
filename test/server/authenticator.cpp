#include "server/authenticator.h"

#include <QNetworkCookie>
#include <QRandomGenerator>

namespace FHC {
namespace TestServer {

QString Authenticator::randomToken(int length)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString result;
    result.reserve(length);
    auto *rng = QRandomGenerator::system();
    for (int i = 0; i < length; ++i)
        result.append(QLatin1Char(alphabet[rng->bounded(62)]));
    return result;
}

bool Authenticator::constantTimeEquals(const QString &a, const QString &b)
{
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    unsigned diff = static_cast<unsigned>(x.size() ^ y.size());
    for (int i = 0; i < x.size(); ++i)
        diff |= static_cast<unsigned>(x.at(i) ^ y.at(i % qMax(1, y.size())));
    return diff == 0;
}

void Authenticator::addUser(const QString &user, const QString &password, const QString &displayName)
{
    User &u = _users[user];
    u.password = password;
    u.displayName = displayName.isEmpty() ? user : displayName;
}

void Authenticator::setPassword(const QString &user, const QString &password)
{
    if (_users.contains(user))
        _users[user].password = password;
}

void Authenticator::setDisplayName(const QString &user, const QString &displayName)
{
    if (_users.contains(user))
        _users[user].displayName = displayName;
}

QString Authenticator::displayName(const QString &user) const
{
    return _users.value(user).displayName;
}

void Authenticator::setEnabled(const QString &user, bool enabled)
{
    if (_users.contains(user))
        _users[user].enabled = enabled;
}

QString Authenticator::createAppPassword(const QString &user)
{
    if (!_users.contains(user))
        return QString();
    const QString secret = randomToken(72);
    _users[user].appPasswords.append(secret);
    return secret;
}

bool Authenticator::addAppPassword(const QString &user, const QString &appPassword)
{
    if (!_users.contains(user) || appPassword.isEmpty())
        return false;
    _users[user].appPasswords.append(appPassword);
    return true;
}

bool Authenticator::revokeAppPassword(const QString &user, const QString &appPassword)
{
    if (!_users.contains(user))
        return false;
    return _users[user].appPasswords.removeAll(appPassword) > 0;
}

bool Authenticator::orderWipe(const QString &user, const QString &appPassword)
{
    if (!_users.value(user).appPasswords.contains(appPassword))
        return false;
    _wipeOrders.insert(appPassword, user);
    // Sessions the device opened with it end as well.
    invalidateSessions();
    return true;
}

QString Authenticator::wipeOrderedFor(const QString &appPassword) const
{
    for (auto it = _wipeOrders.constBegin(); it != _wipeOrders.constEnd(); ++it) {
        if (constantTimeEquals(it.key(), appPassword))
            return it.value();
    }
    return QString();
}

void Authenticator::finishWipe(const QString &appPassword)
{
    const QString user = _wipeOrders.take(appPassword);
    if (!user.isEmpty())
        revokeAppPassword(user, appPassword);
}

QStringList Authenticator::appPasswords(const QString &user) const
{
    return _users.value(user).appPasswords;
}

Authenticator::TokenPair Authenticator::issueTokens(const QString &user, const QString &refreshToken)
{
    TokenPair pair { randomToken(64), refreshToken.isEmpty() ? randomToken(64) : refreshToken };
    _accessTokens.insert(pair.accessToken, user);
    _refreshTokens.insert(pair.refreshToken, user);
    _accessOfRefresh.insert(pair.refreshToken, pair.accessToken);
    return pair;
}

std::optional<Authenticator::TokenPair> Authenticator::refresh(const QString &refreshToken, QString *user)
{
    const auto it = _refreshTokens.find(refreshToken);
    if (it == _refreshTokens.end())
        return std::nullopt;
    const QString owner = it.value();
    _refreshTokens.erase(it);
    _accessTokens.remove(_accessOfRefresh.take(refreshToken));
    if (user)
        *user = owner;
    if (!_users.value(owner).enabled)
        return std::nullopt;
    return issueTokens(owner);
}

void Authenticator::expireAccessTokens(const QString &user)
{
    for (auto it = _accessTokens.begin(); it != _accessTokens.end();) {
        if (user.isEmpty() || it.value() == user)
            it = _accessTokens.erase(it);
        else
            ++it;
    }
}

void Authenticator::revokeTokens(const QString &user)
{
    expireAccessTokens(user);
    for (auto it = _refreshTokens.begin(); it != _refreshTokens.end();) {
        if (user.isEmpty() || it.value() == user)
            it = _refreshTokens.erase(it);
        else
            ++it;
    }
}

void Authenticator::invalidateSessions()
{
    _sessions.clear();
}

QString Authenticator::checkPassword(const QString &user, const QString &secret, Method *method, QString *appPassword) const
{
    const auto it = _users.constFind(user);
    if (it == _users.constEnd() || !it->enabled || secret.isEmpty())
        return QString();
    if (constantTimeEquals(it->password, secret)) {
        if (method)
            *method = Method::Password;
        return user;
    }
    for (const auto &candidate : it->appPasswords) {
        if (_wipeOrders.contains(candidate))
            continue;
        if (constantTimeEquals(candidate, secret)) {
            if (method)
                *method = Method::AppPassword;
            if (appPassword)
                *appPassword = candidate;
            return user;
        }
    }
    return QString();
}

bool Authenticator::checkAnySecret(const QString &user, const QString &secret) const
{
    if (!checkPassword(user, secret).isEmpty())
        return true;
    return _accessTokens.value(secret) == user && _users.value(user).enabled;
}

Authenticator::Result Authenticator::authenticate(const HttpRequest &request)
{
    Result result;
    const QByteArray authorization = request.headers.value("Authorization");
    if (!authorization.isEmpty()) {
        result.credentialsPresented = true;
        const int space = authorization.indexOf(' ');
        const QByteArray scheme = authorization.left(space).toLower();
        const QByteArray value = authorization.mid(space + 1).trimmed();
        if (scheme == "basic") {
            const QByteArray decoded = QByteArray::fromBase64(value);
            const int colon = decoded.indexOf(':');
            if (colon > 0) {
                const QString user = QString::fromUtf8(decoded.left(colon));
                result.user = checkPassword(user, QString::fromUtf8(decoded.mid(colon + 1)), &result.method, &result.appPassword);
            }
        } else if (scheme == "bearer") {
            const QString user = _accessTokens.value(QString::fromLatin1(value));
            if (!user.isEmpty() && _users.value(user).enabled) {
                result.user = user;
                result.method = Method::Bearer;
            }
        }
        if (result.user.isEmpty())
            return result;
    } else if (_sessionsEnabled) {
        for (QByteArray header : request.headers.values("Cookie")) {
            for (const auto &cookie : QNetworkCookie::parseCookies(header.replace(';', '\n'))) {
                if (cookie.name() != sessionCookieName)
                    continue;
                const QString user = _sessions.value(QString::fromLatin1(cookie.value()));
                if (!user.isEmpty() && _users.value(user).enabled) {
                    result.user = user;
                    result.method = Method::Session;
                    return result;
                }
                result.credentialsPresented = true;
            }
        }
        return result;
    } else {
        return result;
    }
    if (_sessionsEnabled && result.method != Method::Session) {
        bool hasSession = false;
        for (const auto &header : request.headers.values("Cookie")) {
            if (header.contains(sessionCookieName))
                hasSession = true;
        }
        if (!hasSession) {
            const QString id = randomToken(32);
            _sessions.insert(id, result.user);
            result.newSessionCookie = QByteArray(sessionCookieName) + '=' + id.toLatin1() + "; path=/; HttpOnly";
        }
    }
    return result;
}

} // namespace TestServer
} // namespace FHC

#pragma once

#include "server/httprequest.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace FHC {
namespace TestServer {

/**
 * Users and every kind of secret the server accepts: passwords, app
 * passwords, OAuth2 access and refresh tokens, and session cookies.
 */
class Authenticator
{
public:
    enum class Method { None, Password, AppPassword, Bearer, Session };

    struct Result
    {
        QString user; // empty: not authenticated
        Method method = Method::None;
        bool credentialsPresented = false; // something was sent but not accepted
        QByteArray newSessionCookie; // set when a session was opened by this request
        QString appPassword; // the app password used, if any
    };

    struct TokenPair
    {
        QString accessToken;
        QString refreshToken;
    };

    static constexpr const char *sessionCookieName = "qs_session";

    void addUser(const QString &user, const QString &password, const QString &displayName = QString());
    bool hasUser(const QString &user) const { return _users.contains(user); }
    QStringList users() const { return _users.keys(); }
    void setPassword(const QString &user, const QString &password);
    void setDisplayName(const QString &user, const QString &displayName);
    QString displayName(const QString &user) const;
    void setEnabled(const QString &user, bool enabled);

    QString createAppPassword(const QString &user);
    // One of the test's choosing, e.g. with characters a form body must encode.
    bool addAppPassword(const QString &user, const QString &appPassword);
    bool revokeAppPassword(const QString &user, const QString &appPassword);
    // Those issued by this process; ones read back from the store are known by their hash only.
    QStringList appPasswords(const QString &user) const;

    // Keeps app passwords, salted and hashed, in this file (owner-only) from
    // now on, after reading back those it holds; false with why when it cannot.
    bool useAppPasswordStore(const QString &path, QString *error);
    // From then on the app password is refused everywhere, as a real server
    // refuses a device it is to wipe; only the wipe endpoints still know it.
    bool orderWipe(const QString &user, const QString &appPassword);
    // The user whose app password this is, when a wipe was ordered for it.
    QString wipeOrderedFor(const QString &appPassword) const;
    // The wipe happened: the app password goes for good.
    void finishWipe(const QString &appPassword);

    // A chosen refresh token lets a test send one with characters that need escaping.
    TokenPair issueTokens(const QString &user, const QString &refreshToken = QString());
    // Rotates: the old refresh token and its access token stop working.
    std::optional<TokenPair> refresh(const QString &refreshToken, QString *user);
    QStringList accessTokens() const { return _accessTokens.keys(); }
    void expireAccessTokens(const QString &user = QString());
    void revokeTokens(const QString &user = QString());

    void setSessionsEnabled(bool on) { _sessionsEnabled = on; }
    void invalidateSessions();

    // Password or app password.
    QString checkPassword(const QString &user, const QString &secret, Method *method = nullptr, QString *appPassword = nullptr) const;
    // Any secret the push socket accepts: password, app password or access token.
    bool checkAnySecret(const QString &user, const QString &secret) const;
    Result authenticate(const HttpRequest &request);

    static QString randomToken(int length);
    static bool constantTimeEquals(const QString &a, const QString &b);

private:
    struct User
    {
        QString password;
        QString displayName;
        bool enabled = true;
    };
    struct AppPassword
    {
        QString secret; // empty when read back from the store
        QByteArray salt;
        QByteArray digest;
        bool matches(const QString &candidate) const;
    };
    static AppPassword hashed(const QString &secret);
    // The user's app password that this secret is, if any.
    const AppPassword *findAppPassword(const QString &user, const QString &secret) const;
    void storeAppPasswords() const;

    QMap<QString, User> _users;
    QHash<QString, QList<AppPassword>> _appPasswords; // by user; kept for users not (yet) added
    QString _appPasswordStore;
    QHash<QString, QString> _accessTokens; // token -> user
    QHash<QString, QString> _refreshTokens; // token -> user
    QHash<QString, QString> _accessOfRefresh; // refresh token -> its access token
    QHash<QString, QString> _sessions; // id -> user
    QHash<QString, QString> _wipeOrders; // app password -> user
    bool _sessionsEnabled = true;
};

} // namespace TestServer
} // namespace FHC

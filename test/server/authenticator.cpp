/*
 * Decides which user a request belongs to and keeps the secrets that prove it. authenticate()
 * reads the Authorization header or, without one, the session cookie; Basic logins go through
 * checkPassword(), which tries the account password and then the app passwords. Tokens and
 * sessions are maps from the secret to its user, while the user's enabled flag is looked up at
 * each login, so disabling an account needs no clean-up of them. All of it lives in memory, except
 * that app passwords are also written, as salted hashes, to a file once useAppPasswordStore() has
 * named one.
 */
#include "server/authenticator.h"

#include "server/privatefile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkCookie>
#include <QRandomGenerator>

#include <algorithm>

// The info threshold hides debug output by default, while the warning about a failed store still
// appears.
Q_LOGGING_CATEGORY(lcAuthenticator, "tidewell.testserver.authenticator", QtInfoMsg)

namespace FHC {
namespace TestServer {

// Letters and digits pass unescaped through cookies, headers and form bodies. bounded(62) yields 0
// to 61, which covers the alphabet and leaves out the string's closing null.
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

// Differences are gathered with OR and the loop has no early exit, so the time taken does not tell
// how many leading characters agree. The lengths are mixed in first: "ab" against "abc" starts
// with 2 ^ 3 = 1 and can no longer reach 0. The modulo keeps the index inside a shorter `b`.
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
    // An existing user is updated in place and keeps the enabled flag; a new one starts enabled.
    User &u = _users[user];
    u.password = password;
    u.displayName = displayName.isEmpty() ? user : displayName;
}

void Authenticator::setPassword(const QString &user, const QString &password)
{
    // The check is needed because operator[] would create the user. App passwords, tokens and
    // sessions stay valid after a password change.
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
    // Nothing is deleted: secrets that are still held work again once the user is enabled.
    if (_users.contains(user))
        _users[user].enabled = enabled;
}

QString Authenticator::createAppPassword(const QString &user)
{
    if (!_users.contains(user))
        return QString();
    const QString secret = randomToken(72);
    // The list keeps the secret in memory next to its hash, while the store gets salt and hash
    // alone.
    _appPasswords[user].append(hashed(secret));
    storeAppPasswords();
    return secret;
}

bool Authenticator::addAppPassword(const QString &user, const QString &appPassword)
{
    if (!_users.contains(user) || appPassword.isEmpty())
        return false;
    _appPasswords[user].append(hashed(appPassword));
    storeAppPasswords();
    return true;
}

bool Authenticator::revokeAppPassword(const QString &user, const QString &appPassword)
{
    if (!_users.contains(user))
        return false;
    QList<AppPassword> &entries = _appPasswords[user];
    // Removes every match, since the same app password may have been added twice with different
    // salts. The file is rewritten only if something was removed.
    const auto kept = std::remove_if(entries.begin(), entries.end(), [&appPassword](const AppPassword &entry) { return entry.matches(appPassword); });
    if (kept == entries.end())
        return false;
    entries.erase(kept, entries.end());
    storeAppPasswords();
    return true;
}

bool Authenticator::orderWipe(const QString &user, const QString &appPassword)
{
    if (!_users.contains(user) || !findAppPassword(user, appPassword))
        return false;
    // The entry itself stays in _appPasswords; checkPassword() refuses it because of this order,
    // and finishWipe() removes it later.
    _wipeOrders.insert(appPassword, user);
    // Sessions the device opened with it end as well.
    invalidateSessions();
    return true;
}

QString Authenticator::wipeOrderedFor(const QString &appPassword) const
{
    // Walks the orders to compare in constant time instead of looking the secret up by its hash.
    for (auto it = _wipeOrders.constBegin(); it != _wipeOrders.constEnd(); ++it) {
        if (constantTimeEquals(it.key(), appPassword))
            return it.value();
    }
    return QString();
}

void Authenticator::finishWipe(const QString &appPassword)
{
    // take() drops the order and yields its user in one step, so a second call finds an empty name
    // and does nothing.
    const QString user = _wipeOrders.take(appPassword);
    if (!user.isEmpty())
        revokeAppPassword(user, appPassword);
}

QStringList Authenticator::appPasswords(const QString &user) const
{
    if (!_users.contains(user))
        return {};
    QStringList known;
    for (const AppPassword &entry : _appPasswords.value(user)) {
        if (!entry.secret.isEmpty())
            known.append(entry.secret);
    }
    return known;
}

Authenticator::AppPassword Authenticator::hashed(const QString &secret)
{
    AppPassword entry;
    entry.secret = secret;
    // A fresh salt for each entry gives equal secrets different digests. The salt is plain letters
    // and digits, so it survives the trip through JSON as text.
    entry.salt = randomToken(16).toLatin1();
    entry.digest = QCryptographicHash::hash(entry.salt + secret.toUtf8(), QCryptographicHash::Sha256);
    return entry;
}

bool Authenticator::AppPassword::matches(const QString &candidate) const
{
    // Entries made in this process can be compared directly. Those read from the store have no
    // secret, so the candidate is hashed with the entry's salt, in the same order as in hashed().
    if (!secret.isEmpty())
        return constantTimeEquals(secret, candidate);
    const QByteArray theirs = QCryptographicHash::hash(salt + candidate.toUtf8(), QCryptographicHash::Sha256);
    return constantTimeEquals(QString::fromLatin1(theirs.toHex()), QString::fromLatin1(digest.toHex()));
}

const Authenticator::AppPassword *Authenticator::findAppPassword(const QString &user, const QString &secret) const
{
    // constFind() leads to the stored list and not to a copy, so the returned pointer stays good
    // until the app passwords are next changed.
    const auto entries = _appPasswords.constFind(user);
    if (entries == _appPasswords.constEnd() || secret.isEmpty())
        return nullptr;
    for (const AppPassword &entry : *entries) {
        if (entry.matches(secret))
            return &entry;
    }
    return nullptr;
}

bool Authenticator::useAppPasswordStore(const QString &path, QString *error)
{
    QJsonDocument document;
    if (!PrivateFile::readJson(path, &document, error))
        return false;
    // A null document is accepted and counts as an empty store, because object() then returns no
    // users.
    if (!document.isNull() && !document.isObject()) {
        *error = QStringLiteral("%1 is not a store of app passwords").arg(path);
        return false;
    }
    const QJsonObject users = document.object();
    for (auto it = users.begin(); it != users.end(); ++it) {
        // Entries are merged into those already in memory, also for users who have not been added
        // yet.
        QList<AppPassword> &entries = _appPasswords[it.key()];
        for (const QJsonValue &value : it.value().toArray()) {
            const QJsonObject object = value.toObject();
            AppPassword entry;
            entry.salt = object.value(QStringLiteral("salt")).toString().toLatin1();
            entry.digest = QByteArray::fromHex(object.value(QStringLiteral("sha256")).toString().toLatin1());
            // Issued in this process too (a store taken up after start): not twice.
            const bool known = std::any_of(entries.cbegin(), entries.cend(),
                [&entry](const AppPassword &other) { return other.salt == entry.salt && other.digest == entry.digest; });
            // A SHA-256 digest has 32 bytes, so entries with a missing or damaged hash are dropped
            // here.
            if (entry.digest.size() == 32 && !known)
                entries.append(entry);
        }
    }
    _appPasswordStore = path;
    // Written back at once, so app passwords issued before the store was named reach the file too.
    storeAppPasswords();
    return true;
}

void Authenticator::storeAppPasswords() const
{
    // Without a store, app passwords live in memory alone and this does nothing.
    if (_appPasswordStore.isEmpty())
        return;
    QJsonObject users;
    for (auto it = _appPasswords.constBegin(); it != _appPasswords.constEnd(); ++it) {
        QJsonArray entries;
        for (const AppPassword &entry : it.value()) {
            entries.append(QJsonObject {
                { QStringLiteral("salt"), QString::fromLatin1(entry.salt) },
                { QStringLiteral("sha256"), QString::fromLatin1(entry.digest.toHex()) },
            });
        }
        // Users whose last app password was revoked still have an empty list in memory; they are
        // left out of the file.
        if (!entries.isEmpty())
            users.insert(it.key(), entries);
    }
    QString error;
    // A failed write is logged and not reported to the caller: the change holds in memory but
    // would be missing after a restart.
    if (!PrivateFile::write(_appPasswordStore, QJsonDocument(users).toJson(), &error))
        qCWarning(lcAuthenticator) << "cannot store the app passwords in" << _appPasswordStore << error;
}

Authenticator::TokenPair Authenticator::issueTokens(const QString &user, const QString &refreshToken)
{
    // An empty refresh token asks for a random one. The access token is random in either case.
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
    // Copied before the erase, which invalidates the iterator.
    const QString owner = it.value();
    _refreshTokens.erase(it);
    _accessTokens.remove(_accessOfRefresh.take(refreshToken));
    if (user)
        *user = owner;
    // The old pair is already gone at this point, so a disabled user's attempt uses up the refresh
    // token. `user` has been filled in by then, although no new pair is returned.
    if (!_users.value(owner).enabled)
        return std::nullopt;
    return issueTokens(owner);
}

void Authenticator::expireAccessTokens(const QString &user)
{
    // An empty name means all users. erase() returns the next entry, so the iterator advances only
    // when nothing was removed.
    for (auto it = _accessTokens.begin(); it != _accessTokens.end();) {
        if (user.isEmpty() || it.value() == user)
            it = _accessTokens.erase(it);
        else
            ++it;
    }
}

void Authenticator::revokeTokens(const QString &user)
{
    // Access tokens go as well, since they would otherwise outlast the refresh tokens they were
    // issued with.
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
    // Unknown user, disabled user and empty secret give the same empty answer, so a caller cannot
    // tell them apart.
    if (it == _users.constEnd() || !it->enabled || secret.isEmpty())
        return QString();
    // The account password is tried first, so a secret that is both counts as Method::Password and
    // leaves appPassword untouched.
    if (constantTimeEquals(it->password, secret)) {
        if (method)
            *method = Method::Password;
        return user;
    }
    // A device ordered to wipe is refused everywhere but at the wipe endpoints.
    if (!findAppPassword(user, secret) || _wipeOrders.contains(secret))
        return QString();
    if (method)
        *method = Method::AppPassword;
    if (appPassword)
        *appPassword = secret;
    return user;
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
        // Set before the secret is checked, so whether the login succeeded has to be read from
        // `user`.
        result.credentialsPresented = true;
        const int space = authorization.indexOf(' ');
        const QByteArray scheme = authorization.left(space).toLower();
        const QByteArray value = authorization.mid(space + 1).trimmed();
        if (scheme == "basic") {
            const QByteArray decoded = QByteArray::fromBase64(value);
            const int colon = decoded.indexOf(':');
            // Splitting at the first colon lets the password contain more of them: "alice:a:b"
            // gives user alice and secret "a:b". A colon at position 0 would mean an empty user
            // name and is refused.
            if (colon > 0) {
                const QString user = QString::fromUtf8(decoded.left(colon));
                result.user = checkPassword(user, QString::fromUtf8(decoded.mid(colon + 1)), &result.method, &result.appPassword);
            }
        } else if (scheme == "bearer") {
            const QString user = _accessTokens.value(QString::fromLatin1(value));
            // Both tests are needed: an unknown token gives an empty name, and the default User
            // returned for a missing name counts as enabled.
            if (!user.isEmpty() && _users.value(user).enabled) {
                result.user = user;
                result.method = Method::Bearer;
            }
        }
        // A rejected header ends the matter; the cookie is not tried as a fallback.
        if (result.user.isEmpty())
            return result;
    } else if (_sessionsEnabled) {
        for (QByteArray header : request.headers.values("Cookie")) {
            // parseCookies() expects the Set-Cookie form, where ";" introduces attributes and a
            // line break separates cookies. Replacing one with the other makes "a=1; qs_session=x"
            // two cookies. The header is taken by value because replace() changes it.
            for (const auto &cookie : QNetworkCookie::parseCookies(header.replace(';', '\n'))) {
                if (cookie.name() != sessionCookieName)
                    continue;
                const QString user = _sessions.value(QString::fromLatin1(cookie.value()));
                if (!user.isEmpty() && _users.value(user).enabled) {
                    result.user = user;
                    result.method = Method::Session;
                    return result;
                }
                // A session cookie was sent but is unknown, or its user is disabled. The search
                // goes on, as a later cookie may still match.
                result.credentialsPresented = true;
            }
        }
        return result;
    } else {
        return result;
    }
    // Reached after an accepted Basic or Bearer login. A session is opened for it unless the
    // request already carries the session cookie's name.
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

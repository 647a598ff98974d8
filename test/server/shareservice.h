#pragma once

#include <QDate>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

namespace FHC {
namespace TestServer {

class OcsRouter;
struct OcsRequest;
struct OcsReply;

/**
 * The OCS share and sharee API: a path's shares (reshares on request), the
 * items shared with the user, new links and shares, their changes and
 * removal, and the search for recipients. One handler per endpoint, each in
 * a file of its own. Tests seed shares, received items and recipients, read
 * what was created, and switch the quirks of real servers on and off.
 */
class ShareService
{
public:
    struct Share
    {
        QString id; // empty: the service gives the next number
        QString user; // whose tree holds the path
        QString owner; // who shared it; another user makes it a reshare
        QString path;
        int shareType = 3;
        int permissions = 1;
        QString shareWith;
        QString name;
        QString token; // empty: the service makes one for links
        QString password;
        QDate expiration;
        QString note;
        QString label;
        QString target; // a user share's place among the recipient's files, "/name"; empty: the service picks a free one
        QString storedPasswordHash; // a password known by its hash only, as the store keeps it
    };
    // An item another user shared with `user`, as "shared_with_me" lists it.
    struct Received
    {
        QString user;
        QString fileTarget;
        int permissions = 31;
    };
    // One possible recipient of the sharee search.
    struct Recipient
    {
        QString kind; // "users", "groups", "emails", "remotes", "circles" or "rooms"
        QString label;
        QString shareWith;
        int shareType = 0;
        QString additionalInfo;
        bool global = false; // only found with lookup=true
    };
    enum class UrlField { Present, Absent, Null };

    using PathExists = std::function<bool(const QString &user, const QString &path)>;
    using BaseUrl = std::function<QUrl()>;
    using SetShareTypes = std::function<void(const QString &user, const QString &path, const QList<int> &shareTypes)>;
    using RecipientChanged = std::function<void(const QString &recipient)>;

    // pathExists sees a user's files as the user does, shares made with them included.
    void registerEndpoints(OcsRouter &router, PathExists pathExists, BaseUrl baseUrl, SetShareTypes setShareTypes = {});
    /// Told when what a user sees through shares made with them changes.
    void setRecipientChanged(RecipientChanged changed) { _recipientChanged = std::move(changed); }

    /// Seeds a share; returns it with its id (and token).
    Share addShare(Share share);
    /// The shares of a user's tree, oldest first.
    QList<Share> shares(const QString &user) const;
    /// The user shares other users made with this one, oldest first.
    QList<Share> sharedWith(const QString &user) const;
    /// The owner moved or removed an item: its shares, and those of items below it, follow or go.
    void itemMoved(const QString &user, const QString &from, const QString &to);
    void itemRemoved(const QString &user, const QString &path);
    /// Keeps the shares in this file (owner-only) from now on, after reading
    /// back those it holds; false with why when it cannot.
    bool useStore(const QString &path, QString *error);
    /// The stand-in for a password hash the share JSON carries instead of the password.
    static QString passwordHash(const QString &password);

    /// New links without a password are refused with OCS 403.
    void setLinkPasswordRequired(bool required) { _passwordRequired = required; }
    /// A path without shares answers OCS 404 without "data" rather than with an empty array.
    void setNoSharesWithoutData(bool on) { _noSharesWithoutData = on; }
    /// "id" as a JSON number rather than a string (ids that are not numbers stay strings).
    void setIdsAsNumbers(bool on) { _idsAsNumbers = on; }
    void setUrlField(UrlField field) { _urlField = field; }
    /// Also through the control endpoint "shared-with-me" (user, fileTarget, permissions).
    void addReceived(const Received &received) { _received.append(received); }
    /// Changes of this field ("expireDate", "password", ...) are refused with this OCS status and message.
    void refuseField(const QString &field, int statusCode, const QString &message) { _refusedFields.insert(field, { statusCode, message }); }
    void clearRefusals() { _refusedFields.clear(); }
    void addRecipient(const Recipient &recipient) { _recipients.append(recipient); }
    /// Answers to searches for exactly this text wait this long.
    void setSearchDelay(const QString &search, int msec) { _searchDelays.insert(search, msec); }

private:
    struct Refusal
    {
        int statusCode = 0;
        QString message;
    };

    void registerList(OcsRouter &router);
    void registerCreate(OcsRouter &router);
    void registerUpdate(OcsRouter &router);
    void registerDelete(OcsRouter &router);
    void registerSharees(OcsRouter &router);

    OcsReply listShares(const OcsRequest &request) const;
    OcsReply listReceived(const OcsRequest &request) const;
    OcsReply changeShare(Share &share, const OcsRequest &request);
    QJsonObject toJson(const Share &share) const;
    QJsonObject recipientJson(const Recipient &recipient) const;
    /// The index of the share the request's last path segment names; -1 for an unknown id or more than one segment.
    int addressedShare(const OcsRequest &request) const;
    /// What the user may give of the item: what it was shared with them, else everything.
    int grantable(const QString &user, const QString &path) const;
    void updateShareTypes(const QString &user, const QString &path);
    /// A name among the recipient's files that nothing takes yet: "/a.txt", else "/a (2).txt", ...
    QString freeTarget(const QString &recipient, const QString &path) const;
    void tellRecipient(const Share &share) const;
    void store() const;

    QList<Share> _shares;
    QList<Received> _received;
    QList<Recipient> _recipients;
    QHash<QString, Refusal> _refusedFields;
    QHash<QString, int> _searchDelays;
    int _nextId = 1;
    bool _passwordRequired = false;
    bool _noSharesWithoutData = false;
    bool _idsAsNumbers = false;
    UrlField _urlField = UrlField::Present;
    PathExists _pathExists;
    BaseUrl _baseUrl;
    SetShareTypes _setShareTypes;
    RecipientChanged _recipientChanged;
    QString _store;
};

} // namespace TestServer
} // namespace FHC

#pragma once

#include "quaystonesyncexport.h"

#include <QNetworkReply>
#include <QPointer>
#include <QSharedPointer>
#include <QTimer>
#include <QUrl>

class QHttpMultiPart;

namespace FHC {

class Account;
using AccountPtr = QSharedPointer<Account>;

/**
 * Base of every request to the file server. Sends through the account, times
 * out after a period without activity, follows redirects, resends failed
 * HTTP/2 requests, lets the credentials retry, and deletes itself once the
 * subclass's finished() says it is done.
 */
class QUAYSTONESYNC_EXPORT AbstractNetworkJob : public QObject
{
    Q_OBJECT
public:
    AbstractNetworkJob(AccountPtr account, const QString &path, QObject *parent = nullptr);
    ~AbstractNetworkJob() override;

    /// Seconds; applies to every job created afterwards. 0: the default of 300 s.
    static void setHttpTimeout(int seconds);
    static int httpTimeout();

    virtual void start();

    AccountPtr account() const { return _account; }

    void setPath(const QString &path);
    QString path() const { return _path; }

    void setReply(QNetworkReply *reply);
    QNetworkReply *reply() const { return _reply; }

    void setIgnoreCredentialFailure(bool ignore);
    bool ignoreCredentialFailure() const { return _ignoreCredentialFailure; }

    void setFollowRedirects(bool follow);
    bool followRedirects() const { return _followRedirects; }

    /// The "Date" header of the last processed reply.
    QByteArray responseTimestamp();
    /// The "X-Request-ID" of the current request; empty without a reply.
    QByteArray requestId();

    qint64 timeoutMsec() const { return _timer.interval(); }
    bool timedOut() const { return _timedout; }

    /// The text to show for a failed request.
    virtual QString errorString() const;

    /// errorString() with the server's own message from the reply body, if any.
    /// Consumes the reply's remaining data; stores it in *body when given.
    QString errorStringParsingBody(QByteArray *body = nullptr);

    /// "OK", or the error's key name and errorString(), for log lines.
    QString replyStatusString();

    /// Sends the current request again, with fresh cookies.
    void retry();

public slots:
    void setTimeout(qint64 msec);
    void resetTimeout();

signals:
    /// The reply finished with an error.
    void networkError(QNetworkReply *reply);
    void networkActivity();
    /// About to follow a redirect; a receiver may call setFollowRedirects(false).
    void redirected(QNetworkReply *reply, const QUrl &targetUrl, int redirectCount);

protected:
    QNetworkReply *sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req = QNetworkRequest(),
        QIODevice *requestBody = nullptr);
    QNetworkReply *sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, const QByteArray &requestBody);
    QNetworkReply *sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QHttpMultiPart *requestBody);

    /// Makes the job drive a reply sent elsewhere.
    void adoptRequest(QNetworkReply *reply);
    void setupConnections(QNetworkReply *reply);

    /// Called for every reply the job adopts, also on redirects, resends and retries.
    virtual void newReplyHook(QNetworkReply *) { }

    /// Called when the request is done; returns true when the job may be deleted.
    virtual bool finished() = 0;

    virtual void onTimedOut();

    /// The body errorStringParsingBody() parses: by default what is left in the reply.
    virtual QByteArray readErrorBody();

    QUrl makeAccountUrl(const QString &relativePath) const;
    QUrl makeDavUrl(const QString &relativePath) const;

private slots:
    void slotFinished();
    void slotTimeout();

private:
    void addTimer(QNetworkReply *reply);
    bool resendHttp2(QNetworkReply *reply, const QByteArray &verb);
    bool followRedirect(QNetworkReply *reply, const QByteArray &verb);
    void rewindBody();

    QByteArray _responseTimestamp;
    bool _timedout = false;
    bool _followRedirects = true;
    AccountPtr _account;
    bool _ignoreCredentialFailure = false;
    QPointer<QNetworkReply> _reply;
    // The manager that sent the reply: one the account replaces meanwhile
    // must not take the reply with it, or the job would wait for its timeout.
    QSharedPointer<QNetworkAccessManager> _manager;
    QString _path;
    QTimer _timer;
    int _redirectCount = 0;
    int _http2ResendCount = 0;
    QPointer<QIODevice> _requestBody;
};

/**
 * Holds a job's timeout still while the user is asked about its request, and
 * restarts it with its full interval when destroyed.
 */
class QUAYSTONESYNC_EXPORT NetworkJobTimeoutPauser
{
public:
    explicit NetworkJobTimeoutPauser(QNetworkReply *reply);
    ~NetworkJobTimeoutPauser();

private:
    QPointer<QTimer> _timer;
};

/// A request attribute: when true, the account's access manager adds none of its credentials.
constexpr QNetworkRequest::Attribute NoCredentialsAttribute = QNetworkRequest::User;

/// Same scheme, host and port: where an account's credentials may go.
QUAYSTONESYNC_EXPORT bool isSameOrigin(const QUrl &a, const QUrl &b);

/// The reply's own error text, or "Server replied ..." when it merely repeats the reason phrase;
/// a refusal by a proxy set up by hand says where its user and password are set.
QUAYSTONESYNC_EXPORT QString networkReplyErrorString(const QNetworkReply &reply);

/// The message (or, failing that, the exception) of the server's XML error document; empty when there is none.
QUAYSTONESYNC_EXPORT QString extractErrorMessage(const QByteArray &errorResponse);

/// `base`, followed by " (message)" when the body holds a server message.
QUAYSTONESYNC_EXPORT QString errorMessage(const QString &baseError, const QByteArray &body);

} // namespace FHC

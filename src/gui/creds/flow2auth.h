#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

class QNetworkReply;
class QNetworkRequest;

namespace FHC {

class Account;
class SimpleNetworkJob;

/**
 * The server's login flow v2 for one account: fetches a login link and a poll
 * token, hands the link to the browser or the clipboard, then polls once per
 * poll interval until the server hands out login name, server URL and app
 * password. Shows nothing itself; a widget turns the signals into texts.
 *
 * Both requests go without the account's credentials: the server picks the
 * poll endpoint. Once the login link was https, an http poll endpoint or
 * server URL stops the flow for good.
 */
class Flow2Auth : public QObject
{
    Q_OBJECT
public:
    enum TokenAction {
        OpenBrowserAction = 1,
        CopyLinkAction
    };
    Q_ENUM(TokenAction)

    enum PollStatus {
        Countdown = 1,
        Polling,
        FetchingToken,
        LinkCopied
    };
    Q_ENUM(PollStatus)

    enum Result {
        NotSupported,
        LoggedIn,
        Error
    };
    Q_ENUM(Result)

    Flow2Auth(Account *account, QObject *parent);
    ~Flow2Auth() override;

    void start();
    void openBrowser();
    void copyLinkToClipboard();
    QUrl authorisationLink() const;
    void fetchNewToken(TokenAction action);

    /// The length of one countdown second; tests shorten it. Zero or less restores 1000 ms.
    static void setTickInterval(int msec);

public slots:
    void slotPollNow();

signals:
    void result(FHC::Flow2Auth::Result result, const QString &errorString = QString(), const QString &user = QString(),
        const QString &appPassword = QString());
    void statusChanged(FHC::Flow2Auth::PollStatus status, int secondsLeft);

private slots:
    void slotPollTimerTimeout();

private:
    void handleTokenReply(QNetworkReply *reply, TokenAction action);
    void handlePollReply(QNetworkReply *reply);
    void startPoll();
    SimpleNetworkJob *post(const QUrl &url, QNetworkRequest request, const QByteArray &body);

    QPointer<Account> _account;
    QUrl _loginUrl;
    QString _pollToken;
    QString _pollEndpoint;
    QTimer _pollTimer;
    qint64 _secondsLeft = 0;
    qint64 _secondsInterval = 0;
    bool _isBusy = false;
    bool _hasToken = false;
    bool _enforceHttps = false;
};

} // namespace FHC

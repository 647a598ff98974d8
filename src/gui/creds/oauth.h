#pragma once

#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>

class QNetworkReply;
class QTcpSocket;

namespace FHC {

class Account;

/**
 * Logs a user in with the OAuth2 authorization-code grant through the system
 * browser: listens on a loopback port, opens the server's authorize page with
 * a redirect back to that port, exchanges the code it gets there and answers
 * the browser with a small page.
 *
 * Each start sends a random state along; only a redirect that brings it back
 * is exchanged, so no other local process or page can slip in a code of
 * another account.
 */
class OAuth : public QObject
{
    Q_OBJECT
public:
    enum Result {
        NotSupported = 0, // no local listener or no browser
        LoggedIn = 1,
        Error = 2,
    };
    Q_ENUM(Result)

    OAuth(Account *account, QObject *parent)
        : QObject(parent)
        , _account(account)
    {
        qRegisterMetaType<FHC::OAuth::Result>(); // for queued connections and spies
    }
    ~OAuth() override;

    // The user who must log in; null: anyone. Set before start().
    QString expectedUser;

    void start();
    bool openBrowser();
    QUrl authorisationLink() const;

signals:
    void result(FHC::OAuth::Result result, const QString &user = QString(), const QString &token = QString(), const QString &refreshToken = QString());

private:
    struct BrowserAnswer
    {
        QByteArray status;
        QString page;
        QByteArray extraHeader;
    };

    quint16 port() const { return _listener.serverPort(); }
    QString redirectUri() const;
    bool listen();
    void acceptConnections(QTcpServer *listener);
    void readRequest(const QPointer<QTcpSocket> &socket);
    void requestToken(const QString &code, const QPointer<QTcpSocket> &socket);
    void tokenReplied(QNetworkReply *reply, const QPointer<QTcpSocket> &socket);
    BrowserAnswer wrongUserAnswer(const QString &user) const;
    static BrowserAnswer successAnswer(const QUrl &messageUrl);
    static void answerBrowser(const QPointer<QTcpSocket> &socket, const BrowserAnswer &answer);

    Account *_account;
    QTcpServer _listener; // 127.0.0.1
    QTcpServer _listener6; // ::1 on the same port, when free
    QString _state;
};

} // namespace FHC

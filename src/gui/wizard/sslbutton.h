#pragma once

#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QToolButton>

class QMenu;

namespace FHC {

class AccountState;

/**
 * The lock before an account's status: whether its connection is
 * encrypted, and a menu describing the connection and the server's
 * certificate chain. It only reads what the account recorded.
 */
class SslButton : public QToolButton
{
    Q_OBJECT
public:
    explicit SslButton(QWidget *parent = nullptr);

    void updateAccountState(AccountState *accountState);

public slots:
    void slotUpdateMenu();

private:
    QMenu *buildCertMenu(QMenu *parent, const QSslCertificate &cert, const QList<QSslCertificate> &approved, int pos,
        const QList<QSslCertificate> &systemCerts);

    QPointer<AccountState> _accountState;
    QMenu *_menu;
};

} // namespace FHC

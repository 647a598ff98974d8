#pragma once

#include "creds/flow2auth.h"

#include <QDialog>
#include <QUrl>

class QLabel;
class QVBoxLayout;

namespace FHC {

class Account;
class Flow2AuthWidget;
class WebView;

/**
 * Asks a logged-out account to log in again without the setup wizard:
 * login flow v2 in the browser, or the server's login page in an embedded
 * web view. A successful login leaves as urlCatched; closing as onClose.
 */
class WebFlowCredentialsDialog : public QDialog
{
    Q_OBJECT
public:
    WebFlowCredentialsDialog(Account *account, bool useFlow2, QWidget *parent = nullptr);

    bool isUsingLoginFlowV2() const { return _useLoginFlowV2; }
    /// Loads the login page into the web view; nothing in login-flow-v2 mode.
    void setUrl(const QUrl &url);
    void setInfo(const QString &msg);
    /// Shows the error (an empty text hides it) and brings the dialog to the front.
    void setError(const QString &error);

signals:
    void urlCatched(const QString &user, const QString &pass, const QString &host);
    void styleChanged();
    void onActivate();
    void onClose();

public slots:
    void slotFlow2AuthResult(FHC::Flow2Auth::Result result, const QString &errorString, const QString &user,
        const QString &appPassword);
    void slotShowSettingsDialog();
    /// Escape closes like the title bar's button: the flow stops and onClose goes out.
    void reject() override;

protected:
    void closeEvent(QCloseEvent *e) override;
    void changeEvent(QEvent *e) override;

private:
    void addFlow2Widget(Account *account);
    void addWebView(Account *account);
    void dropWebView();

    bool _useLoginFlowV2;
    Flow2AuthWidget *_loginWidget = nullptr;
    WebView *_loginView = nullptr;
    QLabel *_errorLabel = nullptr;
    QLabel *_infoLabel = nullptr;
    QVBoxLayout *_outerLayout = nullptr;
    QVBoxLayout *_innerLayout = nullptr;
};

} // namespace FHC

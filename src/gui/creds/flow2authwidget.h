#pragma once

#include "creds/flow2auth.h"

#include <QWidget>

#include <memory>

class QHBoxLayout;
class QLabel;
class QProgressIndicator;

namespace FHC {

class Account;
class LinkLabel;

/**
 * The panel of a browser login: starts login flow v2 for an account, shows
 * the countdown to the next poll with a spinner, offers "Reopen Browser" and
 * "Copy Link", shows errors and passes the flow's result on.
 */
class Flow2AuthWidget : public QWidget
{
    Q_OBJECT
public:
    explicit Flow2AuthWidget(QWidget *parent = nullptr);
    ~Flow2AuthWidget() override;

    /// Drops a running flow and starts a new one; the browser opens.
    void startAuth(Account *account);
    /// As startAuth; without an account it only drops the running flow.
    void resetAuth(Account *account = nullptr);
    /// An empty text hides the error banner.
    void setError(const QString &error);

signals:
    void authResult(FHC::Flow2Auth::Result result, const QString &errorString, const QString &user, const QString &appPassword);
    void pollNow();

public slots:
    void slotAuthResult(FHC::Flow2Auth::Result result, const QString &errorString, const QString &user, const QString &appPassword);
    void slotPollNow();
    void slotStatusChanged(FHC::Flow2Auth::PollStatus status, int secondsLeft);
    void slotStyleChanged();

protected slots:
    void slotOpenBrowser();
    void slotCopyLinkToClipboard();

private:
    void setupForm();
    void customizeStyle();
    void setLogo();
    void startSpinner();
    void stopSpinner(bool showStatus);

    std::unique_ptr<Flow2Auth> _flow;
    QProgressIndicator *_spinner;
    // Countdown ticks still ignored after "Link copied to clipboard." showed.
    int _statusHoldTicks = 0;

    QLabel *_logoLabel = nullptr;
    QLabel *_statusLabel = nullptr;
    LinkLabel *_copyLinkLabel = nullptr;
    LinkLabel *_openLinkLabel = nullptr;
    QLabel *_errorLabel = nullptr;
    QHBoxLayout *_progressLayout = nullptr;
};

} // namespace FHC

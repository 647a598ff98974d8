/*
 * Hosts one of two login widgets, chosen once at construction, and turns the outcome of either
 * into the same urlCatched signal. Window activation and style changes are passed on to the widget
 * of login flow v2. Closing tears the login widget down and emits onClose; after that the dialog
 * cannot start another login, so each attempt needs a new one.
 */
#include "creds/webflowcredentialsdialog.h"

#include "app/application.h"
#include "app/farhavengui.h"
#include "creds/flow2authwidget.h"
#include "creds/webview.h"
#include "desktop/guiutility.h"
#include "desktop/labelstyle.h"

#include <QCloseEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace FHC {

namespace {
    constexpr int raiseDelayMsec = 100;
}

WebFlowCredentialsDialog::WebFlowCredentialsDialog(Account *account, bool useFlow2, QWidget *parent)
    : QDialog(parent)
    , _useLoginFlowV2(useFlow2)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    _outerLayout = new QVBoxLayout(this);
    // The style's spacing and margins move to the inner layout, and the outer one gets none.
    const int spacing = _outerLayout->spacing();
    const QMargins margins = _outerLayout->contentsMargins();
    _outerLayout->setSpacing(0);
    _outerLayout->setContentsMargins(0, 0, 0, 0);

    _innerLayout = new QVBoxLayout;
    _innerLayout->setSpacing(spacing);
    _innerLayout->setContentsMargins(margins);

    _infoLabel = new QLabel(this);
    _infoLabel->setAlignment(Qt::AlignCenter);
    _innerLayout->addWidget(_infoLabel);

    if (_useLoginFlowV2)
        addFlow2Widget(account);
    else
        addWebView(account);

    // When the settings window is shown, this dialog is raised after it so that it does not end up
    // behind.
    if (auto app = qobject_cast<Application *>(qApp))
        connect(app, &Application::isShowingSettingsDialog, this, &WebFlowCredentialsDialog::slotShowSettingsDialog);

    _errorLabel = new QLabel(this);
    _errorLabel->hide();
    _innerLayout->addWidget(_errorLabel);
    LabelStyle::initErrorLabel(_errorLabel);

    _outerLayout->addLayout(_innerLayout);
}

void WebFlowCredentialsDialog::addFlow2Widget(Account *account)
{
    _loginWidget = new Flow2AuthWidget(this);
    _innerLayout->addWidget(_loginWidget);
    connect(_loginWidget, &Flow2AuthWidget::authResult, this, &WebFlowCredentialsDialog::slotFlow2AuthResult);
    connect(this, &WebFlowCredentialsDialog::styleChanged, _loginWidget, &Flow2AuthWidget::slotStyleChanged);
    // Back from the browser: poll at once instead of waiting for the countdown.
    connect(this, &WebFlowCredentialsDialog::onActivate, _loginWidget, &Flow2AuthWidget::slotPollNow);
    _loginWidget->startAuth(account);
}

void WebFlowCredentialsDialog::addWebView(Account * /*account*/)
{
    _loginView = new WebView(this);
    _innerLayout->addWidget(_loginView, 1); // the page takes the room the lines leave
    connect(_loginView, &WebView::urlCatched, this, &WebFlowCredentialsDialog::urlCatched);
}

void WebFlowCredentialsDialog::dropWebView()
{
    // Later, not inside a call of the engine's; the view then deletes its page before its profile.
    _loginView->deleteLater();
    // Cleared at once, so that setUrl and a second close event no longer touch a view that is
    // about to go.
    _loginView = nullptr;
}

void WebFlowCredentialsDialog::setUrl(const QUrl &url)
{
    if (_useLoginFlowV2 || !_loginView)
        return;
    _loginView->setUrl(url);
}

void WebFlowCredentialsDialog::setInfo(const QString &msg)
{
    _infoLabel->setText(msg);
}

void WebFlowCredentialsDialog::setError(const QString &error)
{
    // This happens for an empty text too: clearing an error also raises the dialog.
    slotShowSettingsDialog();

    // Once the dialog is closed the widget is gone, and the text goes to the plain label instead.
    if (_useLoginFlowV2 && _loginWidget) {
        _loginWidget->setError(error);
        return;
    }
    if (error.isEmpty()) {
        _errorLabel->hide();
    } else {
        _errorLabel->setText(error);
        _errorLabel->show();
    }
}

// Success leaves with an empty host, as this flow's result carries none. Any other result keeps
// the dialog open and raises it.
void WebFlowCredentialsDialog::slotFlow2AuthResult(Flow2Auth::Result result, const QString & /*errorString*/,
    const QString &user, const QString &appPassword)
{
    if (result == Flow2Auth::LoggedIn) {
        emit urlCatched(user, appPassword, QString());
        return;
    }
    // The panel shows the message itself.
    slotShowSettingsDialog();
}

void WebFlowCredentialsDialog::slotShowSettingsDialog()
{
    // Only after the settings window that asked has come up itself.
    QTimer::singleShot(raiseDelayMsec, this, [this] { farHavenGui::raiseDialog(this); });
}

void WebFlowCredentialsDialog::reject()
{
    // QDialog's own reject would only hide the window, without a close event, and the login would
    // go on running.
    close();
}

void WebFlowCredentialsDialog::closeEvent(QCloseEvent *e)
{
    if (_loginView)
        dropWebView();

    if (_loginWidget) {
        _loginWidget->resetAuth();
        _loginWidget->deleteLater();
        _loginWidget = nullptr;
    }

    emit onClose();
    // Accepted here without calling QDialog::closeEvent, which would call reject and so lead back
    // into close.
    e->accept();
}

void WebFlowCredentialsDialog::changeEvent(QEvent *e)
{
    if (Utility::isStyleChange(e))
        emit styleChanged();
    else if (e->type() == QEvent::ActivationChange && isActiveWindow())
        emit onActivate();
    QDialog::changeEvent(e);
}

} // namespace FHC

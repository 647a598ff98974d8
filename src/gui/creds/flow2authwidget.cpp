/*
 * Shows the progress of a browser login and lets the user reopen or copy the link. startAuth
 * creates a Flow2Auth and wires it up; its status signals then drive the status text, the spinner
 * and the two links, while its result sets the error label and is passed on through authResult.
 * Clicks go back to the flow, which fetches a new link for each one it accepts. _statusHoldTicks
 * ties these together: while it is above zero the copied notice stays up and the links stay
 * disabled.
 */
#include "creds/flow2authwidget.h"

#include "config/theme.h"
#include "creds/linklabel.h"
#include "desktop/labelstyle.h"
#include "desktop/qprogressindicator.h"
#include "network/account.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QSpacerItem>

Q_LOGGING_CATEGORY(lcFlow2AuthWidget, "tidewell.gui.wizard.flow2authwidget", QtInfoMsg)

namespace FHC {

namespace {
    constexpr int copiedStatusTicks = 3;
    const QString ellipsis = QStringLiteral("\u2026");
}

Flow2AuthWidget::Flow2AuthWidget(QWidget *parent)
    : QWidget(parent)
    , _spinner(new QProgressIndicator(this))
{
    // Has to come first: the rest of the constructor uses the labels and the progress layout
    // created there.
    setupForm();

    LabelStyle::initErrorLabel(_errorLabel);
    // The flow's error texts carry markup.
    _errorLabel->setTextFormat(Qt::RichText);

    connect(_openLinkLabel, &LinkLabel::clicked, this, &Flow2AuthWidget::slotOpenBrowser);
    connect(_copyLinkLabel, &LinkLabel::clicked, this, &Flow2AuthWidget::slotCopyLinkToClipboard);

    QSizePolicy spinnerPolicy = _spinner->sizePolicy();
    // Keeps the spinner's place reserved while it is hidden, so the rows do not jump each time it
    // comes and goes.
    spinnerPolicy.setRetainSizeWhenHidden(true);
    _spinner->setSizePolicy(spinnerPolicy);
    _progressLayout->addWidget(_spinner);

    stopSpinner(false);
    customizeStyle();
}

Flow2AuthWidget::~Flow2AuthWidget() = default;

void Flow2AuthWidget::setupForm()
{
    setObjectName(QStringLiteral("Flow2AuthWidget"));
    setWindowTitle(tr("Browser Authentication"));
    resize(580, 330);
    setMinimumSize(500, 280);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::MinimumExpanding);

    auto verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->addItem(new QSpacerItem(20, 80, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto verticalLayout3 = new QVBoxLayout;
    verticalLayout3->setObjectName(QStringLiteral("verticalLayout_3"));
    verticalLayout3->setContentsMargins(-1, 0, -1, 0);
    verticalLayout->addLayout(verticalLayout3);

    _logoLabel = new QLabel(QStringLiteral("Logo"), this);
    _logoLabel->setObjectName(QStringLiteral("logoLabel"));
    _logoLabel->setAlignment(Qt::AlignCenter);
    verticalLayout3->addWidget(_logoLabel);

    auto label = new QLabel(tr("Switch to your browser to connect your account"), this);
    label->setObjectName(QStringLiteral("label"));
    QFont labelFont = label->font();
    labelFont.setPointSize(12);
    labelFont.setBold(true);
    label->setFont(labelFont);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    verticalLayout3->addWidget(label);

    _statusLabel = new QLabel(QStringLiteral("Status"), this);
    _statusLabel->setObjectName(QStringLiteral("statusLabel"));
    _statusLabel->setAlignment(Qt::AlignCenter);
    _statusLabel->setMargin(0);
    verticalLayout3->addWidget(_statusLabel);

    auto horizontalLayout = new QHBoxLayout;
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setContentsMargins(0, 0, -1, -1);
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto verticalLayout2 = new QVBoxLayout;
    verticalLayout2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout2->setContentsMargins(-1, 0, -1, -1);
    _copyLinkLabel = new LinkLabel(this);
    _copyLinkLabel->setObjectName(QStringLiteral("copyLinkLabel"));
    verticalLayout2->addWidget(_copyLinkLabel);
    _openLinkLabel = new LinkLabel(this);
    _openLinkLabel->setObjectName(QStringLiteral("openLinkLabel"));
    verticalLayout2->addWidget(_openLinkLabel);
    horizontalLayout->addLayout(verticalLayout2);
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    verticalLayout3->addLayout(horizontalLayout);

    _errorLabel = new QLabel(tr("An error occurred while connecting. Please try again."), this);
    _errorLabel->setObjectName(QStringLiteral("errorLabel"));
    _errorLabel->setAlignment(Qt::AlignCenter);
    // Only a starting value: the constructor switches this label to rich text once the form is
    // built.
    _errorLabel->setTextFormat(Qt::PlainText);
    verticalLayout3->addWidget(_errorLabel);

    _progressLayout = new QHBoxLayout;
    _progressLayout->setObjectName(QStringLiteral("progressLayout"));
    verticalLayout3->addLayout(_progressLayout);

    verticalLayout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));
    verticalLayout->addItem(new QSpacerItem(20, 80, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

// Replaces any running flow with one for the given account. A null account just ends the current
// flow.
void Flow2AuthWidget::startAuth(Account *account)
{
    // Released rather than destroyed here, because this may be running inside a call that came
    // from the old flow; deleteLater puts the deletion off until control is back in the event
    // loop.
    if (auto old = _flow.release()) {
        // Cut off at once: until it is deleted it must neither poll for us nor report to us.
        disconnect(this, nullptr, old, nullptr);
        disconnect(old, nullptr, this, nullptr);
        old->deleteLater();
    }
    // A copied notice from the previous flow must not hold back the new flow's countdown or keep
    // the links disabled.
    _statusHoldTicks = 0;
    if (!account)
        return;

    _flow.reset(new Flow2Auth(account, this));
    // Queued: the flow has finished its own work before the result is acted upon.
    connect(_flow.get(), &Flow2Auth::result, this, &Flow2AuthWidget::slotAuthResult, Qt::QueuedConnection);
    // Not queued, unlike the result, so within one thread the label follows each step as it
    // happens.
    connect(_flow.get(), &Flow2Auth::statusChanged, this, &Flow2AuthWidget::slotStatusChanged);
    connect(this, &Flow2AuthWidget::pollNow, _flow.get(), &Flow2Auth::slotPollNow);
    // Comes after the connections because start() emits FetchingToken right away, and a later
    // connection would miss it.
    _flow->start();
}

void Flow2AuthWidget::resetAuth(Account *account)
{
    startAuth(account);
}

// Shows the text as rich text, so callers must escape whatever is not meant as markup. An empty
// string hides the label.
void Flow2AuthWidget::setError(const QString &error)
{
    if (error.isEmpty()) {
        _errorLabel->hide();
    } else {
        _errorLabel->setText(error);
        _errorLabel->show();
    }
}

void Flow2AuthWidget::slotAuthResult(Flow2Auth::Result result, const QString &errorString, const QString &user, const QString &appPassword)
{
    qCInfo(lcFlow2AuthWidget) << "Login flow v2 ended with" << result;
    // Hides the status line too. If the flow is still counting down after an error, a later
    // countdown tick brings it back while the error stays visible.
    stopSpinner(false);
    switch (result) {
    case Flow2Auth::NotSupported:
        _errorLabel->setText(tr("Unable to open the Browser, please copy the link to your Browser."));
        _errorLabel->show();
        break;
    case Flow2Auth::Error:
        _errorLabel->setText(errorString);
        _errorLabel->show();
        break;
    case Flow2Auth::LoggedIn:
        _errorLabel->hide();
        break;
    }
    // Sent on for every result, and last, so receivers find the label already up to date.
    emit authResult(result, errorString, user, appPassword);
}

void Flow2AuthWidget::slotPollNow()
{
    emit pollNow();
}

void Flow2AuthWidget::slotStatusChanged(Flow2Auth::PollStatus status, int secondsLeft)
{
    switch (status) {
    case Flow2Auth::Countdown:
        // Three held ticks are swallowed, taking the count from 3 to 0, and the fourth writes the
        // countdown again and enables the links through stopSpinner. At the default tick the
        // notice stays for three to four seconds, unless a poll or a new fetch cuts it short.
        if (_statusHoldTicks > 0) {
            --_statusHoldTicks;
            break;
        }
        _statusLabel->setText(tr("Waiting for authorization") + ellipsis + QStringLiteral(" (%1)").arg(secondsLeft));
        stopSpinner(true);
        break;
    case Flow2Auth::Polling:
        _statusHoldTicks = 0;
        _statusLabel->setText(tr("Polling for authorization") + ellipsis);
        startSpinner();
        break;
    case Flow2Auth::FetchingToken:
        _statusHoldTicks = 0;
        _statusLabel->setText(tr("Starting authorization") + ellipsis);
        startSpinner();
        break;
    case Flow2Auth::LinkCopied:
        _statusLabel->setText(tr("Link copied to clipboard."));
        // Set before stopSpinner, which reads it to decide whether the links stay disabled.
        _statusHoldTicks = copiedStatusTicks;
        stopSpinner(true);
        break;
    }
}

void Flow2AuthWidget::slotStyleChanged()
{
    customizeStyle();
}

void Flow2AuthWidget::slotOpenBrowser()
{
    // Clears the message of an earlier attempt; if this one fails too, slotAuthResult shows the
    // label again.
    _errorLabel->hide();
    if (_flow)
        _flow->openBrowser();
}

void Flow2AuthWidget::slotCopyLinkToClipboard()
{
    _errorLabel->hide();
    if (_flow)
        _flow->copyLinkToClipboard();
}

void Flow2AuthWidget::startSpinner()
{
    _progressLayout->setEnabled(true);
    _statusLabel->setVisible(true);
    _spinner->setVisible(true);
    _spinner->startAnimation();
    // The flow ignores requests while it is busy, so the links are disabled for as long as a click
    // would have no effect.
    _openLinkLabel->setEnabled(false);
    _copyLinkLabel->setEnabled(false);
}

// Also used to set the idle look. showStatus is false where no status applies: at construction and
// once a result has arrived.
void Flow2AuthWidget::stopSpinner(bool showStatus)
{
    _progressLayout->setEnabled(false);
    _statusLabel->setVisible(showStatus);
    _spinner->setVisible(false);
    _spinner->stopAnimation();
    _openLinkLabel->setEnabled(_statusHoldTicks == 0);
    _copyLinkLabel->setEnabled(_statusHoldTicks == 0);
}

// Runs at construction and again on each style change, because the logo, the spinner colour and
// the hint label depend on the current look.
void Flow2AuthWidget::customizeStyle()
{
    setLogo();

    // Judged by the actual window colour, so the spinner contrasts with it under any palette.
    const bool dark = Theme::isDarkColor(palette().color(QPalette::Window));
    _spinner->setColor(dark ? Qt::white : Qt::black);

    _openLinkLabel->setText(tr("Reopen Browser"));
    _openLinkLabel->setAlignment(Qt::AlignCenter);
    _copyLinkLabel->setText(tr("Copy Link"));
    _copyLinkLabel->setAlignment(Qt::AlignCenter);

    LabelStyle::customizeHintLabel(_statusLabel);
}

void Flow2AuthWidget::setLogo()
{
    const QColor background = palette().color(QPalette::Window);
    // A branded build picks its logo to suit the background; otherwise the coloured logo from the
    // built-in resources is used whatever the background.
    const QString logo = Theme::instance()->isBranded()
        ? Theme::hidpiFileName(QStringLiteral("external.png"), background)
        : Theme::hidpiFileName(QStringLiteral(":/client/theme/colored/external.png"));
    _logoLabel->setPixmap(QPixmap(logo));
}

} // namespace FHC

/*
 * Builds a small dialog around one rich-text label and keeps its link colours matched to the
 * window background. The constructor creates the label with a placeholder and lets
 * customizeStyle() fill in the theme's text; changeEvent() calls the same method again when the
 * style changes.
 */
#include "settings/legalnotice.h"

#include "config/theme.h"
#include "desktop/guiutility.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace FHC {

LegalNotice::LegalNotice(QDialog *parent)
    : QDialog(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("FHC__LegalNotice"));
    resize(591, 360);
    setWindowTitle(tr("Legal notice"));

    auto layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    auto header = new QLabel(tr("Legal notice"), this);
    header->setObjectName(QStringLiteral("header"));
    QFont font = header->font();
    font.setPointSize(13);
    header->setFont(font);
    header->setAlignment(Qt::AlignCenter);
    layout->addWidget(header);

    _notice = new QLabel(QStringLiteral("TextLabel"), this);
    _notice->setObjectName(QStringLiteral("notice"));
    layout->addWidget(_notice);

    auto buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    buttons->addStretch();
    auto closeButton = new QPushButton(tr("Close"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    buttons->addWidget(closeButton);
    layout->addLayout(buttons);

    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
    Utility::openLinksInBrowser(_notice);
    // Comes last because it writes to _notice, which must exist by then.
    customizeStyle();
}

void LegalNotice::changeEvent(QEvent *event)
{
    if (Utility::isStyleChange(event))
        customizeStyle();
    // The base class still receives every event, whether or not it was a style change.
    QDialog::changeEvent(event);
}

void LegalNotice::customizeStyle()
{
    // Built anew from the theme on each call, since the colour replacement alters the string
    // itself and the former colours must not carry over.
    QString notice = QStringLiteral("&nbsp;") + Theme::instance()->aboutDetails();
    Theme::replaceLinkColorStringBackgroundAware(notice, palette().color(QPalette::Window));
    _notice->setTextInteractionFlags(Qt::TextBrowserInteraction);
    _notice->setText(notice);
    _notice->setWordWrap(true);
}

} // namespace FHC

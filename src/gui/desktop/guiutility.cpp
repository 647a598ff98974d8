/*
 * Passes web links, mail drafts and file locations to the desktop, and supplies the translated
 * texts for virtual-file states and actions. Web and mail URLs, like the fallback of
 * showInFileManager, go out through UrlOpener, so a replaced opener sees them too. A browser or
 * mail program that fails to launch is logged and reported as false; a message box appears as well
 * if the caller gave a parent widget.
 */
#include "desktop/guiutility.h"

#include "desktop/urlopener.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QUrlQuery>

namespace FHC {

Q_LOGGING_CATEGORY(lcUtility, "tidewell.gui.utility", QtInfoMsg)

bool Utility::openBrowser(const QUrl &url, QWidget *errorWidgetParent)
{
    // QUrl keeps schemes in lower case, so "HTTPS" in a link matches here. A URL without a scheme
    // is refused like a foreign one, with a log line and no message box, even when a parent widget
    // was given.
    static const QStringList allowedSchemes = { QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("oauthtest") };
    if (!allowedSchemes.contains(url.scheme())) {
        qCWarning(lcUtility) << "URL format is not supported, or it has been compromised for:" << url.toString();
        return false;
    }
    if (UrlOpener::open(url))
        return true;
    if (errorWidgetParent) {
        QMessageBox::warning(errorWidgetParent, QCoreApplication::translate("utility", "Could not open browser"),
            QCoreApplication::translate("utility", "There was an error when launching the browser to go to URL %1. Maybe no default browser is configured?")
                .arg(url.toString()));
    }
    qCWarning(lcUtility) << "QDesktopServices::openUrl failed for" << url;
    return false;
}

void Utility::openLinksInBrowser(QLabel *label)
{
    // The label is also the context object, so the connection ends with it. No parent widget is
    // passed on: a link that fails to open is only logged.
    QObject::connect(label, &QLabel::linkActivated, label, [](const QString &link) { openBrowser(QUrl(link)); });
}

bool Utility::openEmailComposer(const QString &subject, const QString &body, QWidget *errorWidgetParent)
{
    QUrl url(QStringLiteral("mailto:"));
    QUrlQuery query;
    // Encoded beforehand so that characters of the text cannot act as query delimiters: a subject
    // "a&b" travels as "a%26b" instead of starting another item.
    query.setQueryItems({ { QStringLiteral("subject"), QString::fromUtf8(QUrl::toPercentEncoding(subject)) },
        { QStringLiteral("body"), QString::fromUtf8(QUrl::toPercentEncoding(body)) } });
    url.setQuery(query);
    if (UrlOpener::open(url))
        return true;
    if (errorWidgetParent) {
        QMessageBox::warning(errorWidgetParent, QCoreApplication::translate("utility", "Could not open email client"),
            QCoreApplication::translate("utility",
                "There was an error when launching the email client to create a new message. Maybe no default email client is configured?"));
    }
    qCWarning(lcUtility) << "QDesktopServices::openUrl failed for" << url;
    return false;
}

QString Utility::vfsCurrentAvailabilityText(VfsItemAvailability availability)
{
    // There is no default branch, so a compiler can warn about an enumerator left out; a value
    // outside the enum ends at the empty string below.
    switch (availability) {
    case VfsItemAvailability::AlwaysLocal:
        return QCoreApplication::translate("utility", "Always available locally");
    case VfsItemAvailability::AllHydrated:
        return QCoreApplication::translate("utility", "Currently available locally");
    case VfsItemAvailability::Mixed:
        return QCoreApplication::translate("utility", "Some available online only");
    case VfsItemAvailability::AllDehydrated:
    case VfsItemAvailability::OnlineOnly:
        return QCoreApplication::translate("utility", "Available online only");
    }
    return QString();
}

QString Utility::vfsPinActionText()
{
    return QCoreApplication::translate("utility", "Make always available locally");
}

QString Utility::vfsFreeSpaceActionText()
{
    return QCoreApplication::translate("utility", "Free up local space");
}

void showInFileManager(const QString &localPath)
{
    // The path travels as a URI in a D-Bus argument: never as part of a command line or script.
    const QString uri = QUrl::fromLocalFile(localPath).toString(QUrl::FullyEncoded);
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList { uri } << QString();
    // Blocks the calling thread until the file manager answers, for at most 5000 ms. Any reply
    // other than a normal one, a timeout included, leads to the fallback.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return;
    qCInfo(lcUtility) << "No file manager service, opening the parent folder:" << reply.errorMessage();
    // The fallback cannot select the item: for /home/u/a.txt it opens /home/u.
    UrlOpener::open(QUrl::fromLocalFile(QFileInfo(localPath).absolutePath()));
}

} // namespace FHC

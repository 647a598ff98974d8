#pragma once

#include "common/pinstate.h"

#include <QEvent>
#include <QString>
#include <QUrl>

class QLabel;
class QWidget;

namespace FHC {

namespace Utility {
    /// Opens a web address (http, https, oauthtest only) in the default browser.
    bool openBrowser(const QUrl &url, QWidget *errorWidgetParent = nullptr);
    /// The links the label's text holds open in the default browser when activated.
    void openLinksInBrowser(QLabel *label);
    /// Opens the default mail program with a new message.
    bool openEmailComposer(const QString &subject, const QString &body, QWidget *errorWidgetParent = nullptr);
    QString vfsCurrentAvailabilityText(VfsItemAvailability availability);
    QString vfsPinActionText();
    QString vfsFreeSpaceActionText();
    /// A palette, style or theme change: what a window restyles itself on.
    inline bool isStyleChange(const QEvent *event)
    {
        const QEvent::Type type = event->type();
        return type == QEvent::PaletteChange || type == QEvent::StyleChange || type == QEvent::ThemeChange;
    }
}

/// Reveals a local file or folder in the file manager.
void showInFileManager(const QString &localPath);

} // namespace FHC

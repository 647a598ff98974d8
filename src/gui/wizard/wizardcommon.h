#pragma once

#include <QString>

class QLabel;
class QLayout;
class QProgressIndicator;
class QVariant;

namespace FHC {

/// Label styling the setup pages and the re-login dialog share, and the setup wizard's page ids.
namespace WizardCommon {
    enum PageId {
        PageWelcome,
        PageServerAddress,
        PageUserPassword,
        PageOAuthLogin,
        PageFlow2Login,
        PageWebViewLogin,
        PageFolderSetup,
    };

    /// A picture, or else rich text, from the theme; an empty media leaves the label as it is.
    void setupCustomMedia(const QVariant &media, QLabel *label);
    /// The theme's media above and below a page; each label stays hidden without any.
    void setupCustomMediaLabels(QLabel *topLabel, QLabel *bottomLabel);
    /// Shows and turns the spinner of a page that waits for the setup driver, or hides and stops it.
    void setSpinnerRunning(QLayout *layout, QProgressIndicator *spinner, bool running);
    /// A page title in the theme's colour; one "%1" is left for the title.
    QString titleTemplate();
    /// A page subtitle in the theme's colour; one "%1" is left for the subtitle.
    QString subTitleTemplate();
    /// A red banner that keeps its space while hidden; starts hidden.
    void initErrorLabel(QLabel *errorLabel);
    /// Half-transparent text, for status and hint lines.
    void customizeHintLabel(QLabel *label);
}

} // namespace FHC

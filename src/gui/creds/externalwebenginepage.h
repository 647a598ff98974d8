#pragma once

#include <QWebEnginePage>

namespace FHC {

/**
 * Stands in for a window the login page asks for: its first navigation goes
 * to the system browser instead, and the page then deletes itself.
 */
class ExternalWebEnginePage : public QWebEnginePage
{
    Q_OBJECT
public:
    ExternalWebEnginePage(QWebEngineProfile *profile, QObject *parent = nullptr);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
};

} // namespace FHC

#pragma once

#include <QPointer>
#include <QQmlApplicationEngine>
#include <QString>
#include <QSystemTrayIcon>

namespace FHC {

/**
 * The tray icon. Its window joins when the tray subsystem grows; until then
 * it keeps only whether that window counts as open.
 */
class Systray : public QSystemTrayIcon
{
    Q_OBJECT
public:
    static Systray *instance();

    void setTrayEngine(QQmlApplicationEngine *engine) { _trayEngine = engine; }
    void create() { }
    bool isOpen() const { return _isOpen; }

    /// A desktop notification; the icon's own balloon when no notification service answers.
    void showMessage(const QString &title, const QString &message, MessageIcon icon = Information);

    /// The D-Bus service that receives notifications; tests name their own.
    static void setNotificationService(const QString &service);

signals:
    void openHelp();
    void openAccountWizard();
    void openMainDialog();
    void openSettings();
    void shutdown();
    void openShareDialog(const QString &sharePath, const QString &localPath);
    /// The tray window shows the activity of this item (server path, local path).
    void showFileActivityDialog(const QString &sharePath, const QString &localPath);

public slots:
    void showWindow() { _isOpen = true; }
    void hideWindow() { _isOpen = false; }

private:
    Systray() = default;

    QPointer<QQmlApplicationEngine> _trayEngine;
    bool _isOpen = false;
};

} // namespace FHC

#pragma once

#include "tray/accessmanagerfactory.h"

#include <QPoint>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QRect>
#include <QSize>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>

class QQuickWindow;
class QScreen;
class QWindow;

namespace FHC {

/**
 * The tray icon and the controller behind the tray window: registers what
 * the window's QML sees, loads the window into the engine it is given,
 * keeps whether the window is open, places it under the icon, pauses and
 * resumes all folders and raises desktop notifications.
 */
class Systray : public QSystemTrayIcon
{
    Q_OBJECT
    Q_PROPERTY(QString windowTitle READ windowTitle CONSTANT)
    Q_PROPERTY(bool useNormalWindow READ useNormalWindow CONSTANT)

public:
    enum class TaskBarPosition { Bottom, Left, Top, Right };
    Q_ENUM(TaskBarPosition)

    static Systray *instance();

    /// The module URI under which the tray window finds the program's types.
    static const char *qmlModuleUri() { return "io.quaystone.tray"; }

    void setTrayEngine(QQmlApplicationEngine *engine);
    QQmlApplicationEngine *trayEngine() const { return _trayEngine; }
    /// Loads the window (hidden) and takes the paused flag from the folders.
    void create();
    bool isOpen() const { return _isOpen; }

    /// A desktop notification, sent without waiting; the icon's own balloon
    /// when the notification service answers with an error or not in time.
    void showMessage(const QString &title, const QString &message, MessageIcon icon = Information);
    void setToolTip(const QString &tip);

    /// The D-Bus service that receives notifications; tests name their own.
    static void setNotificationService(const QString &service);
    /// How long the notification service has to answer; tests shorten it.
    static void setNotificationTimeout(int msec);

    QString windowTitle() const;
    bool useNormalWindow() const;

    Q_INVOKABLE void pauseResumeSync();
    Q_INVOKABLE bool syncIsPaused() const { return _syncIsPaused; }
    Q_INVOKABLE void setOpened() { _isOpen = true; }
    Q_INVOKABLE void setClosed() { _isOpen = false; }
    Q_INVOKABLE void positionWindow(QQuickWindow *window) const;
    Q_INVOKABLE void forceWindowInit(QQuickWindow *window) const;

    /// The panel's edge: where the available area falls short of the screen; the top when it does not.
    static TaskBarPosition taskbarEdge(const QRect &screenRect, const QRect &availableRect);
    /// The edge the window opens at: the one the icon sits on where the tray host says where it is, else the panel's.
    static TaskBarPosition iconEdge(const QRect &screenRect, const QRect &availableRect, const QRect &iconGeometry);
    /// 4 pixels beside the icon on its edge, within the available area; without an icon geometry, 4 pixels
    /// inside the available area at the panel's edge, at the cursor.
    static QPoint computeWindowReferencePoint(const QRect &screenRect, const QRect &availableRect, const QRect &iconGeometry,
        const QPoint &cursor);
    /// Where a window of `size` goes next to `reference`, kept 4 pixels inside `screenRect`.
    static QPoint computeWindowPosition(const QRect &screenRect, const QPoint &reference, const QSize &size,
        TaskBarPosition edge = TaskBarPosition::Top);
    /// Where the tray window of `size` opens on that screen, for the icon's geometry (may be empty) and the cursor.
    static QPoint computeWindowPosition(const QRect &screenRect, const QRect &availableRect, const QRect &iconGeometry,
        const QPoint &cursor, const QSize &size);

    /// Where the icon is, in place of what the tray host says; for tests and screenshots. Empty: back to the host.
    static void setIconGeometrySource(std::function<QRect()> source);

signals:
    void openHelp();
    void openAccountWizard();
    void openMainDialog();
    void openSettings();
    void shutdown();
    void openShareDialog(const QString &sharePath, const QString &localPath);
    /// The tray window shows the activity of this item (server path, local path).
    void showFileActivityDialog(const QString &sharePath, const QString &localPath);
    void showWindow();
    void hideWindow();

public slots:
    void slotNewUserSelected();

private slots:
    void slotPauseAllFolders() { setPauseOnAllFoldersHelper(true); }
    void slotUnpauseAllFolders() { setPauseOnAllFoldersHelper(false); }

private:
    Systray();
    void registerQmlTypes();
    void setPauseOnAllFoldersHelper(bool pause);
    QScreen *currentScreen() const;
    QRect iconGeometry() const;

    bool _isOpen = false;
    bool _syncIsPaused = true;
    QPointer<QQmlApplicationEngine> _trayEngine;
    AccessManagerFactory _accessManagerFactory;
};

} // namespace FHC

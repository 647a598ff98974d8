#pragma once

#include <QPointer>
#include <QWidget>

namespace FHC {

class IgnoreListEditor;

/**
 * The "General" page of the settings window: application-wide switches, the
 * about text and legal notice, the ignore-list editor and the debug archive.
 * Every change is stored at once.
 */
class GeneralSettings : public QWidget
{
    Q_OBJECT
public:
    explicit GeneralSettings(QWidget *parent = nullptr);
    ~GeneralSettings() override;

    QSize sizeHint() const override;

public slots:
    void slotStyleChanged();

private slots:
    void saveMiscSettings();
    void slotToggleLaunchOnStartup(bool enable);
    void slotToggleOptionalServerNotifications(bool enable);
    void slotShowInExplorerNavigationPane(bool checked);
    void slotIgnoreFilesEditor();
    void slotCreateDebugArchive();
    void loadMiscSettings();
    void slotShowLegalNotice();

private:
    void customizeStyle();
    void writeDebugArchive(const QString &target);
    static QString debugArchiveCreatedText(const QString &target, const QStringList &leftOut);

    struct Form;
    Form *_ui;
    QPointer<IgnoreListEditor> _openIgnoreEditor;
    bool _loadingSettings = false;
};

} // namespace FHC

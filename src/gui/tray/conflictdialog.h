#pragma once

#include <QObject>
#include <QString>

namespace FHC {

/**
 * Asks which version of a conflicting file to keep and carries the choice
 * out with a conflict solver. For now a question with three answers through
 * the prompter; the window with previews joins with the tray subsystem.
 */
class ConflictDialog : public QObject
{
    Q_OBJECT
public:
    enum DialogCode {
        Rejected = 0,
        Accepted = 1,
    };

    explicit ConflictDialog(QObject *parent = nullptr);

    void setBaseFilename(const QString &name) { _baseFilename = name; }
    void setLocalVersionFilename(const QString &path) { _localVersionFilename = path; }
    void setRemoteVersionFilename(const QString &path) { _remoteVersionFilename = path; }
    QString windowTitle() const;

    /// Accepted only when the chosen resolution was carried out.
    int exec();

private:
    QString _baseFilename;
    QString _localVersionFilename;
    QString _remoteVersionFilename;
};

} // namespace FHC

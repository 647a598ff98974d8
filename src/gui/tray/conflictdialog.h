#pragma once

#include <QDialog>
#include <QString>

class QAbstractButton;
class QCheckBox;
class QFileInfo;
class QLabel;
class QToolButton;

namespace FHC {

class ConflictSolver;

/**
 * Shows the two versions of a conflicting file (the local conflict copy and
 * the server's version under the base name) and keeps the one the user
 * checks, or both. Closes as accepted only when the solver succeeded.
 */
class ConflictDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ConflictDialog(QWidget *parent = nullptr);

    QString baseFilename() const { return _baseFilename; }
    QString localVersionFilename() const;
    QString remoteVersionFilename() const;

public slots:
    void setBaseFilename(const QString &baseFilename);
    void setLocalVersionFilename(const QString &localVersionFilename);
    void setRemoteVersionFilename(const QString &remoteVersionFilename);
    void accept() override;

private:
    struct Column
    {
        QCheckBox *radio;
        QToolButton *button;
        QLabel *mtime;
        QLabel *size;
        QLabel *link;
    };
    Column buildColumn(const QString &prefix, const QString &radioText, const QString &linkText);
    void updateButtonState();
    void updateWidgets();
    void updateColumn(const Column &column, const QFileInfo &info, const QString &openText);
    void openFile(const QString &path);

    QString _baseFilename;
    ConflictSolver *_solver;
    QLabel *_conflictMessage;
    Column _local;
    Column _remote;
    QAbstractButton *_okButton;
};

} // namespace FHC

#pragma once

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace FHC {

/**
 * Creates a new local directory inside a given one. Proposes a free
 * "New folder" name, warns while the typed name exists, and on OK makes the
 * directory; the next sync takes it to the server.
 */
class FolderCreationDialog : public QDialog
{
    Q_OBJECT
public:
    explicit FolderCreationDialog(const QString &destination, QWidget *parent = nullptr);
    ~FolderCreationDialog() override;

    /// The "New folder (n)" search gives up after this many numbers.
    static constexpr int maxNameProposals = 1000;

public slots:
    void accept() override;

private slots:
    void slotNewFolderNameEditTextEdited();

private:
    /// The typed name may not climb out of the destination.
    static bool leavesDestination(const QString &name);
    bool nameIsTaken(const QString &name) const;

    struct Ui
    {
        QLineEdit *newFolderNameEdit;
        QLabel *labelErrorMessage;
        QDialogButtonBox *buttonBox;
    };
    Ui *_ui;
    QString _destinationPath;
};

} // namespace FHC

/*
 * Puts questions to the user through Qt widgets without blocking, and passes each result to a
 * callback. A request that cannot be shown gets a negative answer from a zero timer, so the
 * callback runs after the asking method has returned, just as with a real dialog. Otherwise the
 * widget opens at once and its finished or triggered signal delivers the answer, provided the
 * context object still exists. Text, choice and file dialogs are created here and delete
 * themselves on closing; askDialog and askMenu borrow the caller's widget and so must drop their
 * connections after one answer.
 */
#include "prompt/dialogprompter.h"

#include <QApplication>
#include <QFileDialog>
#include <QCloseEvent>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace FHC {

namespace {
    /// A file dialog opened without blocking; the answer is the chosen path or empty.
    void openFileDialog(QFileDialog *dialog, QObject *context, const std::function<void(const QString &)> &answer)
    {
        QPointer<QObject> guard(context);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setOption(QFileDialog::HideNameFilterDetails);
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        // deleteLater waits for the event loop, so the dialog can outlive its context for a
        // moment; the guard in the finished handler covers that gap.
        QObject::connect(context, &QObject::destroyed, dialog, &QObject::deleteLater);
        QObject::connect(dialog, &QDialog::finished, dialog, [dialog, guard, answer](int result) {
            if (!guard)
                return;
            // selectedFiles can name a file even after a cancel, so the result code is tested as
            // well. Cancelling therefore gives an empty path whatever was highlighted.
            const QStringList chosen = dialog->selectedFiles();
            answer(result == QDialog::Accepted && !chosen.isEmpty() ? chosen.first() : QString());
        });
        dialog->open();
    }

    bool canShowDialogs()
    {
        // Widgets need a QApplication. The cast gives null for a plain QCoreApplication or
        // QGuiApplication, and also when no application object exists.
        return qobject_cast<QApplication *>(QCoreApplication::instance());
    }

    /// A message box that Escape and the window's close button leave without
    /// a button: QMessageBox ignores both when no button has the reject role.
    class ChoiceBox : public QMessageBox
    {
    public:
        using QMessageBox::QMessageBox;

    protected:
        void keyPressEvent(QKeyEvent *event) override
        {
            // Rejecting directly leaves clickedButton null, which askChoice turns into -1.
            if (event->matches(QKeySequence::Cancel)) {
                reject();
                return;
            }
            QMessageBox::keyPressEvent(event);
        }
        // Skips QMessageBox's own handler, which ignores the event when it finds no escape button,
        // and goes straight to QDialog, which rejects the dialog.
        void closeEvent(QCloseEvent *event) override { QDialog::closeEvent(event); }
    };
}

void DialogPrompter::askText(const TextRequest &request, QObject *context, TextAnswer answer)
{
    QPointer<QObject> guard(context);
    if (!canShowDialogs()) {
        // The context is also the timer's receiver, so the answer is dropped if the context is
        // destroyed first.
        QTimer::singleShot(0, context, [answer] { answer(false, QString()); });
        return;
    }
    auto dialog = new QInputDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(request.title);
    dialog->setLabelText(request.label);
    dialog->setTextEchoMode(request.password ? QLineEdit::Password : QLineEdit::Normal);
    // Links in the label (an app-password page, say) open in the browser.
    for (QLabel *label : dialog->findChildren<QLabel *>()) {
        // Only labels that already exist are found, so this loop has to come after setLabelText.
        label->setTextFormat(Qt::RichText);
        label->setOpenExternalLinks(true);
    }
    dialog->setTextValue(request.text);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, guard, answer](int result) {
        if (!guard)
            return;
        const bool accepted = result == QDialog::Accepted;
        // The flag separates a cancel from an accepted empty text, as both carry an empty string.
        answer(accepted, accepted ? dialog->textValue() : QString());
    });
    dialog->open();
}

// Answers with the position of the clicked button in request.buttons, or -1 when the box was left
// without one. If both the warning and information flags are set, warning wins.
void DialogPrompter::askChoice(const ChoiceRequest &request, QObject *context, ChoiceAnswer answer)
{
    QPointer<QObject> guard(context);
    if (!canShowDialogs()) {
        QTimer::singleShot(0, context, [answer] { answer(-1); });
        return;
    }
    const auto icon = request.warning ? QMessageBox::Warning
        : request.information         ? QMessageBox::Information
                                      : QMessageBox::Question;
    auto box = new ChoiceBox(icon, request.title,
        request.text, QMessageBox::NoButton);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(request.richText ? Qt::RichText : Qt::PlainText);
    box->setWindowFlags(box->windowFlags() | Qt::WindowStaysOnTopHint);
    // Filled in request order, so a position in this list equals the position in request.buttons.
    QList<QAbstractButton *> buttons;
    for (int i = 0; i < request.buttons.size(); ++i) {
        // Buttons other than the accepting one get the destructive role and none gets the reject
        // role, which is why ChoiceBox has to handle Escape itself.
        const auto role = i == request.acceptButton ? QMessageBox::AcceptRole : QMessageBox::DestructiveRole;
        buttons.append(box->addButton(request.buttons.at(i), role));
    }
    // An acceptButton outside the list, such as -1, is allowed and means that no default button is
    // set here.
    if (request.acceptButton >= 0 && request.acceptButton < buttons.size())
        box->setDefaultButton(qobject_cast<QPushButton *>(buttons.at(request.acceptButton)));
    // The asker going away closes its question.
    QObject::connect(context, &QObject::destroyed, box, &QObject::deleteLater);
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, guard, answer](int) {
        if (!guard)
            return;
        // The signal's own number is not an index into the request, so the clicked button is
        // looked up instead. With buttons "Keep" and "Delete", clicking "Delete" answers 1; a null
        // button is not in the list and gives -1.
        answer(buttons.indexOf(box->clickedButton()));
    });
    box->open();
}

void DialogPrompter::askSaveFile(const SaveFileRequest &request, QObject *context, SaveFileAnswer answer)
{
    if (!canShowDialogs()) {
        QTimer::singleShot(0, context, [answer] { answer(QString()); });
        return;
    }
    // The dialog's own question before replacing an existing file stays on.
    auto dialog = new QFileDialog(nullptr, request.caption, request.proposal);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (!request.filter.isEmpty())
        dialog->setNameFilter(request.filter);
    openFileDialog(dialog, context, answer);
}

void DialogPrompter::askOpenFile(const OpenFileRequest &request, QObject *context, OpenFileAnswer answer)
{
    if (!canShowDialogs()) {
        QTimer::singleShot(0, context, [answer] { answer(QString()); });
        return;
    }
    auto dialog = new QFileDialog(nullptr, request.caption, request.directory, request.filter);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(request.directoriesOnly ? QFileDialog::Directory : QFileDialog::ExistingFile);
    // Follows directoriesOnly like the file mode above, so that files are hidden exactly when a
    // directory is wanted.
    dialog->setOption(QFileDialog::ShowDirsOnly, request.directoriesOnly);
    openFileDialog(dialog, context, answer);
}

void DialogPrompter::askDialog(QDialog *dialog, QObject *context, DialogAnswer answer)
{
    QPointer<QObject> guard(context);
    if (!dialog) {
        QTimer::singleShot(0, context, [answer] { answer(QDialog::Rejected); });
        return;
    }
    // One answer per question: the dialog is reused for later ones.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(dialog, &QDialog::finished, context, [connection, guard, answer](int result) {
        // The handle lives in shared storage because connect returns it only after the lambda has
        // been built. Disconnecting before the answer lets the callback open the same dialog again
        // without this handler seeing the second result.
        QObject::disconnect(*connection);
        if (guard)
            answer(result);
    });
    dialog->open();
}

void DialogPrompter::askMenu(QMenu *menu, const QPoint &globalPos, QObject *context, MenuAnswer answer)
{
    QPointer<QObject> guard(context);
    if (!menu || !canShowDialogs()) {
        QTimer::singleShot(0, context, [answer] { answer(nullptr); });
        return;
    }
    // A submenu's choice reaches the top menu's triggered too; the hide that
    // follows a choice comes after it, so one answer either way.
    auto answered = std::make_shared<bool>(false);
    // Shared because finish needs the handles of connections that are made with finish itself; the
    // list is filled after the lambda has captured it.
    auto connections = std::make_shared<QList<QMetaObject::Connection>>();
    auto finish = [guard, answer, answered, connections](QAction *chosen) {
        // A choice normally runs this twice: first from triggered with the action, then from the
        // timer started by aboutToHide with null. The flag lets only the first through; a
        // dismissed menu has just the null call.
        if (*answered)
            return;
        *answered = true;
        // The menu belongs to the caller and may be shown again, so handlers left connected would
        // pile up with each question.
        for (const auto &c : *connections)
            QObject::disconnect(c);
        if (guard)
            answer(chosen);
    };
    connections->append(QObject::connect(menu, &QMenu::triggered, menu, [finish](QAction *action) { finish(action); }));
    // Hidden without a choice: the triggered signal of a chosen entry would
    // come after aboutToHide, so wait for the event loop before answering null.
    connections->append(QObject::connect(menu, &QMenu::aboutToHide, menu, [finish, menu] {
        QTimer::singleShot(0, menu, [finish] { finish(nullptr); });
    }));
    // popup returns at once, unlike exec, so both handlers must be connected before it.
    menu->popup(globalPos);
}

} // namespace FHC

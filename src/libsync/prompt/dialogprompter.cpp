#include "prompt/dialogprompter.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

namespace FHC {

void DialogPrompter::askText(const TextRequest &request, QObject *context, TextAnswer answer)
{
    QPointer<QObject> guard(context);
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        QTimer::singleShot(0, context, [answer] { answer(false, QString()); });
        return;
    }
    auto dialog = new QInputDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(request.title);
    dialog->setLabelText(request.label);
    dialog->setTextEchoMode(QLineEdit::Normal);
    dialog->setTextValue(request.text);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, guard, answer](int result) {
        if (!guard)
            return;
        const bool accepted = result == QDialog::Accepted;
        answer(accepted, accepted ? dialog->textValue() : QString());
    });
    dialog->open();
}

} // namespace FHC

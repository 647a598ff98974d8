/*
 * Holds the one prompter in use and supplies the answers of a prompter that leaves a kind of
 * question unhandled. Those defaults post a "cancelled" answer through a zero-delay timer bound to
 * the context, so the callback runs after the call returned and is dropped if the context dies
 * first. askChoiceAndWait relies on that order to turn an asynchronous answer into a return value.
 */
#include "prompt/prompter.h"

#include "prompt/dialogprompter.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <memory>

namespace FHC {

namespace {
    std::unique_ptr<Prompter> &current()
    {
        static std::unique_ptr<Prompter> prompter;
        return prompter;
    }
}

Prompter::~Prompter() = default;

void Prompter::askChoice(const ChoiceRequest &, QObject *context, ChoiceAnswer answer)
{
    QTimer::singleShot(0, context, [answer] { answer(-1); });
}

void Prompter::askSaveFile(const SaveFileRequest &, QObject *context, SaveFileAnswer answer)
{
    QTimer::singleShot(0, context, [answer] { answer(QString()); });
}

void Prompter::askOpenFile(const OpenFileRequest &, QObject *context, OpenFileAnswer answer)
{
    QTimer::singleShot(0, context, [answer] { answer(QString()); });
}

void Prompter::askDialog(QDialog *, QObject *context, DialogAnswer answer)
{
    QTimer::singleShot(0, context, [answer] { answer(0); });
}

void Prompter::askMenu(QMenu *, const QPoint &, QObject *context, MenuAnswer answer)
{
    QTimer::singleShot(0, context, [answer] { answer(nullptr); });
}

int Prompter::askChoiceAndWait(const ChoiceRequest &request)
{
    QEventLoop loop;
    int chosen = -1;
    // The loop is also the context, so an answer that comes after this function returned is
    // dropped instead of writing to dead locals. An answer given before exec() would be lost on
    // quit(), and the wait would not end.
    instance()->askChoice(request, &loop, [&](int button) {
        chosen = button;
        loop.quit();
    });
    loop.exec();
    return chosen;
}

Prompter::ChoiceRequest Prompter::warning(const QString &title, const QString &text)
{
    ChoiceRequest request;
    request.title = title;
    request.text = text;
    request.buttons = QStringList { QCoreApplication::translate("FHC::Prompter", "OK") };
    request.acceptButton = 0;
    request.warning = true;
    return request;
}

Prompter::ChoiceRequest Prompter::information(const QString &title, const QString &text)
{
    ChoiceRequest request = warning(title, text);
    request.warning = false;
    request.information = true;
    return request;
}

Prompter *Prompter::instance()
{
    auto &prompter = current();
    if (!prompter)
        prompter = std::make_unique<DialogPrompter>();
    return prompter.get();
}

void Prompter::setInstance(Prompter *prompter)
{
    // Deletes the previous prompter, so pointers from instance() must not be kept across this
    // call.
    current().reset(prompter);
}

} // namespace FHC

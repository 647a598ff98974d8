#include "prompt/prompter.h"

#include "prompt/dialogprompter.h"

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

Prompter *Prompter::instance()
{
    auto &prompter = current();
    if (!prompter)
        prompter = std::make_unique<DialogPrompter>();
    return prompter.get();
}

void Prompter::setInstance(Prompter *prompter)
{
    current().reset(prompter);
}

} // namespace FHC

#include "wizard/farhavensetupwizard.h"

#include <QDialog>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

namespace FHC {

Q_LOGGING_CATEGORY(lcWizard, "tidewell.gui.wizard", QtInfoMsg)

void FarhavenSetupWizard::runWizard(QObject *obj, const char *amember, QWidget *)
{
    qCInfo(lcWizard) << "Account setup is not available yet";
    QPointer<QObject> receiver(obj);
    // The member comes as SLOT(name(int)): its name is between the code digit and "(".
    QByteArray name(amember);
    if (!name.isEmpty() && name.at(0) >= '0' && name.at(0) <= '9')
        name.remove(0, 1);
    name.truncate(name.indexOf('('));
    QTimer::singleShot(0, [receiver, name] {
        if (receiver)
            QMetaObject::invokeMethod(receiver, name.constData(), Q_ARG(int, QDialog::Rejected));
    });
}

} // namespace FHC

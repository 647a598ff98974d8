#include "creds/ssldialogerrorhandler.h"

#include "creds/sslerrordialog.h"
#include "prompt/prompter.h"

#include <QEventLoop>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSslErrorDialog)

namespace FHC {

namespace {

    // The certificates of one question, compared as a set.
    bool sameCertificates(QList<QSslCertificate> a, QList<QSslCertificate> b)
    {
        const auto byDigest = [](const QSslCertificate &x, const QSslCertificate &y) { return x.digest() < y.digest(); };
        std::sort(a.begin(), a.end(), byDigest);
        std::sort(b.begin(), b.end(), byDigest);
        return a == b;
    }

    struct Answer
    {
        QList<QSslCertificate> certs;
        bool trusted;
    };

    // The one open TLS question of the process; others wait for its answer.
    class QuestionGate : public QObject
    {
        Q_OBJECT
    public:
        static QuestionGate *instance()
        {
            static QuestionGate gate;
            return &gate;
        }

        bool open = false;

    signals:
        void answered(const QList<QSslCertificate> &certs, bool trusted);
    };

    // Waits until no question is open. True with `answer` set when one answered
    // meanwhile was about the same certificates.
    bool waitForOpenQuestion(const QList<QSslCertificate> &certs, Answer *answer)
    {
        QuestionGate *gate = QuestionGate::instance();
        while (gate->open) {
            QEventLoop loop;
            QList<Answer> seen;
            QObject::connect(gate, &QuestionGate::answered, &loop, [&](const QList<QSslCertificate> &c, bool trusted) {
                seen.append({ c, trusted });
                loop.quit();
            });
            loop.exec();
            for (const Answer &earlier : qAsConst(seen)) {
                if (sameCertificates(earlier.certs, certs)) {
                    *answer = earlier;
                    return true;
                }
            }
        }
        return false;
    }

    // Shows the dialog and waits for the user, as a modal dialog would. The
    // answer goes out as soon as it is given: a question that waits in a
    // nested loop above this one must not wait for this loop to unwind.
    bool ask(SslErrorDialog *dialog)
    {
        QuestionGate *gate = QuestionGate::instance();
        gate->open = true;
        QEventLoop loop;
        bool trusted = false;
        Prompter::instance()->askDialog(dialog, &loop, [&](int result) {
            trusted = result == QDialog::Accepted && dialog->trustConnection();
            gate->open = false;
            loop.quit();
            emit gate->answered(dialog->unknownCerts(), trusted);
        });
        loop.exec();
        return trusted;
    }

} // namespace

bool SslDialogErrorHandler::handleErrors(QList<QSslError> errors, const QSslConfiguration &conf,
    QList<QSslCertificate> *certs, AccountPtr account)
{
    Q_UNUSED(conf)
    if (!certs) {
        qCCritical(lcSslErrorDialog) << "Certs parameter required but is NULL!";
        return false;
    }

    SslErrorDialog dialog(account);
    if (dialog.checkFailingCertsKnown(errors)) {
        *certs = dialog.unknownCerts();
        return true;
    }

    Answer earlier;
    if (waitForOpenQuestion(dialog.unknownCerts(), &earlier)) {
        qCInfo(lcSslErrorDialog) << "Taking the answer given for the same certificates:" << earlier.trusted;
        if (earlier.trusted)
            *certs = dialog.unknownCerts();
        return earlier.trusted;
    }

    if (!ask(&dialog))
        return false;
    *certs = dialog.unknownCerts();
    return true;
}

} // namespace FHC

#include "ssldialogerrorhandler.moc"

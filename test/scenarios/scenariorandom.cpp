#include "scenarios/scenariorandom.h"

namespace Scenarios {

namespace {

const QVector<QString> &words()
{
    static const QVector<QString> list { QStringLiteral("alpha"), QStringLiteral("Beta"), QStringLiteral("notes"), QStringLiteral("report 2"),
        QStringLiteral("my file"), QStringLiteral("Ünïcødé"), QStringLiteral("данные"), QStringLiteral("文件"), QStringLiteral("x"),
        QStringLiteral("plan (final)"), QStringLiteral("a+b=c"), QStringLiteral("emoji 🌊") };
    return list;
}

// Cuts to at most `bytes` of UTF-8 without splitting a character.
QString cutToBytes(const QString &text, int bytes)
{
    QString result;
    for (int i = 0; i < text.size(); ++i) {
        const int step = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString next = text.mid(i, step);
        if (result.toUtf8().size() + next.toUtf8().size() > bytes)
            break;
        result += next;
        i += step - 1;
    }
    return result;
}

} // namespace

QString ScenarioRandom::name()
{
    QString base = pick(words()) + QString::number(below(1000));
    switch (below(8)) {
    case 0:
        base = QLatin1Char('.') + base;
        break;
    case 1: {
        // Close to the 255-byte limit of a name.
        QString longName = base;
        while (longName.toUtf8().size() < 260)
            longName += QLatin1Char(' ') + pick(words());
        base = cutToBytes(longName, 240 + below(15)).trimmed();
        break;
    }
    case 2:
        base += QStringLiteral(".txt");
        break;
    default:
        break;
    }
    return base;
}

int ScenarioRandom::size()
{
    switch (below(10)) {
    case 0:
        return 0;
    case 1:
        return 64 * 1024 + below(3 * 64 * 1024);
    default:
        return below(2000);
    }
}

QByteArray ScenarioRandom::content(int size)
{
    if (size == 0)
        return QByteArray();
    QByteArray data = QByteArray("v") + QByteArray::number(_nextVersion++) + '|';
    data.reserve(size);
    while (data.size() < size)
        data.append(static_cast<char>('a' + below(26)));
    data.truncate(qMax(size, data.indexOf('|') + 1));
    return data;
}

} // namespace Scenarios

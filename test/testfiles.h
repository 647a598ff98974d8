#pragma once

// Small file fixtures shared by the tests.

#include <QByteArray>
#include <QFile>
#include <QString>

// Writes content to path, replacing what is there; false unless all of it was written.
inline bool writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

#include "network/jobs/lscolxmlparser.h"

#include <QLoggingCategory>
#include <QXmlStreamReader>

Q_LOGGING_CATEGORY(lcLsCol, "tidewell.sync.networkjob.lscol", QtInfoMsg)

namespace FHC {

QByteArray parseEtag(const char *header)
{
    if (!header)
        return QByteArray();
    QByteArray etag(header);
    if (etag.startsWith("W/"))
        etag.remove(0, 2);
    etag.replace("-gzip", "");
    if (etag.size() >= 2 && etag.startsWith('"') && etag.endsWith('"')) {
        etag.chop(1);
        etag.remove(0, 1);
    }
    return etag;
}

namespace {

    // The text of a property element, nested elements written as bare tags;
    // leaves the reader on the property's own end tag.
    QString readContentsAsString(QXmlStreamReader &reader)
    {
        QString result;
        int level = 0;
        while (!reader.atEnd()) {
            const auto type = reader.readNext();
            if (type == QXmlStreamReader::StartElement) {
                ++level;
                result += QLatin1Char('<') + reader.name().toString() + QLatin1Char('>');
            } else if (type == QXmlStreamReader::Characters) {
                result += reader.text();
            } else if (type == QXmlStreamReader::EndElement) {
                if (level == 0)
                    break;
                --level;
                result += QStringLiteral("</") + reader.name().toString() + QLatin1Char('>');
            }
        }
        return result;
    }

    // Appends one path name, resolving "." and "..".
    void appendName(QStringList &names, const QString &name)
    {
        if (name == QLatin1String("."))
            return;
        if (name == QLatin1String("..")) {
            if (!names.isEmpty())
                names.removeLast();
            return;
        }
        names.append(name);
    }

    // The href's names, each percent-decoded on its own, with "." and ".."
    // resolved and empty names dropped. A name whose decoded form holds "/"
    // stays one name: the server meant it as one, and it is not a path.
    QStringList hrefNames(const QString &href)
    {
        QStringList names;
        for (const QString &raw : href.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            // With its length: a NUL must stay in the name for the caller to refuse it, not cut it short.
            const QByteArray bytes = QByteArray::fromPercentEncoding(raw.toUtf8());
            appendName(names, QString::fromUtf8(bytes.constData(), bytes.size()));
        }
        return names;
    }

    // The names of an already decoded path. Decoding it again would turn a
    // "%" that belongs to a name into an escape, so "50%off" or "a%41"
    // would no longer match the hrefs of their own listing.
    QStringList decodedPathNames(const QString &path)
    {
        QStringList names;
        for (const QString &name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
            appendName(names, name);
        return names;
    }

    // The decoded path of an href; a trailing "/" stays.
    QString hrefPath(const QStringList &names, const QString &href)
    {
        QString path = QLatin1Char('/') + names.join(QLatin1Char('/'));
        if (href.endsWith(QLatin1Char('/')) && !path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        return path;
    }

    enum class Placement { Outside, Self, Child, Deeper };

    // Where an href lies relative to the listed folder. Whole names are
    // compared, so a sibling that merely shares the prefix is outside.
    Placement placement(const QStringList &entry, const QStringList &folder)
    {
        if (entry.size() < folder.size() || entry.mid(0, folder.size()) != folder)
            return Placement::Outside;
        if (entry.size() == folder.size())
            return Placement::Self;
        return entry.size() == folder.size() + 1 ? Placement::Child : Placement::Deeper;
    }

} // namespace

LsColXMLParser::LsColXMLParser(QObject *parent)
    : QObject(parent)
{
}

bool LsColXMLParser::parse(const QByteArray &xml, QHash<QString, ExtraFolderInfo> *fileInfo, const QString &expectedPath)
{
    QStringList folders;
    QString currentHref;
    QMap<QString, QString> currentTmpProperties;
    QMap<QString, QString> currentHttp200Properties;
    bool currentPropsHaveHttp200 = false;
    bool insidePropstat = false;
    bool insideProp = false;
    bool insideMultiStatus = false;
    bool skipResponse = false; // an entry below a child: not ours to report
    QString invalidName; // a child whose decoded name holds "/"
    const QStringList folderNames = decodedPathNames(expectedPath);

    QXmlStreamReader reader(xml);
    reader.addExtraNamespaceDeclaration(QXmlStreamNamespaceDeclaration(QStringLiteral("d"), QStringLiteral("DAV:")));

    const QString davNs = QStringLiteral("DAV:");
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType type = reader.readNext();
        const QString name = reader.name().toString();

        if (type == QXmlStreamReader::StartElement && reader.namespaceUri() == davNs) {
            if (name == QLatin1String("href")) {
                const QString href = reader.readElementText();
                const QStringList names = hrefNames(href);
                const QString path = hrefPath(names, href);
                switch (placement(names, folderNames)) {
                case Placement::Outside:
                    qCWarning(lcLsCol) << "Invalid href" << path << "expected starting with" << expectedPath;
                    return false;
                case Placement::Deeper:
                    qCWarning(lcLsCol) << "Skipping href" << path << "that is not a direct child of" << expectedPath;
                    skipResponse = true;
                    break;
                case Placement::Child:
                    if (names.last().contains(QLatin1Char('/'))) {
                        qCWarning(lcLsCol) << "The name of href" << href << "holds a \"/\"";
                        invalidName = names.last();
                        skipResponse = true;
                    }
                    break;
                case Placement::Self:
                    break;
                }
                currentHref = path;
            } else if (name == QLatin1String("response")) {
            } else if (name == QLatin1String("propstat")) {
                insidePropstat = true;
            } else if (name == QLatin1String("status") && insidePropstat) {
                const QString status = reader.readElementText();
                currentPropsHaveHttp200 = status.startsWith(QLatin1String("HTTP/1.1 200"));
            } else if (name == QLatin1String("prop")) {
                insideProp = true;
                continue;
            } else if (name == QLatin1String("multistatus")) {
                insideMultiStatus = true;
                continue;
            }
        }

        if (reader.isStartElement() && insidePropstat && insideProp) {
            const QString value = readContentsAsString(reader);
            if (!skipResponse) {
                if (name == QLatin1String("resourcetype") && value.contains(QLatin1String("collection"))) {
                    folders.append(currentHref);
                } else if (name == QLatin1String("size")) {
                    bool ok = false;
                    const qint64 size = value.toLongLong(&ok);
                    if (ok)
                        (*fileInfo)[currentHref].size = size;
                } else if (name == QLatin1String("fileid")) {
                    (*fileInfo)[currentHref].fileId = value.toUtf8();
                }
            }
            currentTmpProperties.insert(name, value);
        }

        if (type == QXmlStreamReader::EndElement && reader.namespaceUri() == davNs) {
            if (name == QLatin1String("response")) {
                if (currentHref.endsWith(QLatin1Char('/')))
                    currentHref.chop(1);
                if (!invalidName.isNull())
                    emit directoryListingInvalidName(invalidName, currentHttp200Properties);
                else if (!skipResponse)
                    emit directoryListingIterated(currentHref, currentHttp200Properties);
                currentHref.clear();
                currentHttp200Properties.clear();
                skipResponse = false;
                invalidName.clear();
            } else if (name == QLatin1String("propstat")) {
                if (currentPropsHaveHttp200)
                    currentHttp200Properties = currentTmpProperties;
                currentTmpProperties.clear();
                currentPropsHaveHttp200 = false;
                insidePropstat = false;
            } else if (name == QLatin1String("prop")) {
                insideProp = false;
            }
        }
    }

    if (reader.hasError()) {
        qCWarning(lcLsCol) << "ERROR" << reader.errorString() << xml;
        return false;
    }
    if (!insideMultiStatus) {
        qCWarning(lcLsCol) << "ERROR no WebDAV response?" << xml;
        return false;
    }

    emit directoryListingSubfolders(folders);
    emit finishedWithoutError();
    return true;
}

} // namespace FHC

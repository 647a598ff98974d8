/*
 * Turns one entry of a search provider's reply into a result row and works out which images the
 * row may show. fromEntry() reads the map and passes its two image fields to iconsFor(), which
 * makes server paths absolute, keeps full URLs and maps icon names to built-in SVG files. The
 * outcome is one text of candidates joined by a semicolon, thumbnail first. Icon names without a
 * file of their own and provider ids go through keyword tables that share one lookup, with a
 * generic icon as last resort.
 */
#include "tray/unifiedsearchresult.h"

#include <QFile>

namespace FHC {

namespace {
    bool isServerPath(const QString &text)
    {
        return text.startsWith(QLatin1Char('/')) || text.startsWith(QLatin1Char('\\'));
    }

    /// A server path with its query, on the account's scheme, host and port.
    QString absoluteServerUrl(const QString &path, const QUrl &accountUrl, Qt::SplitBehavior pieces)
    {
        // For "/a?b=1" and an account whose own path is "/sub", the result is "/a?b=1" on the
        // account's host, as setPath() replaces "/sub". The query is appended as text, so it is
        // not encoded again. The pieces argument decides about "/a?": skipping empty parts drops
        // the question mark, keeping them leaves it.
        const QStringList parts = path.contains(QLatin1Char('?')) ? path.split(QLatin1Char('?'), pieces) : QStringList { path };
        QUrl url = accountUrl;
        url.setPath(parts.value(0), QUrl::DecodedMode);
        QString result = url.toString();
        if (parts.size() >= 2)
            result += QLatin1Char('?') + parts.at(1);
        return result;
    }

    using KeywordTable = QList<QPair<QStringList, QString>>;

    /// The value of the first row one of whose words `text` holds, in any case; `fallback` when none.
    QString firstMatch(const KeywordTable &table, const QString &text, const QString &fallback)
    {
        // Words match anywhere in the text and rows are tried from the top, so the table's order
        // decides: "icon-message-folder" meets "message" before "folder".
        for (const auto &row : table) {
            for (const QString &word : row.first) {
                if (text.contains(word, Qt::CaseInsensitive))
                    return row.second;
            }
        }
        return fallback;
    }

    QString keywordIcon(const QString &icon)
    {
        static const KeywordTable table = {
            { { QStringLiteral("message"), QStringLiteral("parlance") }, QStringLiteral(":/client/theme/black/wizard-parlance.svg") },
            { { QStringLiteral("folder") }, QStringLiteral(":/client/theme/black/folder.svg") },
            { { QStringLiteral("corkboard") }, QStringLiteral(":/client/theme/black/corkboard.svg") },
            { { QStringLiteral("contacts") }, QStringLiteral(":/client/theme/black/wizard-groupware.svg") },
            { { QStringLiteral("calendar") }, QStringLiteral(":/client/theme/black/calendar.svg") },
            { { QStringLiteral("mail") }, QStringLiteral(":/client/theme/black/email.svg") },
        };
        return firstMatch(table, icon, QStringLiteral(":/client/theme/change.svg"));
    }

    QString iconFromName(const QString &icon)
    {
        // "icon-calendar-dark" gives "calendar". value() returns an empty string where there is no
        // second piece.
        const QString name = icon.split(QLatin1Char('-')).value(1);
        const QString plain = QStringLiteral(":/client/theme/") + name + QStringLiteral(".svg");
        if (QFile::exists(plain))
            return plain;
        const QString black = QStringLiteral(":/client/theme/black/") + name + QStringLiteral(".svg");
        if (QFile::exists(black))
            return black;
        // Searches the whole name, not just its second piece, so "icon-my-calendar" can still find
        // the calendar icon.
        return keywordIcon(icon);
    }
}

QString UnifiedSearchResult::typeAsString(int type)
{
    // The parameter is an int, so values outside the enum can arrive; they give a null string.
    switch (type) {
    case Default:
        return QStringLiteral("Default");
    case FetchMoreTrigger:
        return QStringLiteral("FetchMoreTrigger");
    default:
        return QString();
    }
}

QString UnifiedSearchResult::iconsFor(const QString &thumbnail, const QString &icon, const QUrl &accountUrl)
{
    if (thumbnail.isEmpty() && icon.isEmpty())
        return QString();
    // Nothing can be made absolute here, so both texts pass unchanged. The semicolon is added even
    // when one is empty, and readers have to skip empty parts.
    if (accountUrl.isEmpty())
        return thumbnail + QLatin1Char(';') + icon;

    const QString first = isServerPath(thumbnail) ? absoluteServerUrl(thumbnail, accountUrl, Qt::SkipEmptyParts) : thumbnail;
    QString second;
    // The order of the tests matters: "icon-mail" has no scheme, so it falls through the URL test
    // to the name lookup. An empty icon stays empty, which keeps the generic icon from being added
    // behind a thumbnail.
    if (isServerPath(icon)) {
        second = absoluteServerUrl(icon, accountUrl, Qt::KeepEmptyParts);
    } else if (icon.isEmpty()) {
    } else if (const QUrl url(icon, QUrl::TolerantMode); url.isValid() && !url.scheme().isEmpty()) {
        second = icon;
    } else if (icon.startsWith(QLatin1String("icon-"))) {
        second = iconFromName(icon);
    } else {
        second = QStringLiteral(":/client/theme/change.svg");
    }
    if (!first.isEmpty() && !second.isEmpty())
        return first + QLatin1Char(';') + second;
    return first.isEmpty() ? second : first;
}

UnifiedSearchResult UnifiedSearchResult::fromEntry(const QVariantMap &entry, const QString &providerId, const QString &providerName,
    qint32 order, const QUrl &accountUrl)
{
    // Missing keys read as empty text or false, so a sparse entry still gives a row. _type keeps
    // its default, and the resource URL is not made absolute.
    UnifiedSearchResult result;
    result._providerId = providerId;
    result._providerName = providerName;
    result._order = order;
    result._isRounded = entry.value(QStringLiteral("rounded")).toBool();
    result._title = entry.value(QStringLiteral("title")).toString();
    result._subline = entry.value(QStringLiteral("subline")).toString();
    result._resourceUrl = QUrl(entry.value(QStringLiteral("resourceUrl")).toString(), QUrl::TolerantMode);
    result._icons = iconsFor(entry.value(QStringLiteral("thumbnailUrl")).toString(), entry.value(QStringLiteral("icon")).toString(), accountUrl);
    return result;
}

QString UnifiedSearchResult::placeholderFor(const QString &providerId)
{
    // These are qrc URLs, which QML can load directly; keywordIcon() returns ":/" paths, the form
    // QFile and QSvgRenderer open.
    static const KeywordTable table = {
        { { QStringLiteral("message"), QStringLiteral("parlance") }, QStringLiteral("qrc:///client/theme/black/wizard-parlance.svg") },
        { { QStringLiteral("file") }, QStringLiteral("qrc:///client/theme/black/edit.svg") },
        { { QStringLiteral("corkboard") }, QStringLiteral("qrc:///client/theme/black/corkboard.svg") },
        { { QStringLiteral("calendar") }, QStringLiteral("qrc:///client/theme/black/calendar.svg") },
        { { QStringLiteral("mail") }, QStringLiteral("qrc:///client/theme/black/email.svg") },
        { { QStringLiteral("comment") }, QStringLiteral("qrc:///client/theme/black/comment.svg") },
    };
    return firstMatch(table, providerId, QStringLiteral("qrc:///client/theme/change.svg"));
}

} // namespace FHC

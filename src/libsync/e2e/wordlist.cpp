/*
 * Draws distinct random words from a fixed list that is built on first use. getRandomWords() picks
 * indexes through getRandomNumber(), whose -1 for a failed generator makes it give up with an
 * empty list, not a partial one.
 */
#include "e2e/wordlist.h"

#include <QSet>

#include <openssl/rand.h>

namespace FHC {
namespace WordList {

const QStringList &words()
{
    static const QStringList list = [] {
        static const char *const table[] = {
#include "e2e/wordlistwords.inc"
        };
        QStringList l;
        l.reserve(int(sizeof(table) / sizeof(table[0])));
        for (const char *w : table)
            l.append(QString::fromLatin1(w));
        return l;
    }();
    return list;
}

int getRandomNumber(int bound)
{
    if (bound <= 0)
        return -1;
    unsigned char buf[8];
    // A failed generator must not quietly hand out predictable words.
    if (RAND_bytes(buf, sizeof(buf)) != 1)
        return -1;
    // The remainder of a 32-bit number: 2048 divides 2^32 evenly, so with that bound each index is
    // equally likely.
    const quint32 n = quint32(buf[4]) << 24 | quint32(buf[5]) << 16 | quint32(buf[6]) << 8 | quint32(buf[7]);
    return int(n % quint32(bound));
}

QStringList getRandomWords(int nr)
{
    const QStringList &list = words();
    QStringList result;
    // More words than the list holds could not all be distinct, and the loop below would not end.
    if (nr < 0 || nr > list.size())
        return result;
    QSet<int> drawn;
    while (result.size() < nr) {
        const int index = getRandomNumber(list.size());
        if (index < 0)
            return {};
        // A repeated index is dropped and drawn again.
        if (!drawn.contains(index)) {
            drawn.insert(index);
            result.append(list.at(index));
        }
    }
    return result;
}

QString getUnifiedString(const QStringList &l)
{
    QString out;
    for (const QString &s : l)
        out += s;
    return out;
}

} // namespace WordList
} // namespace FHC

/*
 * Sends HTTP requests and blocks until the answer is complete, so that a test reads as a plain
 * sequence of steps. TestClient::send() builds the request and hands the reply to wait(), which
 * runs a local event loop and copies the result into a TestReply. parseMultistatus() turns the XML
 * body of a listing into maps that a test can look values up in.
 */
#pragma once

// A plain QNetworkAccessManager driven synchronously, for the server's self-tests.

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTimer>
#include <QXmlStreamReader>

#include <map>

struct TestReply
{
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;

    // Header names compare without regard to case, and the first match wins. A missing header
    // gives an empty array, just as one with an empty value does.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        }
        return QByteArray();
    }
};

class TestClient
{
public:
    // The manager lives as long as the client, and with it the cookie jar: a session cookie from
    // one answer goes along with the next request.
    QNetworkAccessManager nam;
    QByteArray authorization;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    int timeoutMs = 20000;

    void setBasic(const QString &user, const QString &password)
    {
        authorization = "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64();
    }

    TestReply send(const QByteArray &verb, const QUrl &url, const QByteArray &body = QByteArray(), const std::map<QByteArray, QByteArray> &headers = {})
    {
        QNetworkRequest request(url);
        request.setSslConfiguration(tls);
        // Redirects are not followed, so a test sees the 3xx status and its headers.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setTransferTimeout(timeoutMs);
        if (!authorization.isEmpty())
            request.setRawHeader("Authorization", authorization);
        for (const auto &h : headers)
            request.setRawHeader(h.first, h.second);
        // HEAD must go out as such: a custom verb would wait for a body.
        QNetworkReply *reply = verb == "HEAD" ? nam.head(request) : nam.sendCustomRequest(request, verb, body);
        return wait(reply);
    }

    static TestReply wait(QNetworkReply *reply)
    {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // A reply that has already finished will not emit finished() again, and the loop would
        // then never quit.
        if (!reply->isFinished())
            loop.exec();
        TestReply r;
        // Without an HTTP answer, as after a timeout, the attribute is missing and the status
        // becomes 0.
        r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        r.error = reply->error();
        r.body = reply->readAll();
        r.headers = reply->rawHeaderPairs();
        // The body and headers were copied before this; the reply must not be used by the caller
        // afterwards.
        reply->deleteLater();
        return r;
    }
};

// href -> (local name -> value) of the 200 propstats of a multistatus answer.
inline std::map<QString, std::map<QString, QString>> parseMultistatus(const QByteArray &xml, QString *error = nullptr)
{
    std::map<QString, std::map<QString, QString>> result;
    QXmlStreamReader reader(xml);
    QString href;
    std::map<QString, QString> props;
    bool ok = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            if (reader.name() == QLatin1String("href")) {
                href = reader.readElementText();
            } else if (reader.name() == QLatin1String("propstat")) {
                props.clear();
                ok = false;
            } else if (reader.name() == QLatin1String("status")) {
                // The status may come after the properties within a propstat, so they are
                // collected first and taken over at the closing tag.
                ok = reader.readElementText().startsWith(QLatin1String("HTTP/1.1 200"));
            } else if (reader.name() == QLatin1String("prop")) {
                // Property content as text, nested elements written as <name>...</name>.
                while (reader.readNextStartElement()) {
                    const QString name = reader.name().toString();
                    QString content;
                    int depth = 0;
                    while (!reader.atEnd()) {
                        reader.readNext();
                        if (reader.isCharacters())
                            content += reader.text();
                        else if (reader.isStartElement()) {
                            content += QLatin1Char('<') + reader.name() + QLatin1Char('>');
                            ++depth;
                        } else if (reader.isEndElement()) {
                            // The depth tells the property's own end tag from nested ones. For
                            // <a><b>x</b></a>, <b> raises it to 1, </b> finds 1 and lowers it to
                            // 0, and </a> finds 0 and ends the loop with "<b>x</b>".
                            if (depth-- == 0)
                                break;
                            content += QStringLiteral("</") + reader.name() + QLatin1Char('>');
                        }
                    }
                    props[name] = content;
                }
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("propstat") && ok) {
            for (const auto &p : props)
                result[href][p.first] = p.second;
            // Creates the entry for the href even when the propstat held no property.
            result[href];
        } else if (reader.isEndElement() && reader.name() == QLatin1String("response")) {
            // A resource without any 200 propstat still counts as an entry, so the size of the
            // result is the number of resources listed.
            result[href];
        }
    }
    // The map holds what was read up to the error, so a caller that cares has to pass the pointer
    // and look at it.
    if (error && reader.hasError())
        *error = reader.errorString();
    return result;
}

/*
 * Declares the account, which holds an id and a server address. The private constructor leaves
 * create() as the way to make one, so sharedFromThis() has an owner to refer to.
 */
#pragma once

#include "quaystonesyncexport.h"

#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QUrl>
#include <QWeakPointer>

namespace FHC {

class Account;
using AccountPtr = QSharedPointer<Account>;

/**
 * One connection to one file server. Exists only inside an AccountPtr.
 */
class QUAYSTONESYNC_EXPORT Account : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString id MEMBER _id)
    Q_PROPERTY(QUrl url MEMBER _url)
public:
    static AccountPtr create();
    ~Account() override;

    AccountPtr sharedFromThis();

    QString id() const { return _id; }

    QUrl url() const { return _url; }
    void setUrl(const QUrl &url);

private:
    explicit Account(QObject *parent = nullptr);

    // Weak, because a strong reference to itself would keep the account alive for ever.
    QWeakPointer<Account> _sharedThis;
    QString _id;
    QUrl _url;
};

} // namespace FHC

Q_DECLARE_METATYPE(FHC::AccountPtr)
Q_DECLARE_METATYPE(FHC::Account *)

#include "settings/accountsettings.h"

#include "network/account.h"

#include <QLabel>
#include <QVBoxLayout>

namespace FHC {

AccountSettings::AccountSettings(AccountState *accountState, QWidget *parent)
    : QWidget(parent)
    , _accountState(accountState)
{
    auto layout = new QVBoxLayout(this);
    _name = new QLabel(this);
    _name->setObjectName(QStringLiteral("accountName"));
    _name->setTextFormat(Qt::PlainText);
    QFont font = _name->font();
    font.setBold(true);
    _name->setFont(font);
    layout->addWidget(_name);
    _connectionLabel = new QLabel(this);
    _connectionLabel->setObjectName(QStringLiteral("connectLabel"));
    _connectionLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(_connectionLabel);
    layout->addStretch();

    connect(accountState, &AccountState::stateChanged, this, &AccountSettings::slotAccountStateChanged);
    connect(accountState->account().data(), &Account::accountChangedDisplayName, this, &AccountSettings::slotAccountStateChanged);
    slotAccountStateChanged();
}

void AccountSettings::slotAccountStateChanged()
{
    if (!_accountState)
        return;
    _name->setText(_accountState->account()->displayName());
    _connectionLabel->setText(AccountState::stateString(_accountState->state()));
}

} // namespace FHC

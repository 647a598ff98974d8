#pragma once

#include "network/services/ocsprofileconnector.h"

#include <QMenu>
#include <QWidget>

#include <cstddef>

namespace FHC {

/// The profile actions of one user, from the server's hovercard; an entry opens its link in the browser.
class ProfilePageMenu : public QWidget
{
    Q_OBJECT
public:
    ProfilePageMenu(AccountPtr account, const QString &shareWithUserId, QWidget *parent = nullptr);
    ~ProfilePageMenu() override;

    void exec(const QPoint &globalPosition);
    /// The menu itself, for tests and screenshots.
    QMenu *menu() { return &_menu; }

private:
    void onHovercardFetched();
    void onIconLoaded(std::size_t hovercardActionIndex);

    OcsProfileConnector _profileConnector;
    QMenu _menu;
};

} // namespace FHC

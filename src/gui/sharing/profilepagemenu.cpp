/*
 * Fills a popup menu from a user's hovercard. The constructor starts the fetch, the hovercard's
 * arrival rebuilds the menu, and icons that load later are set on the entry with the same index.
 */
#include "sharing/profilepagemenu.h"

#include "desktop/guiutility.h"
#include "sharing/sharinglogging.h"
#include "sharing/weblink.h"

namespace FHC {

ProfilePageMenu::ProfilePageMenu(AccountPtr account, const QString &shareWithUserId, QWidget *parent)
    : QWidget(parent)
    , _profileConnector(account)
{
    // Both signals are connected before the fetch starts, so no result can be missed.
    connect(&_profileConnector, &OcsProfileConnector::hovercardFetched, this, &ProfilePageMenu::onHovercardFetched);
    connect(&_profileConnector, &OcsProfileConnector::iconLoaded, this, &ProfilePageMenu::onIconLoaded);
    _profileConnector.fetchHovercard(shareWithUserId);
}

ProfilePageMenu::~ProfilePageMenu() = default;

void ProfilePageMenu::exec(const QPoint &globalPosition)
{
    // The menu has no entries until the hovercard has arrived.
    _menu.exec(globalPosition);
}

void ProfilePageMenu::onHovercardFetched()
{
    // Drops the old entries, so a repeated fetch does not list them twice.
    _menu.clear();
    const auto actions = _profileConnector.hovercard()._actions;
    for (const auto &hovercardAction : actions) {
        const auto action = _menu.addAction(hovercardAction._icon, hovercardAction._title);
        const QUrl link = hovercardAction._link;
        // The link is captured by value because the loop's data is gone when the user clicks; the
        // action as context ends the connection with it.
        connect(action, &QAction::triggered, action, [link] {
            if (!isWebLink(link)) {
                qCWarning(lcSharing) << "Not opening a profile link that is not an absolute web address:" << link.toString();
                return;
            }
            Utility::openBrowser(link);
        });
    }
}

void ProfilePageMenu::onIconLoaded(std::size_t hovercardActionIndex)
{
    const auto hovercardActions = _profileConnector.hovercard()._actions;
    const auto menuActions = _menu.actions();
    // The menu is checked as well as the hovercard, since an icon may be reported while the menu
    // has fewer entries.
    if (hovercardActionIndex >= hovercardActions.size() || int(hovercardActionIndex) >= menuActions.size())
        return;
    menuActions[int(hovercardActionIndex)]->setIcon(hovercardActions[hovercardActionIndex]._icon);
}

} // namespace FHC

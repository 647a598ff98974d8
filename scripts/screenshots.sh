#!/usr/bin/env bash
# Screenshots of what the program shows a person, for review by eye (not run
# by CI). Builds the harness in test/screenshots and runs it on a virtual X
# display; each window is opened the way the program opens it and saved as a
# PNG in build/screenshots/ (or $QUAYSTONE_BUILD_DIR/screenshots/):
#   delete-confirmation.png  deleting an item whose name holds markup
#   conflict-dialog.png      the two versions of a conflicting file, one checked
#   invalid-filename.png     renaming a file whose name this system refuses
#   sharing-error.png        a failed public link, the server's message as plain text
#   move-item.png            choosing where to move an item
#   relogin-flow2.png        logging in again through the browser, counting down to the next poll
#   relogin-webview.png      logging in again inside the embedded web view, the server's login form
#   webview-login-refused.png  a web-view login handed over by another server's page, refused with the reason
#   client-certificate.png   choosing a client certificate after a failed import, the error in red
#   tls-dialog.png           an untrusted server naming two unknown certificates
#   tls-button-menu.png      the lock button's menu for a private chain
#   tls-certificate-details.png  one certificate's details from that menu
#   proxy-dialog.png         a proxy asking for its user name and password
#   banner.png               the header banner of a wizard-style dialog
#   wizard-welcome.png       the setup wizard's welcome page and slide show
#   wizard-address.png       the server-address page, empty
#   wizard-address-error.png the server-address page after a failed probe
#   wizard-connection-method.png  the ways on after a failed secure address
#   wizard-user-password.png the user-and-password login page
#   wizard-oauth.png         the OAuth page, waiting for the browser
#   wizard-flow2.png         the login-flow-v2 page counting down to the next poll
#   wizard-webview.png       the web-view login page with the server's login form
#   wizard-folders.png       the folder page: free space, remote size, keep or erase
#   wizard-folders-failed.png  the folder page after the local folder could not be made
#   share-dialog-file.png    sharing a file: its thumbnail, two public links, user, group and e-mail shares
#   share-dialog-folder.png  sharing a folder: its link, a share line with its note and expiry open
#   share-link-menu.png      a link row's options menu
#   share-user-search.png    the recipient search with its results
#   share-no-results.png     a recipient search that finds no one
#   share-password-prompt.png  the server demanding a password for a new link
#   share-dialog-disconnected.png  the dialog opened while the account is disconnected
#   share-no-permission.png  a file without sharing permission: the message, the whole screen around it
#   tray-window.png          the tray panel: activities, notifications with actions, a sync error, a sync in progress
#   tray-more-actions.png    a notification's more-actions menu, open
#   tray-rows-arrived.png    a run's errors arrived at the top in three passes, and a folder that could
#                            not start three times, shown once
#   tray-window-scrolled.png the tray panel's activity list one wheel notch down
#   tray-folder-error.png    the panel with the mouse on a folder's sync error: its message on the second line and in the tooltip
#   tray-account-menu.png    its account menu, open
#   tray-account-signed-out.png  the account menu after a log-out: the account's actions offer "Log in"
#   tray-search-results.png  search results of two providers, one with more to load
#   tray-search-empty.png    a search that finds nothing
#   tray-search-no-providers.png  a search on a server offering no search provider: nothing found
#   tray-file-activity.png   the activity of one file
#   tray-refused-second.png  the whole screen: a new folder the server refused for want of space a second time,
#                            held back: the header, the folder's rows saying what and until when, and the tray icon
#   tray-refused-third.png   the same, refused a third time
#   tray-recovered.png       the same folder on the server once there is room: all synced
#   tray-window-bottom-icon.png  the whole screen: the window just above its icon in a panel along the bottom
#   tray-normal-window.png   the window as an ordinary one, without a system tray
#   tray-ignored-file.png    the same after a run with new files and one the ignore list keeps back
#   userstatus-dialog.png    the user-status dialog: online, a message, the server's predefined statuses
#   userstatus-emoji-people.png  its emoji picker on the people category
#   userstatus-emoji-flags.png   the picker on the flags
#   userstatus-clear-after.png   the clear-after menu open
#   userstatus-error.png     the server refusing the new message
# and, each as -light.png and -dark.png:
#   settings-general         the settings window on its General page
#   settings-network         the Network page: manual proxy with authentication, fixed limits
#   ignore-list-editor       the global ignore-list editor
#   legal-notice             the legal notice
#   log-window               the log window
#   selective-sync           choosing what to sync: a partly checked tree with sizes
#   account-page             an account connected, with quota, one folder syncing, one with an error
#   account-tree             its folder expanded: check boxes, the apply bar and the big-folder notice
#   account-signed-out       the account signed out
#   account-encryption-banner  the end-to-end encryption banner
#   account-errors           a folder's error list: long lines keep the file they name and what went wrong, and when refused uploads are tried again
#   account-refused-second   a new folder the server refused for want of space a second time, held back: what and until when
#   account-refused-third    the same, refused a third time
#   account-recovered        the same folder on the server once there is room: the green check
#   folder-menu              the menu of a sync folder
#   folder-wizard-local      adding a folder: the local folder, with a warning
#   folder-wizard-remote     the server folder tree
#   folder-wizard-selective  the subfolders to leave out
#   folder-creation          a new local folder whose name is taken
# and, on a 1,280 x 800 screen, the whole screen with:
#   mnemonic-1280x800.png    the mnemonic of a new key pair
# Needs xvfb-run (Debian package xvfb) and xauth.
# Any address other than loopback that the harness tried is listed in
# other-hosts.txt there, and fails the run.
#   scripts/screenshots.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${QUAYSTONE_BUILD_DIR:-build}"
./scripts/build.sh quaystone-screenshots quaystone-loopback-guard
out="$build_dir/screenshots"
mkdir -p "$out"
# The harness reaches loopback only: the guard refuses and names any other address.
guard=$(realpath "$build_dir/lib/quaystone-loopback-guard.so")
report=$(realpath -m "$out/other-hosts.txt")
rm -f "$report"
# The test environment: a throw-away home, so the harness writes nothing into
# the user's own settings, and a private D-Bus with an unlocked keyring, where
# the Network page keeps its proxy password. The windows need a real X display.
status=0
./scripts/test-env.sh env QT_QPA_PLATFORM=xcb \
  QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS="--no-sandbox --disable-gpu" \
  xvfb-run -a -s "-screen 0 1280x1024x24" \
  env LD_PRELOAD="$guard" QUAYSTONE_NETWORK_REPORT="$report" \
  "$build_dir/bin/quaystone-screenshots" "$out" || status=$?
./scripts/test-env.sh env QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1280x800x24" \
  env LD_PRELOAD="$guard" QUAYSTONE_NETWORK_REPORT="$report" \
  "$build_dir/bin/quaystone-screenshots" "$out" --small-screen || status=$?
ls -1 "$out"/*.png
if [ -s "$report" ]; then
  echo "The harness addressed hosts other than loopback:" >&2
  sort "$report" | uniq -c >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"

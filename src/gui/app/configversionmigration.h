#pragma once

#include <QObject>

#include <functional>

namespace FHC {

/**
 * Deals with a configuration file written by a newer client: backs it up, and
 * when that version used settings this one cannot keep, asks the user whether
 * to go on without them.
 */
class ConfigVersionMigration
{
public:
    /// `done(true)`: start-up may go on; `done(false)`: the user chose to quit.
    /// Runs at once when nothing needs asking, else after the answer (while `context` lives).
    static void run(QObject *context, std::function<void(bool proceed)> done);
};

} // namespace FHC

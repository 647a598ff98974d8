#pragma once

#include <QStringList>

class Shooter;

/// The user-status dialog and its emoji picker against a test server of their own; returns the shots that failed.
QStringList shootUserStatus(Shooter &shooter);

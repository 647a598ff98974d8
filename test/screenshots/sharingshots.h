#pragma once

#include <QStringList>

class Shooter;

/// The share dialog and its parts against a test server of their own; returns the shots that failed.
QStringList shootSharing(Shooter &shooter);

#pragma once

#include <QString>

/// Process and thread helpers shared by the application components.
class ProcessHelpers
{
public:
    ProcessHelpers() = delete;

    /// Names the calling thread for debuggers and crash reports. The system
    /// may keep only a prefix of the name (15 bytes on Linux).
    static void setCurrentThreadDescription(const QString& name);
};

#pragma once

#include <QString>

/// The running operating system.
namespace System {

/// Major, minor and patch number of the running system; zeros when unknown.
void getOperatingSystemVersion(int& majorNumber, int& minorNumber, int& patchNumber);
/// The leading "x.y.z" numbers of a release text such as "6.1.0-13-amd64";
/// missing parts are 0.
void parseVersionNumbers(const QString& release, int& majorNumber, int& minorNumber,
                         int& patchNumber);

/// Gives the heap's free memory back to the system. Threads keep their own
/// heaps: what one thread freed would otherwise stay with it.
void releaseFreeMemory();

namespace Version {
/// The system's name and version, such as "Linux 6.1.0".
QString asString();
} // namespace Version

} // namespace System

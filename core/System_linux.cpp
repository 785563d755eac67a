#include "core/System.h"

#include <sys/utsname.h>
#include <malloc.h>

using namespace Qt::StringLiterals;

namespace System {

// The kernel release stands for the system's version: distributions differ
// in how they number themselves, the kernel does not.
void getOperatingSystemVersion(int& majorNumber, int& minorNumber, int& patchNumber)
{
    utsname names{};
    const QString release = ::uname(&names) == 0 ? QString::fromLocal8Bit(names.release) : QString();
    parseVersionNumbers(release, majorNumber, minorNumber, patchNumber);
}

namespace Version {

QString asString()
{
    int majorNumber = 0;
    int minorNumber = 0;
    int patchNumber = 0;
    getOperatingSystemVersion(majorNumber, minorNumber, patchNumber);
    return u"Linux %1.%2.%3"_s.arg(majorNumber).arg(minorNumber).arg(patchNumber);
}

} // namespace Version

} // namespace System

void System::releaseFreeMemory()
{
    ::malloc_trim(0);
}

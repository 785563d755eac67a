#pragma once

#include <QString>
#include <QStringList>

class AppSettings;
class TestHome;

/// A home with 40 profiles: Chrome 12, Brave 8, Firefox 10, Thunderbird 5,
/// Viber 4 and one portable folder, for discovery tests and benchmarks.
namespace DiscoveryFixture {

/// Fills each profile with its marker files, `databases` SQLite files and
/// `otherFiles` plain files. customFolders receives the settings string of
/// the portable folder. False when a file could not be made.
bool buildHome(const TestHome& home, int databases, int otherFiles, QStringList& customFolders);

/// Registers the keys of the ticks and custom folders, as the application
/// does, and stores the custom folders.
void prepareSettings(AppSettings& settings, const QStringList& customFolders);

} // namespace DiscoveryFixture

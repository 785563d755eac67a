#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QTemporaryDir>

/// A throw-away home folder: HOME and the XDG variables point into a
/// temporary folder for the object's life, and are restored afterwards.
/// Create it before the first QSettings or QStandardPaths use of the process,
/// since Qt caches those locations.
class TestHome
{
public:
    TestHome();
    ~TestHome();

    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    bool isValid() const { return dir.isValid(); }
    QString errorString() const { return dir.errorString(); }

    /// The home folder ("~").
    QString path() const { return dir.path(); }
    /// ~/<relative>, its folders created.
    QString makeDir(const QString& relative) const;
    /// Writes a file below the home folder (folders created); false on failure.
    bool writeFile(const QString& relative, const QByteArray& contents) const;

    QString configHome() const { return path() + QStringLiteral("/.config"); }
    QString dataHome() const { return path() + QStringLiteral("/.local/share"); }
    QString stateHome() const { return path() + QStringLiteral("/.local/state"); }
    QString runtimeDir() const { return path() + QStringLiteral("/.runtime"); }

    /// The variables set, for a child process (QProcessEnvironment::insert).
    static QStringList variableNames();

private:
    void setVariable(const char* name, const QString& value);

    QTemporaryDir dir;
    QHash<QByteArray, QByteArray> saved;
    QList<QByteArray> unset;
};

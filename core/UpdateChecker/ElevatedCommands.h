#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

/// Runs a list of commands with administrator rights through one pkexec
/// call, so the user is asked once. The shell script that pkexec runs holds
/// only positional references; every program, path and argument is a word
/// of its own after it.
namespace ElevatedCommands {

struct Command
{
    QString program;
    QStringList arguments;
    /// A non-zero exit status does not stop the sequence.
    bool m_bIgnoreExitCode = false;
    /// Run when this command fails, before the sequence stops (undoes earlier steps).
    QList<Command> onFailure;
};

enum Status {
    Success = 0,
    /// The authorization dialog was dismissed or the user is not authorized.
    Cancelled = 1,
    /// pkexec could not be started.
    NotStarted = 2,
    /// A command of the list failed.
    CommandFailed = -1,
};

/// The script and its words: "${1}" "${2}" || exit 101; ... with the
/// programs and arguments of every command in order.
void buildScript(const QList<Command>& commands, QString& script, QStringList& words);
/// One of Status; the prompt is not shown, since pkexec takes none.
int execute(const QList<Command>& commands, const QString& prompt);

} // namespace ElevatedCommands

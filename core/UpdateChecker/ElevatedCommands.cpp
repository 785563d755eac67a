/*
 * Turns a command list into one shell script and runs it through pkexec. references numbers each
 * word while adding it to the list, so script and words belong together: buildScript fills both,
 * starting from an empty word list, and execute passes them on unchanged. Commands whose failure
 * counts get their own exit status, which execute maps to a Status.
 */
#include "core/UpdateChecker/ElevatedCommands.h"

#include <QProcess>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace {

constexpr int firstFailureStatus = 101;
constexpr int pkexecDismissed = 126;
constexpr int pkexecNotAuthorized = 127;

// "${n}" for each word of the command, appended to words.
QString references(const ElevatedCommands::Command& command, QStringList& words)
{
    QStringList refs;
    for (const auto& word : QStringList{command.program} + command.arguments) {
        words.append(word);
        // The braces matter from the tenth word on, since a shell reads $10 as $1 followed by 0.
        refs.append(u"\"${%1}\""_s.arg(words.size()));
    }
    return refs.join(u' ');
}

} // namespace

namespace ElevatedCommands {

void buildScript(const QList<Command>& commands, QString& script, QStringList& words)
{
    QStringList lines;
    int failureStatus = firstFailureStatus;
    for (const auto& command : commands) {
        const QString line = references(command, words);
        if (command.m_bIgnoreExitCode) {
            lines.append(line);
            continue;
        }
        QStringList undo;
        // Each undo step ends in a semicolon, so its own failure does not stop the next. "cp a b"
        // with the undo "rm b" becomes "${1}" "${2}" "${3}" || { "${4}" "${5}"; exit 101; }
        for (const auto& step : command.onFailure)
            undo.append(references(step, words) + u";"_s);
        if (undo.isEmpty())
            lines.append(u"%1 || exit %2"_s.arg(line).arg(failureStatus));
        else
            lines.append(u"%1 || { %2 exit %3; }"_s.arg(line, undo.join(u' ')).arg(failureStatus));
        ++failureStatus;
    }
    lines.append(u"exit 0"_s);
    script = lines.join(u'\n');
}

int execute(const QList<Command>& commands, const QString&)
{
    const QString pkexec = QStandardPaths::findExecutable(u"pkexec"_s);
    if (pkexec.isEmpty())
        return NotStarted;
    QString script;
    QStringList words;
    buildScript(commands, script, words);
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    // The extra "sh" becomes $0, so the first of the words is ${1}.
    process.start(pkexec, QStringList{u"/bin/sh"_s, u"-c"_s, script, u"sh"_s} + words);
    // The user may take a while with the password; a single command has no time-out either.
    if (!process.waitForStarted() || !process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit)
        return NotStarted;
    const int status = process.exitCode();
    if (status == 0)
        return Success;
    if (status == pkexecDismissed || status == pkexecNotAuthorized)
        return Cancelled;
    return status >= firstFailureStatus ? CommandFailed : NotStarted;
}

} // namespace ElevatedCommands

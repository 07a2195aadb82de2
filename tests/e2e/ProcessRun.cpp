/*
 * Runs a child process synchronously and copies its exit state and both output streams into a
 * ToolRun; a program that fails to start leaves the default-constructed result.
 */
#include "ProcessRun.h"

#include <QProcess>

ToolRun RunTool(const QString& strProgram, const QStringList& aArgs, int nTimeoutMs,
                const QProcessEnvironment& env)
{
    ToolRun run;
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(strProgram, aArgs);
    if (!process.waitForStarted(nTimeoutMs))
        return run;
    run.bFinished = process.waitForFinished(nTimeoutMs);
    if (!run.bFinished) {
        // Each wait gets the full nTimeoutMs, so a hung program can hold the caller for up to
        // three times that.
        process.kill();
        process.waitForFinished(nTimeoutMs);
    }
    run.nExitCode =
        run.bFinished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.strOut = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.strErr = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

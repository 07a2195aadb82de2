#pragma once
// Running outside programs from the end-to-end tests: every wait has a bound.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct ToolRun {
    bool bFinished = false; // started and ended within the time given
    int nExitCode = -1;     // -1 after a crash or when it never ended
    QString strOut;
    QString strErr;
};

inline constexpr int TOOL_RUN_MS = 15000;

// Runs the program to its end, killing it after nTimeoutMs; the environment is this
// process's own unless one is given.
ToolRun RunTool(const QString& strProgram, const QStringList& aArgs, int nTimeoutMs = TOOL_RUN_MS,
                const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

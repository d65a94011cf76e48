#pragma once
// Runs a program to its end and keeps what it printed, for the tests that drive an executable.
#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

struct Run {
    int ExitCode = -1; // -1: it crashed, was killed or did not end within the time allowed
    QByteArray Out;
    QByteArray Err; // empty when the channels are merged into Out
};

inline Run RunChild(const QString& program, const QStringList& arguments, const QString& folder,
                    QProcess::ProcessChannelMode channels = QProcess::SeparateChannels,
                    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                    const std::function<void()>& inChild = {})
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(channels);
    if (inChild) // runs in the child before the program starts: async-signal-safe calls only
        process.setChildProcessModifier(inChild);
    process.start(program, arguments);
    Run run;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.ExitCode = process.exitCode();
    run.Out = process.readAllStandardOutput();
    if (channels == QProcess::SeparateChannels)
        run.Err = process.readAllStandardError();
    return run;
}

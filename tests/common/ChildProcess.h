#pragma once
// Runs a program to its end and keeps what it printed, for the tests that drive an executable.
#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct Run {
    int ExitCode = -1; // -1: it crashed, was killed or did not end within the time allowed
    QByteArray Out;
    QByteArray Err; // empty when the channels are merged into Out
};

inline Run RunChild(const QString& program, const QStringList& arguments, const QString& folder,
                         QProcess::ProcessChannelMode channels = QProcess::SeparateChannels,
                         const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(channels);
    process.start(program, arguments);
    Run run;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.ExitCode = process.exitCode();
    run.Out = process.readAllStandardOutput();
    run.Err = process.readAllStandardError();
    return run;
}

#pragma once
// The quelvan tool run as a peer of a test that pumps Qt's loop: `serve` until it listens, or a
// client command until it ends. The program is QUELVAN_TOOL (set by the test's target). Every
// wait pumps the loop, with a generous bound; what is left running is stopped at the end.

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>
#include <QTest>
#include <memory>
#include <string>

namespace quelvan::test {

class TToolProcess {
public:
    static constexpr int kWaitMs = 20000;

    explicit TToolProcess(const QStringList& Arguments) {
        process_.setProgram(QStringLiteral(QUELVAN_TOOL));
        process_.setArguments(Arguments);
        process_.start();
    }
    ~TToolProcess() {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(10000)) process_.kill();
            process_.waitForFinished(10000);
        }
    }
    TToolProcess(const TToolProcess&) = delete;
    TToolProcess& operator=(const TToolProcess&) = delete;

    // `quelvan serve -p Port Options...`, once its ready line is there.
    static std::unique_ptr<TToolProcess> Serve(const std::string& Port, const QStringList& Options) {
        auto tool = std::make_unique<TToolProcess>(QStringList{"serve", "-p", QString::fromStdString(Port)} + Options);
        EXPECT_TRUE(QTest::qWaitFor([&] { return tool->Output().contains("serving address"); }, kWaitMs))
            << tool->Output().toStdString() << tool->Errors().toStdString();
        return tool;
    }
    // Waits for the end of a client command; its exit code (-1: did not end).
    int Finish() {
        const bool ended = QTest::qWaitFor([&] { return process_.state() == QProcess::NotRunning; }, kWaitMs);
        return ended ? process_.exitCode() : -1;
    }
    // Everything written so far to standard output, and to standard error.
    QString Output() {
        output_ += QString::fromUtf8(process_.readAllStandardOutput());
        return output_;
    }
    QString Errors() {
        errors_ += QString::fromUtf8(process_.readAllStandardError());
        return errors_;
    }

private:
    QProcess process_;
    QString output_;
    QString errors_;
};

}  // namespace quelvan::test

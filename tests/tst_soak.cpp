// A fault soak: thousands of command transactions, reads, writes and captures against a simulated adapter
// that misbehaves at random, with hang-ups followed by a new device and a reopen. Nothing may crash or hang,
// every data line sent while a capture file was open is in that file, and the tool always comes back to a
// state where the port opens and a read works. Whether memory stays flat once the log is full is a figure of
// bench_soak (its growth after the warm-up), not a check here.

#include "soakdriver.h"

#include <QTest>

class TestSoak : public QObject {
    Q_OBJECT
private slots:
    void soak();
};

void TestSoak::soak() {
    soak::Driver driver(true);
    if (!driver.setUp())
        return;
    const int rounds = qEnvironmentVariableIntValue("QUILLOR_SOAK_ROUNDS") > 0
                           ? qEnvironmentVariableIntValue("QUILLOR_SOAK_ROUNDS")
                           : 400;
    for (int round = 0; round < rounds; ++round) {
        if (round == rounds / 5)
            driver.markWarm();
        driver.round(round);
        if (QTest::currentTestFailed())
            return;
    }
    driver.markEnd();
    driver.finish();
    if (QTest::currentTestFailed())
        return;

    const soak::Figures f = driver.figures();
    qInfo(
        "soak: %d rounds, %d transactions, %d faults injected, %d captures, %d hang-ups, %d/%d data lines on "
        "disk, %d error boxes, %d waits past their limit, resident memory %ld KiB after warm-up, %ld KiB at "
        "the end",
        f.rounds, f.transactions, f.faults, f.captures, f.hangUps, f.linesOnDisk, f.linesSent, f.errorBoxes,
        f.slowWaits, f.rssAfterWarmUpKiB, f.rssEndKiB);
}

QTEST_MAIN(TestSoak)
#include "tst_soak.moc"

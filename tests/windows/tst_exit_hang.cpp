// A test program that passes its tests and then hangs in its exit, as a Qt program under Wine can in the
// process detach of its DLLs: a static object's destructor waits on an event that nothing signals. The test
// run ends it once its report is complete, and takes the report's verdict (run-ended.sh).

#include <QTest>

#include <windows.h>

namespace {

struct WaitsAtExit {
    ~WaitsAtExit() {
        const HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        WaitForSingleObject(never, INFINITE);
    }
} waitsAtExit;

} // namespace

class TestExitHang : public QObject {
    Q_OBJECT
private slots:
    void passes() { QVERIFY(true); }
};

QTEST_GUILESS_MAIN(TestExitHang)
#include "tst_exit_hang.moc"

// The fault soak run long: by default until at least 10,000 command transactions have run
// (QUILLOR_SOAK_ROUNDS sets a number of rounds instead). It prints what ran and what went wrong:
// transactions, faults injected, captured lines sent and on disk, waits past their limit, and resident memory
// at the start, after the warm-up and at the end. A watchdog ends the program with a message when a round
// makes no progress for two minutes, which no wait of the tool may take.

#include "soakdriver.h"

#include <QApplication>
#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

constexpr int kMinTransactions = 10000;
constexpr auto kRoundLimit = std::chrono::seconds(120);

// Wakes up every second and ends the process when the round counter has not moved within kRoundLimit.
class Watchdog {
public:
    Watchdog() : m_thread([this] { watch(); }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    void progress(int round) { m_round.store(round); }

private:
    void watch() {
        int seen = -1;
        auto since = std::chrono::steady_clock::now();
        std::unique_lock lock(m_mutex);
        while (!m_wake.wait_for(lock, std::chrono::seconds(1), [this] { return m_done; })) {
            const int now = m_round.load();
            if (now != seen) {
                seen = now;
                since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since > kRoundLimit) {
                std::fprintf(stderr, "soak: HANG: round %d made no progress for %lld s\n", now,
                             static_cast<long long>(kRoundLimit.count()));
                std::_Exit(3);
            }
        }
    }

    std::atomic<int> m_round{-1};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::thread m_thread;
};

} // namespace

class LongSoak : public QObject {
    Q_OBJECT
private slots:
    void soak();
};

void LongSoak::soak() {
    Watchdog watchdog;
    QElapsedTimer clock;
    clock.start();
    soak::Driver driver(false);
    const int rounds = qEnvironmentVariableIntValue("QUILLOR_SOAK_ROUNDS");
    bool done = false;
    auto print = qScopeGuard([&] {
        const soak::Figures f = driver.figures();
        std::printf("long soak: %s after %.0f s\n", done ? "done" : "FAILED", clock.elapsed() / 1000.0);
        std::printf("  rounds              %d\n", f.rounds);
        std::printf("  transactions        %d\n", f.transactions);
        std::printf("  faults injected     %d\n", f.faults);
        std::printf("  captures            %d\n", f.captures);
        std::printf("  hang-ups            %d\n", f.hangUps);
        std::printf("  data lines sent     %d\n", f.linesSent);
        std::printf("  data lines on disk  %d\n", f.linesOnDisk);
        std::printf("  error boxes         %d\n", f.errorBoxes);
        std::printf("  hangs               %d waits past their limit, 0 rounds stopped by the watchdog\n",
                    f.slowWaits);
        std::printf(
            "  resident memory     %ld KiB at the start, %ld KiB after the warm-up, %ld KiB at the end\n",
            f.rssStartKiB, f.rssAfterWarmUpKiB, f.rssEndKiB);
        // Once the log is full, memory should stay flat: a growth of 16 MiB or more is worth a look.
        std::printf("  memory growth       %ld KiB after the warm-up (%.2f of 16 MiB)\n",
                    f.rssEndKiB - f.rssAfterWarmUpKiB, (f.rssEndKiB - f.rssAfterWarmUpKiB) / (16.0 * 1024));
        std::fflush(stdout);
    });

    if (!driver.setUp())
        return;
    driver.markWarm();
    for (int round = 0; rounds > 0 ? round < rounds : driver.figures().transactions < kMinTransactions;
         ++round) {
        watchdog.progress(round);
        driver.round(round);
        if (QTest::currentTestFailed())
            return;
        if (round % 100 == 99) {
            std::printf("  ... round %d, %d transactions, %.0f s, %ld KiB resident\n", round + 1,
                        driver.figures().transactions, clock.elapsed() / 1000.0, soak::residentKiB());
            std::fflush(stdout);
        }
    }
    driver.markEnd();
    watchdog.progress(-2);
    driver.finish();
    done = !QTest::currentTestFailed();
}

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The whole soak is one test function: lift QTest's own per-function time limit.
    qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(24 * 3600 * 1000));
    QApplication app(argc, argv);
    LongSoak soak;
    return QTest::qExec(&soak, argc, argv);
}

#include "bench_soak.moc"

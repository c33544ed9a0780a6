#pragma once

// Clocks for the benchmarks: wall time, and the CPU time of the calling (GUI) thread, which is where the tool
// does all its work; the simulated adapter's own thread is not counted.

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

#include <cstdio>
#include <ctime>

inline double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

class Stopwatch {
public:
    Stopwatch() : m_cpu0(threadCpuMs()) { m_wall.start(); }
    double wallMs() const { return static_cast<double>(m_wall.nsecsElapsed()) / 1e6; }
    double cpuMs() const { return threadCpuMs() - m_cpu0; }

private:
    QElapsedTimer m_wall;
    double m_cpu0;
};

inline void report(const char *what, const Stopwatch &s) {
    std::printf("%-44s wall %9.1f ms   cpu %8.1f ms\n", what, s.wallMs(), s.cpuMs());
}

// Runs the event loop as the product does (blocking in the event dispatcher, never sleeping) until done()
// holds or the time is up. QTest's waits sleep between passes and would throttle a fast stream.
inline bool runUntil(const std::function<bool()> &done, int timeoutMs) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(20);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done();
}

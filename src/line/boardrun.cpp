/*
 * Runs one Station per port on its own thread and counts them down to a single finished(). A
 * filled m_run.plan is what marks a run as going, from start() until the last stationEnded().
 */
#include "boardrun.h"

#include <QCoreApplication>
#include <QThread>

BoardRun::BoardRun(const Timings &timings, const QString &defaultPortMapDir, QObject *parent)
    : QObject(parent), m_timings(timings), m_defaultPortMapDir(defaultPortMapDir) {}

BoardRun::~BoardRun() {
    stopAndWait();
}

void BoardRun::start(const ProvisionSetup &setup) {
    if (running())
        return;
    // Prepared in a local first: when prepareRun() throws, m_run stays empty and running() stays
    // false.
    PreparedRun run = prepareRun(setup, m_timings, m_defaultPortMapDir);
    m_run = std::move(run);
    m_running = static_cast<int>(m_run.ports.size());
    for (qsizetype i = 0; i < m_run.ports.size(); ++i) {
        auto station = std::make_unique<Station>(*m_run.plan, m_run.ports[i], m_run.settings[i]);
        auto thread = std::make_unique<QThread>();
        thread->setObjectName(m_run.ports[i]);
        station->moveToThread(thread.get());
        connect(thread.get(), &QThread::started, station.get(), &Station::run);
        // The thread ends with its station, so that waiting for the thread is waiting for the station.
        connect(station.get(), &Station::finished, thread.get(), &QThread::quit, Qt::DirectConnection);
        connect(station.get(), &Station::statusChanged, this, &BoardRun::statusChanged);
        connect(station.get(), &Station::unitEnded, this, &BoardRun::unitEnded);
        connect(station.get(), &Station::finished, this, &BoardRun::stationEnded);
        m_stations.push_back(std::move(station));
        m_threads.push_back(std::move(thread));
    }
    for (auto &t : m_threads)
        t->start();
}

void BoardRun::stop() {
    if (running())
        m_run.plan->stop = true;
}

void BoardRun::stopAndWait() {
    if (!running())
        return;
    stop();
    // Each thread quits through a direct connection, so this wait needs no event loop here.
    for (auto &t : m_threads)
        t->wait();
    // What the stations said last, their ends among it.
    QCoreApplication::sendPostedEvents(this);
}

void BoardRun::stationEnded() {
    if (--m_running > 0)
        return;
    for (auto &t : m_threads)
        t->wait();
    // The stations, built on *m_run.plan, go before the run is emptied. By the time finished() is
    // emitted running() is false, so a slot may start the next run.
    m_stations.clear();
    m_threads.clear();
    m_run = PreparedRun();
    emit finished();
}

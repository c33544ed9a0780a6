#include "stationrun.h"

#include <QCoreApplication>
#include <QThread>

StationRun::StationRun(QObject *parent) : QObject(parent) {}

StationRun::~StationRun() {
    stopAndWait();
}

void StationRun::start(const ProvisionSetup &setup, const Timings &timings,
                       const QString &defaultPortMapDir) {
    if (!running())
        start(prepareRun(setup, timings, defaultPortMapDir));
}

void StationRun::start(PreparedRun run) {
    if (running())
        return;
    m_run = std::move(run);
    m_ends.clear();
    m_running = static_cast<int>(m_run.ports.size());
    for (qsizetype i = 0; i < m_run.ports.size(); ++i) {
        auto station = std::make_unique<Station>(*m_run.plan, m_run.ports[i], m_run.settings[i]);
        auto thread = std::make_unique<QThread>();
        thread->setObjectName(m_run.ports[i]);
        station->moveToThread(thread.get());
        connect(thread.get(), &QThread::started, station.get(), &Station::run);
        // The thread ends with its station, so that waiting for the thread is waiting for the station.
        connect(station.get(), &Station::finished, thread.get(), &QThread::quit, Qt::DirectConnection);
        connect(station.get(), &Station::logLine, this, &StationRun::logLine);
        connect(station.get(), &Station::statusChanged, this, &StationRun::statusChanged);
        connect(station.get(), &Station::unitEnded, this, &StationRun::unitEnded);
        connect(station.get(), &Station::finished, this, &StationRun::stationEnded);
        m_stations.push_back(std::move(station));
        m_threads.push_back(std::move(thread));
    }
    for (auto &t : m_threads)
        t->start();
}

void StationRun::stop() {
    if (running())
        m_run.plan->stop = true;
}

void StationRun::stopAndWait() {
    if (!running())
        return;
    stop();
    for (auto &t : m_threads)
        t->wait();
    // What the stations said last, their ends among it.
    QCoreApplication::sendPostedEvents(this);
}

// A station's reports are queued before its end, so the last end comes after everything every station said.
void StationRun::stationEnded() {
    if (--m_running > 0)
        return;
    for (auto &t : m_threads)
        t->wait();
    for (const auto &s : m_stations)
        m_ends.append({s->port(), s->neverOpened(), s->failures(), s->labelFailures()});
    m_stations.clear();
    m_threads.clear();
    m_run = PreparedRun();
    emit finished();
}

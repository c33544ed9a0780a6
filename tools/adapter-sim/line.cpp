/*
 * Gives each cable an adapter, links the adapters as consecutive COM numbers and later swaps them
 * for fresh ones. The constructor uses address indexes 0 to count-1, and later plugs draw from
 * m_nextIndex, so an index is not handed out twice. link() settles on the first number and leaves
 * a run of several to linkRun(). swap() queues a timed entry that one thread, started by the first
 * swap, carries out in runSwaps(). m_mutex guards that queue, the index and the swapping flags.
 */
#include "line.h"

#include "address.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace simtool {

namespace {

// lstat() looks at the link itself, so a link to a device that is gone still counts as taken.
bool hasEntry(const QString &portMap, int number) {
    struct stat st {};
    const QString path = QDir(portMap).absoluteFilePath(QStringLiteral("COM%1").arg(number));
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

Line::Line(const Options &options) : m_options(options), m_nextIndex(std::uint64_t(options.count)) {
    m_stations.resize(size_t(options.count));
    for (size_t i = 0; i < m_stations.size(); ++i) {
        Station &s = m_stations[i];
        s.variant = options.variantAt(qsizetype(i));
        s.adapter = std::make_unique<sim::AdapterSim>();
        s.adapter->setAnswerAt(options.answerAt);
        QByteArray address;
        plug(s, i, &address);
    }
}

// Past the last address, both the adapter and *address stay untouched, which is how plugFresh()
// comes to return an empty address.
bool Line::plug(Station &station, std::uint64_t index, QByteArray *address) {
    const std::uint64_t number = m_options.addressOf(station.variant, index);
    if (number > kLastAddress)
        return false;
    *address = formatAddress(number);
    station.adapter->plug(station.variant, *address, m_options.speedOf(station.variant));
    return true;
}

// A swap still queued is dropped without its done(); one already taken from the queue finishes
// first, callback included.
Line::~Line() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_swapper.joinable())
        m_swapper.join();
}

Station *Line::station(int com) {
    for (Station &s : m_stations)
        if (s.com == com)
            return &s;
    return nullptr;
}

bool Line::linkRun(const QString &portMap, int first, QString *error) {
    // A number known to be taken goes first: its refusal then names it before any link of ours stands.
    std::vector<size_t> order;
    // With three stations from COM4 and COM5 taken, the order is 1, 0, 2.
    for (size_t i = 0; i < m_stations.size(); ++i) {
        if (hasEntry(portMap, first + int(i)))
            order.insert(order.begin(), i);
        else
            order.push_back(i);
    }
    for (size_t i : order) {
        Station &s = m_stations[i];
        if (!s.adapter->linkAs(portMap, first + int(i))) {
            *error = s.adapter->linkError();
            return false; // the links made go with the adapters, when the program ends
        }
        s.com = first + int(i);
    }
    return true;
}

bool Line::link(QString *error) {
    const QString &portMap = m_options.portMap;
    if (m_options.com > 0)
        return linkRun(portMap, m_options.com, error);
    if (m_stations.size() == 1) {
        Station &s = m_stations.front();
        s.com = s.adapter->linkAsFirstFree(portMap);
        if (s.com == 0)
            *error = s.adapter->linkError();
        return s.com != 0;
    }
    const int count = int(m_stations.size());
    // For three stations with COM2 taken, first goes from 1 to 2 and the loop's ++ makes it 3, the
    // next start that can work.
    for (int first = 1; first + count - 1 <= kMaxCount; ++first) {
        int taken = 0;
        for (int n = first; n < first + count && taken == 0; ++n)
            taken = hasEntry(portMap, n) ? n : 0;
        if (taken == 0)
            return linkRun(portMap, first, error);
        first = taken; // no run can hold the taken number
    }
    *error = QStringLiteral("no %1 free COM numbers in a row in %2 between COM1 and COM%3")
                 .arg(count)
                 .arg(portMap)
                 .arg(kMaxCount);
    return false;
}

QByteArray Line::plugFresh(Station &station) {
    std::uint64_t index = 0;
    {
        std::lock_guard lock(m_mutex);
        index = m_nextIndex++;
    }
    QByteArray address;
    plug(station, index, &address);
    return address;
}

bool Line::swapping(const Station &station) const {
    std::lock_guard lock(m_mutex);
    return station.swapping;
}

bool Line::swap(Station &station, std::chrono::milliseconds after, SwapDone done) {
    {
        std::lock_guard lock(m_mutex);
        if (station.swapping)
            return false;
        station.swapping = true;
        station.adapter->unplug();
        // Pending points into m_stations, so that vector must not be resized while a swap is
        // queued.
        m_pending.emplace(Clock::now() + after, Pending{&station, std::move(done)});
        if (!m_swapper.joinable())
            m_swapper = std::thread([this] { runSwaps(); });
    }
    m_wake.notify_all();
    return true;
}

void Line::runSwaps() {
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        if (m_pending.empty()) {
            m_wake.wait(lock);
            continue;
        }
        // Read again after each wake-up, since a swap queued meanwhile may be due sooner.
        const auto due = m_pending.begin()->first;
        if (Clock::now() < due) {
            m_wake.wait_until(lock, due);
            continue;
        }
        Pending pending = std::move(m_pending.begin()->second);
        m_pending.erase(m_pending.begin());
        // plugFresh() locks m_mutex itself, so holding it here would deadlock.
        lock.unlock();
        const QByteArray address = plugFresh(*pending.station);
        lock.lock();
        // Cleared before done() runs unlocked, so the callback may start the station's next swap.
        pending.station->swapping = false;
        lock.unlock();
        pending.done(*pending.station, address);
        lock.lock();
    }
}

} // namespace simtool

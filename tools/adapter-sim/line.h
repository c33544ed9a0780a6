#pragma once

// The simulated adapters of one program run: one per cable of a production line, each on a pseudo-terminal
// of its own, linked as consecutive COM numbers. A technician takes adapters off a cable and plugs fresh ones
// in; every adapter plugged gets a Bluetooth address that no adapter of this run had, as each real adapter
// has its own.

#include "adaptersim.h"
#include "options.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace simtool {

struct Station {
    int com = 0;
    sim::Variant variant = sim::Variant::Rs232; // what is on its cable, and what a fresh one is
    std::unique_ptr<sim::AdapterSim> adapter;
    bool swapping = false; // unplugged, a fresh adapter due; guarded by the line's mutex
};

class Line {
public:
    // The adapters, not linked yet. Throws std::runtime_error when a pseudo-terminal cannot be made.
    explicit Line(const Options &options);
    ~Line(); // ends the swaps under way first, so none plugs into an adapter that is gone

    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;

    // Links every adapter, or none: a taken number leaves the port map as it was and error says which.
    bool link(QString *error);

    std::vector<Station> &stations() { return m_stations; }
    Station *station(int com); // nullptr when no adapter of the line has that number

    // Puts a fresh adapter of the station's kind with a new address on its cable; that address, or an
    // empty one (and nothing changes) when no address is left.
    QByteArray plugFresh(Station &station);

    // Unplugs now and plugs a fresh adapter after `after`, on a thread of its own so the other stations go
    // on meanwhile; done(address) follows the plugging (address empty when none was left). False, and
    // nothing happens, while a swap of the station is under way.
    using SwapDone = std::function<void(Station &station, const QByteArray &address)>;
    bool swap(Station &station, std::chrono::milliseconds after, SwapDone done);
    bool swapping(const Station &station) const;

private:
    using Clock = std::chrono::steady_clock;
    struct Pending {
        Station *station;
        SwapDone done;
    };
    bool linkRun(const QString &portMap, int first, QString *error);
    void runSwaps();

    // Plugs the adapter of this run's index-th address; false when that address is past the last.
    bool plug(Station &station, std::uint64_t index, QByteArray *address);

    Options m_options;
    std::vector<Station> m_stations;
    std::uint64_t m_nextIndex; // of the next fresh adapter's address; guarded by m_mutex

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::multimap<Clock::time_point, Pending> m_pending;
    std::thread m_swapper;
    bool m_stop = false;
};

} // namespace simtool

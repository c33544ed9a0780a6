#pragma once

#include "adaptersim.h"
#include "outputqueue.h"

#include <map>
#include <vector>

namespace sim {

// The misbehaviour asked for, by command keyword, and how each kind bends a reply on its way out. Which
// faults suppress a reply or turn it into "ERROR" is the protocol's to decide; this says which fault applies
// and what the reply's bytes and timing become. Not thread-safe: the simulator's mutex guards it.
class Faults {
public:
    void set(Fault fault, const QByteArray &onlyKeyword); // Fault::None removes the keyword's fault
    void clear();
    void setLateMs(int ms);

    // A keyword's own fault, else the one for every command (keyword empty: only that one).
    Fault forKeyword(const QByteArray &keyword) const;

    // Whether the partial command could still turn out to be one a Silent fault applies to, so its echo must
    // wait.
    bool mightBeSilent(const QByteArray &partial) const;

    // The value line of a query's reply, without its line end.
    static QByteArray valueLine(const QByteArray &value, Fault fault);

    // The chunks that carry a complete reply; speedAfter follows its last byte.
    std::vector<Chunk> replyChunks(const QByteArray &reply, Fault fault, int speedAfter,
                                   Clock::time_point completedAt) const;

private:
    std::map<QByteArray, Fault> m_faults; // empty keyword: every command
    int m_lateMs = 500;
};

} // namespace sim

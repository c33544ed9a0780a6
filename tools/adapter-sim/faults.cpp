/*
 * Keeps at most one fault per command keyword and works out what a reply's bytes and timing become
 * under it. The fault found by forKeyword() is passed back in: first to valueLine() for a query's
 * value, then to replyChunks() with the assembled reply.
 */
#include "faults.h"

#include <algorithm>

namespace sim {

using namespace std::chrono_literals;

void Faults::set(Fault fault, const QByteArray &onlyKeyword) {
    if (fault == Fault::None)
        m_faults.erase(onlyKeyword);
    else
        m_faults[onlyKeyword] = fault;
}

void Faults::clear() {
    m_faults.clear();
}

void Faults::setLateMs(int ms) {
    m_lateMs = std::max(0, ms);
}

Fault Faults::forKeyword(const QByteArray &keyword) const {
    auto it = m_faults.find(keyword);
    if (it != m_faults.end())
        return it->second;
    it = m_faults.find(QByteArray());
    return it != m_faults.end() ? it->second : Fault::None;
}

bool Faults::mightBeSilent(const QByteArray &partial) const {
    for (const auto &[keyword, fault] : m_faults) {
        if (fault != Fault::Silent)
            continue;
        // With a fault on "NAME", the partial "NA" may still grow into it and "NAME=x" already
        // has. The '=' keeps a longer word such as "NAMES" from matching.
        if (keyword.isEmpty() || keyword.startsWith(partial) || partial.startsWith(keyword + '='))
            return true;
    }
    return false;
}

QByteArray Faults::valueLine(const QByteArray &value, Fault fault) {
    // The explicit lengths are needed because the first byte is a NUL, which would otherwise end
    // the literal.
    if (fault == Fault::Garbage)
        return QByteArray("\x00\x01\x80", 3) + value + QByteArray("\xff\x1f", 2);
    if (fault == Fault::LongLine) {
        // Pads in front to 1200 bytes in total, so a 20-byte value follows 1180 letters; a value
        // beyond 1200 is not cut.
        const qsizetype fill = std::max<qsizetype>(0, 1200 - value.size());
        QByteArray line;
        line.reserve(1200);
        for (qsizetype i = 0; i < fill; ++i)
            line.append(char('A' + i % 26));
        return line + value;
    }
    return value;
}

std::vector<Chunk> Faults::replyChunks(const QByteArray &reply, Fault fault, int speedAfter,
                                       Clock::time_point completedAt) const {
    std::vector<Chunk> chunks;
    switch (fault) {
    case Fault::Late: {
        Chunk c;
        c.data = reply;
        c.notBefore = completedAt + std::chrono::milliseconds(m_lateMs);
        c.speedAfter = speedAfter;
        chunks.push_back(std::move(c));
        break;
    }
    case Fault::SplitBytes:
        for (qsizetype i = 0; i < reply.size(); ++i) {
            Chunk c;
            c.data = reply.mid(i, 1);
            c.gap = 2ms;
            // Only the last byte carries the speed change, so the earlier ones still leave at the
            // old speed.
            c.speedAfter = i + 1 == reply.size() ? speedAfter : 0;
            chunks.push_back(std::move(c));
        }
        break;
    case Fault::HangUp: {
        Chunk half;
        // Rounds down: a five-byte reply sends two bytes. speedAfter is dropped, since the line
        // goes away.
        half.data = reply.left(reply.size() / 2);
        half.gap = 1ms; // keep it apart from the echo so it cannot merge into it
        chunks.push_back(std::move(half));
        Chunk end;
        end.hangUpAfter = true;
        end.gap = 30ms; // give the pty time to carry the half reply to the PC side before it vanishes
        chunks.push_back(std::move(end));
        break;
    }
    default: {
        Chunk c;
        c.data = reply;
        c.speedAfter = speedAfter;
        chunks.push_back(std::move(c));
        break;
    }
    }
    return chunks;
}

} // namespace sim

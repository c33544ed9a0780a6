// Feeds LineSplitter arbitrary bytes in arbitrary chunks and compares every delivered line with a small
// reference model of how the received stream is cut into lines.
//
// Input layout: the first byte picks the terminator (CR unless its low nibble is 0, then the next byte is
// the terminator). The rest is a list of operations, each led by an op byte:
//   op % 8 == 0  reset()
//   op % 8 == 1  feed a run: the next byte repeated (next byte + 1) * 20 times, for long lines
//   op % 8 == 2  arm a nested feed: the next line delivered feeds the following chunk from inside the handler
//   op % 8 == 3  arm a reset() from inside the handler of the next line delivered
//   otherwise    feed the next (op / 8) + 1 input bytes as one chunk
#include "linesplitter.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMaxLine = 999;

// The received stream cut into lines, written independently of LineSplitter.
class ReferenceLines {
public:
    explicit ReferenceLines(unsigned char terminator) : m_terminator(terminator) {}

    void take(const QByteArray &bytes) {
        for (char c : bytes)
            takeByte(static_cast<unsigned char>(c));
    }

    void discardLineInProgress() {
        m_current.clear();
        m_open = false;
    }

    const std::vector<std::string> &lines() const { return m_lines; }

private:
    void takeByte(unsigned char b) {
        if (m_open && b == m_terminator) {
            m_lines.emplace_back(m_current.begin(), m_current.end());
            m_current.clear();
            m_open = false;
            return;
        }
        m_open = true;
        m_current.push_back(b == 0 ? ' ' : static_cast<char>(b));
        if (m_current.size() > kMaxLine)
            m_current.pop_front(); // only the newest bytes of a line are kept
    }

    unsigned char m_terminator;
    std::deque<char> m_current;
    bool m_open = false;
    std::vector<std::string> m_lines;
};

class Input {
public:
    Input(const uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_pos >= m_size; }
    uint8_t byte() { return empty() ? 0 : m_data[m_pos++]; }
    QByteArray bytes(std::size_t n) {
        const std::size_t take = std::min(n, m_size - m_pos);
        QByteArray out(reinterpret_cast<const char *>(m_data + m_pos), static_cast<qsizetype>(take));
        m_pos += take;
        return out;
    }

private:
    const uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

void check(bool ok) {
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in(data, size);
    unsigned char terminator = '\r';
    const uint8_t first = in.byte();
    if ((first & 0x0F) == 0 && !in.empty())
        terminator = in.byte();

    LineSplitter splitter;
    if (terminator != '\r')
        splitter.setTerminator(static_cast<char>(terminator));
    ReferenceLines reference(terminator);

    std::vector<std::string> delivered;
    std::vector<QByteArray> fedInOrder; // every chunk, in the order feed() was called, nested ones included
    QByteArray nestedChunk;
    bool nestedArmed = false;
    bool resetArmed = false;

    splitter.setHandler([&](const QByteArray &line) {
        check(line.size() <= static_cast<qsizetype>(kMaxLine));
        delivered.emplace_back(line.constData(), static_cast<std::size_t>(line.size()));
        if (resetArmed) {
            resetArmed = false;
            splitter.reset(); // no line is in progress right after one ended
        }
        if (nestedArmed) {
            nestedArmed = false;
            fedInOrder.push_back(nestedChunk);
            splitter.feed(nestedChunk); // queued behind the batch being delivered
        }
    });

    auto compare = [&] {
        for (const QByteArray &chunk : fedInOrder)
            reference.take(chunk);
        fedInOrder.clear();
        check(delivered == reference.lines());
    };

    while (!in.empty()) {
        const uint8_t op = in.byte();
        switch (op % 8) {
        case 0:
            splitter.reset();
            reference.discardLineInProgress();
            break;
        case 1: {
            const char b = static_cast<char>(in.byte());
            const qsizetype count = (static_cast<qsizetype>(in.byte()) + 1) * 20;
            const QByteArray run(count, b);
            fedInOrder.push_back(run);
            splitter.feed(run);
            compare();
            break;
        }
        case 2:
            nestedArmed = true;
            nestedChunk = in.bytes(static_cast<std::size_t>(in.byte() % 32) + 1);
            break;
        case 3:
            resetArmed = true;
            break;
        default: {
            const QByteArray chunk = in.bytes(static_cast<std::size_t>(op / 8) + 1);
            fedInOrder.push_back(chunk);
            splitter.feed(chunk);
            compare();
            break;
        }
        }
    }
    compare();
    return 0;
}

// Feeds LineSplitter arbitrary bytes in arbitrary chunks and compares every delivered line with a small
// reference model of how the received stream is cut into lines.
//
// Input layout: the first byte picks the terminator (CR unless its low nibble is 0, then the next byte is
// the terminator). The rest is a list of operations, each led by an op byte:
//   op % 8 == 0  reset()
//   op % 8 == 1  feed a run: the next byte repeated (next byte + 1) * 4 times (up to 1024, past the longest
//                line kept), for long lines
//   op % 8 == 2  arm a nested feed: the next line delivered feeds the following chunk from inside the handler
//   op % 8 == 3  arm a reset() from inside the handler of the next line delivered
//   otherwise    feed the next (op / 8) + 1 input bytes as one chunk
// Feeding stops once kMaxFed bytes have been fed (a run is cut to what is left); the remaining operations
// still run.
#include "linesplitter.h"

#include <QByteArray>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMaxLine = 999;
// What one input may feed in all, runs included: room for a line past the point where the splitter trims
// its buffer (4 * kMaxLine bytes) and a few more lines after it. Under the sanitizers every byte fed costs
// traced comparisons and every line allocations, so this is what keeps an execution cheap.
constexpr std::size_t kMaxFed = 4 * kMaxLine + 512;

// A list of lines in one buffer: a run of terminators makes thousands of short lines, and a string each
// would cost an allocation each.
struct Lines {
    std::string text;
    std::vector<std::size_t> ends;

    void add(const char *line, std::size_t size) {
        text.append(line, size);
        ends.push_back(text.size());
    }
    void clear() {
        text.clear();
        ends.clear();
    }
    bool operator==(const Lines &) const = default;
};

// The received stream cut into lines, written independently of LineSplitter: it looks for terminators with
// memchr and copies the runs between them, the line in progress grows without limit (an input feeds at most
// kMaxFed bytes), and only its newest kMaxLine bytes are taken when it ends.
class ReferenceLines {
public:
    explicit ReferenceLines(unsigned char terminator) : m_terminator(terminator) {}

    void take(const QByteArray &bytes) {
        const char *p = bytes.constData();
        const char *const end = p + bytes.size();
        while (p < end) {
            if (!m_open) { // the first byte after a line's end opens the next one, whatever it is
                append(p, p + 1);
                m_open = true;
                ++p;
                continue;
            }
            const auto *t =
                static_cast<const char *>(std::memchr(p, m_terminator, static_cast<std::size_t>(end - p)));
            append(p, t ? t : end);
            if (!t)
                break;
            const std::size_t keep = std::min(m_current.size(), kMaxLine);
            m_lines.add(m_current.data() + m_current.size() - keep, keep);
            m_current.clear();
            m_open = false;
            p = t + 1;
        }
    }

    void discardLineInProgress() {
        m_current.clear();
        m_open = false;
    }

    // The lines completed since the last clearLines().
    const Lines &lines() const { return m_lines; }
    void clearLines() { m_lines.clear(); }

private:
    // NUL becomes a blank.
    void append(const char *from, const char *to) {
        const std::size_t start = m_current.size();
        m_current.append(from, static_cast<std::size_t>(to - from));
        char *const begin = m_current.data() + start;
        char *const stop = m_current.data() + m_current.size();
        for (char *nul = begin;
             (nul = static_cast<char *>(std::memchr(nul, 0, static_cast<std::size_t>(stop - nul))));)
            *nul++ = ' ';
    }

    unsigned char m_terminator;
    std::string m_current;
    bool m_open = false;
    Lines m_lines;
};

class Input {
public:
    Input(const uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_pos >= m_size; }
    uint8_t byte() { return empty() ? 0 : m_data[m_pos++]; }
    // A view of the next n bytes (fewer at the end), valid while the input is.
    QByteArray bytes(std::size_t n) {
        const std::size_t take = std::min(n, m_size - m_pos);
        const auto out = QByteArray::fromRawData(reinterpret_cast<const char *>(m_data + m_pos),
                                                 static_cast<qsizetype>(take));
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

    Lines delivered;                    // since the last comparison
    std::vector<QByteArray> fedInOrder; // every chunk, in the order feed() was called, nested ones included
    std::size_t budget = kMaxFed;
    QByteArray nestedChunk;
    bool nestedArmed = false;
    bool resetArmed = false;

    auto feed = [&](QByteArray chunk) {
        if (static_cast<std::size_t>(chunk.size()) > budget)
            chunk.truncate(static_cast<qsizetype>(budget));
        budget -= static_cast<std::size_t>(chunk.size());
        fedInOrder.push_back(chunk);
        splitter.feed(chunk);
    };

    splitter.setHandler([&](const QByteArray &line) {
        check(line.size() <= static_cast<qsizetype>(kMaxLine));
        delivered.add(line.constData(), static_cast<std::size_t>(line.size()));
        if (resetArmed) {
            resetArmed = false;
            splitter.reset(); // no line is in progress right after one ended
        }
        if (nestedArmed) {
            nestedArmed = false;
            feed(nestedChunk); // queued behind the batch being delivered
        }
    });

    auto compare = [&] {
        for (const QByteArray &chunk : fedInOrder)
            reference.take(chunk);
        fedInOrder.clear();
        check(delivered == reference.lines());
        delivered.clear();
        reference.clearLines();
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
            const std::size_t count = (static_cast<std::size_t>(in.byte()) + 1) * 4;
            feed(QByteArray(static_cast<qsizetype>(std::min(count, budget)), b));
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
        default:
            feed(in.bytes(static_cast<std::size_t>(op / 8) + 1));
            compare();
            break;
        }
    }
    compare();
    return 0;
}

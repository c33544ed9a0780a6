// The line splitter cuts the received byte stream into lines. Every stream case is fed whole, byte by byte
// and in random chunk sizes, because the serial port hands bytes over in whatever pieces it read them.

#include "linesplitter.h"

#include <QRandomGenerator>
#include <QTest>

using Lines = QList<QByteArray>;
using Chunks = QList<qsizetype>;

namespace {

// Feeds bytes to splitter in pieces of the given sizes (the last piece takes whatever is left).
void feedInChunks(LineSplitter &splitter, const QByteArray &bytes, const Chunks &chunks) {
    qsizetype pos = 0;
    for (qsizetype size : chunks) {
        if (pos >= bytes.size())
            break;
        splitter.feed(bytes.mid(pos, size));
        pos += size;
    }
    if (pos < bytes.size() || bytes.isEmpty())
        splitter.feed(bytes.mid(pos));
}

// Feeds bytes in the given chunk sizes and collects the lines delivered.
Lines split(const QByteArray &bytes, const Chunks &chunks, char terminator = '\r') {
    LineSplitter splitter;
    splitter.setTerminator(terminator);
    Lines lines;
    splitter.setHandler([&lines](const QByteArray &line) { lines.append(line); });
    feedInChunks(splitter, bytes, chunks);
    return lines;
}

Chunks wholeChunk(const QByteArray &bytes) {
    return {bytes.size()};
}

Chunks singleBytes(const QByteArray &bytes) {
    return Chunks(bytes.size(), 1);
}

Chunks randomChunks(const QByteArray &bytes, quint32 seed, int maxChunk) {
    QRandomGenerator rng(seed);
    Chunks chunks;
    for (qsizetype total = 0; total < bytes.size();) {
        const qsizetype size = rng.bounded(1, maxChunk + 1);
        chunks.append(size);
        total += size;
    }
    return chunks;
}

// A line whose bytes differ along its length, so that a kept tail can be told from any other part.
QByteArray patterned(qsizetype length) {
    QByteArray out(length, Qt::Uninitialized);
    for (qsizetype i = 0; i < length; ++i)
        out[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return out;
}

// Adds one row per way of chunking the stream.
void addChunkedRows(const char *name, const QByteArray &input, const Lines &expected,
                    char terminator = '\r') {
    const int maxChunk = input.size() > 5000 ? 64 : 5;
    const struct {
        const char *how;
        Chunks chunks;
    } ways[] = {
        {"whole", wholeChunk(input)},
        {"bytes", singleBytes(input)},
        {"random1", randomChunks(input, 1, maxChunk)},
        {"random2", randomChunks(input, 2, maxChunk)},
        {"random3", randomChunks(input, 3, maxChunk)},
    };
    for (const auto &way : ways) {
        QTest::addRow("%s/%s", name, way.how) << input << way.chunks << terminator << expected;
    }
}

} // namespace

class TestLineSplitter : public QObject {
    Q_OBJECT

private slots:
    void splitsStream_data();
    void splitsStream();

    void partialLineContinuesOnNextFeed();

    void feedFromHandlerIsQueued_data();
    void feedFromHandlerIsQueued();

    void resetFromHandler_data();
    void resetFromHandler();

    void resetDiscardsPartialLine();
};

void TestLineSplitter::splitsStream_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<char>("terminator");
    QTest::addColumn<Lines>("expected");

    // A line runs up to, not including, the terminator.
    addChunkedRows("empty stream", QByteArray(), {});
    addChunkedRows("two lines", "A\rBC\r", {"A", "BC"});
    addChunkedRows("unterminated line not delivered", "ABC", {});
    addChunkedRows("trailing partial line held", "A\rB", {"A"});
    addChunkedRows("LF is ordinary data", "A\nB\r", {"A\nB"});

    // The first byte after a line's end opens the next line, even a terminator.
    addChunkedRows("CR LF lines begin with LF", "A\r\nB\r\n", {"A", "\nB"});
    addChunkedRows("CR after line end opens a line", "A\r\r\rB\r", {"A", "\r", "B"});
    addChunkedRows("CR LF blank line arrives as LF", "A\r\n\r\nB\r\n", {"A", "\n", "\nB"});
    addChunkedRows("CR-only blank line joins the next", "A\r\rB\r", {"A", "\rB"});
    addChunkedRows("four CRs give two lines", "A\r\r\r\r\r", {"A", "\r", "\r"});

    // NUL becomes a space; all other bytes pass unchanged.
    addChunkedRows("NUL inside a line", QByteArray("A\0B\r", 4), {"A B"});
    addChunkedRows("NUL alone", QByteArray("\0\r", 2), {" "});
    addChunkedRows("NUL opening line after line end", QByteArray("A\r\0\0\r", 5), {"A", "  "});
    {
        QByteArray others;
        for (int b = 1; b < 256; ++b) {
            if (b != '\r')
                others.append(static_cast<char>(b));
        }
        addChunkedRows("control and high bytes unchanged", others + '\r', {others});
    }

    // A line keeps its newest 999 bytes.
    for (qsizetype length : {998, 999, 1000, 1200, 1998, 3995, 3996, 3997, 5000}) {
        const QByteArray line = patterned(length);
        const QByteArray name = "length " + QByteArray::number(length);
        addChunkedRows(name.constData(), line + "\rAB\r", {line.right(999), "AB"});
    }
    {
        QByteArray line = patterned(100000);
        line[99990] = '\0';
        QByteArray kept = line.right(999);
        kept[999 - 10] = ' ';
        addChunkedRows("length 100000 with NUL near end", line + '\r', {kept});
    }

    // Another terminator makes CR ordinary data.
    addChunkedRows("LF terminator", "A\r\nB\n\n", {"A\r", "B"}, '\n');
}

void TestLineSplitter::splitsStream() {
    QFETCH(QByteArray, input);
    QFETCH(Chunks, chunks);
    QFETCH(char, terminator);
    QFETCH(Lines, expected);

    QCOMPARE(split(input, chunks, terminator), expected);
}

void TestLineSplitter::partialLineContinuesOnNextFeed() {
    LineSplitter splitter;
    Lines lines;
    splitter.setHandler([&lines](const QByteArray &line) { lines.append(line); });

    splitter.feed("AB");
    QVERIFY(lines.isEmpty());
    splitter.feed("C\rD");
    QCOMPARE(lines, Lines{"ABC"});
    splitter.feed(QByteArray(1100, 'x'));
    splitter.feed("E\r");
    QCOMPARE(lines, (Lines{"ABC", QByteArray(998, 'x') + 'E'}));
}

// A handler that runs a nested event loop may receive more bytes before it returns. They go behind the
// rest of the current batch, and the handler is never entered again while it runs.
void TestLineSplitter::feedFromHandlerIsQueued_data() {
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<bool>("innerByteByByte");
    QTest::addColumn<Lines>("expected");

    const QByteArray outer = "A\rB\rC\r";
    QTest::newRow("one batch") << wholeChunk(outer) << false << Lines{"A", "B", "C", "X", "Y", "Z"};
    QTest::newRow("one batch, inner bytes singly")
        << wholeChunk(outer) << true << Lines{"A", "B", "C", "X", "Y", "Z"};
    // Fed byte by byte, the batch that ends "A" is just its CR: the queued lines come before "B".
    QTest::newRow("outer bytes singly") << singleBytes(outer) << false << Lines{"A", "X", "Y", "Z", "B", "C"};
    QTest::newRow("both singly") << singleBytes(outer) << true << Lines{"A", "X", "Y", "Z", "B", "C"};
    // The rest of the batch ("B") comes first; the next outer batch ("C") after the queued lines.
    QTest::newRow("two batches") << Chunks{4, 2} << false << Lines{"A", "B", "X", "Y", "Z", "C"};
}

void TestLineSplitter::feedFromHandlerIsQueued() {
    QFETCH(Chunks, chunks);
    QFETCH(bool, innerByteByByte);
    QFETCH(Lines, expected);

    LineSplitter splitter;
    Lines lines;
    int depth = 0;
    int maxDepth = 0;
    const auto feedInner = [&](const QByteArray &bytes) {
        feedInChunks(splitter, bytes, innerByteByByte ? singleBytes(bytes) : wholeChunk(bytes));
    };
    splitter.setHandler([&](const QByteArray &line) {
        maxDepth = qMax(maxDepth, ++depth);
        lines.append(line);
        if (line == "A")
            feedInner("X\rY"); // "Y" is completed by the next inner feed
        else if (line == "X")
            feedInner("\rZ\r");
        --depth;
    });

    feedInChunks(splitter, "A\rB\rC\r", chunks);

    QCOMPARE(lines, expected);
    QCOMPARE(maxDepth, 1);
}

// reset() from a handler drops only the line in progress; bytes already queued behind it are still split.
void TestLineSplitter::resetFromHandler_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("feedInHandler");
    QTest::addColumn<Lines>("expected");

    QTest::newRow("rest of batch arrives")
        << QByteArray("A\rB\rC\r") << QByteArray() << Lines{"A", "B", "C", "D"};
    QTest::newRow("partial rest continues") << QByteArray("A\rBC") << QByteArray() << Lines{"A", "BCD"};
    QTest::newRow("bytes fed from handler arrive")
        << QByteArray("A\rB\r") << QByteArray("X\r") << Lines{"A", "B", "X", "D"};
}

void TestLineSplitter::resetFromHandler() {
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, feedInHandler);
    QFETCH(Lines, expected);

    LineSplitter splitter;
    Lines lines;
    splitter.setHandler([&](const QByteArray &line) {
        lines.append(line);
        if (line == "A") {
            if (!feedInHandler.isEmpty())
                splitter.feed(feedInHandler);
            splitter.reset();
        }
    });

    splitter.feed(input);
    splitter.feed("D\r");

    QCOMPARE(lines, expected);
}

void TestLineSplitter::resetDiscardsPartialLine() {
    LineSplitter splitter;
    Lines lines;
    splitter.setHandler([&lines](const QByteArray &line) { lines.append(line); });

    splitter.feed("A\rPARTIAL");
    splitter.reset();
    splitter.feed("B\r");
    splitter.reset(); // nothing in progress: harmless
    splitter.feed("C\r");

    QCOMPARE(lines, (Lines{"A", "B", "C"}));
}

QTEST_GUILESS_MAIN(TestLineSplitter)
#include "tst_linesplitter.moc"

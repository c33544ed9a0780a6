// Each module family's unit time at the real timings, against its protocol floor, side by side: the module
// greeted (its version learnt), a name and a PIN written, and both read back where the module can tell them.
//
// The floor is what the protocol itself takes for the same commands: their bytes on the wire at the module's
// speed; for a module that takes a command when the line goes quiet, its own wait before it acts (an HC-06's
// one-second window, an HM-10's quiet gap); and for a reply without a line end whose words are not known in
// advance (a query's), the quiet that tells it is whole. The simulated modules answer at once and the
// pseudo-terminal carries bytes without the wire's time, so what is left above the floor is the tool's own
// cost; for a line-ended module the floor is the wire's time alone, which the pseudo-terminal doesn't spend.
//
// The units run as a station runs them: one session, one module after another on the same port. The first
// unit also finds out which of its family's framings the module speaks (an HC-06 or HM-10 that speaks with
// line ends is tried after the unended "AT" that most of them take, which costs the wait for that reply); the
// units after it start from what the first found. The target, at most 1.05x, is for those.

#include "adaptersession.h"
#include "adaptersim.h"
#include "dialect.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kUnits = 5;
constexpr int kLinvorWindowMs = 1000; // the simulated modules' own waits, their real figures
constexpr int kHm10QuietMs = 100;

double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

struct Family {
    sim::Variant variant;
    Module module;
    QByteArray pin;
    const char *label;
};

// What the protocol takes for the commands the module received, as they arrived.
double floorMs(const sim::AdapterSim &s, const Family &family, const Timings &t, int baud) {
    const bool linvor = family.variant == sim::Variant::Hc06Linvor;
    const bool quiet = linvor || family.variant == sim::Variant::Hm10;
    double ms = 0;
    for (const QByteArray &c : s.commands()) {
        const qsizetype bytes = c.size() + (quiet ? 0 : 2);
        ms += static_cast<double>(bytes) * 10.0 * 1000.0 / baud;
        if (linvor)
            ms += kLinvorWindowMs;
        else if (quiet)
            ms += kHm10QuietMs;
        const bool query = c.endsWith('?') || c == "AT+VERSION";
        if (quiet && query)
            ms += t.quietGapMs;
    }
    return ms;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const Timings t = Timings::real();
    const Family families[] = {
        {sim::Variant::Hc05V2, Module::Hc05, "4711", "HC-05 2.0"},
        {sim::Variant::Hc05V3, Module::Hc05, "4711", "HC-05 3.0"},
        {sim::Variant::Hc06Linvor, Module::Hc06, "4711", "HC-06 linvor"},
        {sim::Variant::Hc06Hc05Syntax, Module::Hc06, "4711", "HC-06 3.0"},
        {sim::Variant::Jdy31, Module::Jdy31, "4711", "JDY-31"},
        {sim::Variant::Hm10, Module::Hm10, "471147", "HM-10"},
        {sim::Variant::Hm10Clone, Module::Hm10, "471147", "HM-10 clone"},
    };
    std::printf("%-14s %12s %12s %8s %14s   (medians of %d units after the first, real timings)\n", "module",
                "unit ms", "floor ms", "ratio", "first unit ms", kUnits);
    bool allMet = true;
    for (const Family &family : families) {
        QList<double> units;
        QList<double> floors;
        double first = 0;
        QTemporaryDir map;
        QTemporaryDir captures;
        sim::AdapterSim s;
        s.plug(family.variant);
        if (!s.linkAs(map.path(), 1))
            return 1;
        AdapterSession session(t, map.path(), CaptureFolder(captures.path()));
        session.setDialect(defaultDialect(family.module));
        LineSettings settings;
        settings.portNum = 1;
        settings.baudrate = usualSpeed(family.module);
        for (int n = 0; n <= kUnits; ++n) {
            s.plug(family.variant, "00:12:6F:00:CD:" + QByteArray::number(10 + n));
            s.setQuietWindows(kLinvorWindowMs, kHm10QuietMs);
            s.clearReceived();

            QElapsedTimer clock;
            clock.start();
            if (session.open(settings) != AdapterSession::OpenResult::Ready) {
                std::printf("%-14s did not answer\n", family.label);
                return 1;
            }
            ParamValues targets;
            targets.set(Key::Name, {false, "CAB-" + QByteArray::number(n), -1});
            targets.set(Key::Pin, {false, family.pin, -1});
            const QList<Key> failed = session.writeKeys(targets, {Key::Name, Key::Pin});
            QList<Key> readable;
            for (Key key : {Key::Name, Key::Pin}) {
                if (session.dialect().readable(key))
                    readable << key;
            }
            if (!readable.isEmpty())
                session.readKeys(readable);
            const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            if (n == 0) {
                first = ms;
            } else {
                units << ms;
                floors << floorMs(s, family, t, settings.baudrate);
            }
            session.close();
            if (!failed.isEmpty() || s.param("NAME") != targets.value(Key::Name).text) {
                std::printf("%-14s the write failed\n", family.label);
                return 1;
            }
        }
        const double unit = median(units);
        const double floor = median(floors);
        const double ratio = unit / floor;
        allMet = allMet && ratio <= 1.05;
        std::printf("%-14s %12.1f %12.1f %7.3fx %14.1f\n", family.label, unit, floor, ratio, first);
    }
    std::printf("target: at most 1.05x: %s\n", allMet ? "met" : "NOT met");
    return 0;
}

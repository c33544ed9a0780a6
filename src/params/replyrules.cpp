/*
 * Turns one adapter reply into a control value, starting from a copy of the current one so that
 * whatever a rule leaves unassigned survives.
 */
#include "replyrules.h"

ControlValue applyRule(Rule rule, const QByteArray &reply, const ControlValue &current) {
    ControlValue v = current;
    // front() needs a non-empty array; the zero byte used instead matches no parity letter, so
    // that rule needs no empty check.
    const char first = reply.isEmpty() ? '\0' : reply.front();
    switch (rule) {
    case Rule::Switch:
        v.checked = reply.contains("Enable");
        break;
    case Rule::Text:
        // "BT01OK" gives "BT01"; a reply of two bytes or fewer, even an empty one, clears the
        // text.
        v.text = reply.size() > 2 ? reply.left(reply.size() - 2) : QByteArray();
        break;
    case Rule::Role:
        if (!reply.isEmpty())
            v.index = first == 'M' ? 0 : 1;
        break;
    case Rule::Speed:
        // A later match overwrites an earlier one: a reply holding both 9600 and 115200 gives 7.
        for (int i = 0; i < static_cast<int>(kSpeedRates.size()); ++i) {
            if (reply.contains(kSpeedRates[static_cast<size_t>(i)]))
                v.index = i;
        }
        break;
    case Rule::Parity:
        if (first == 'N')
            v.index = 0;
        else if (first == 'O')
            v.index = 1;
        else if (first == 'E')
            v.index = 2;
        break;
    case Rule::StopBit:
        if (!reply.isEmpty())
            v.index = reply.contains("Stop bit is One") ? 0 : 1;
        break;
    case Rule::Flow:
        if (!reply.isEmpty())
            v.checked = first == 'Y';
        break;
    }
    return v;
}

#pragma once

#include <QString>

namespace sim {

// The simulator's name in a port map folder: the link <dir>/COM<n> -> its device.
//
// It only ever makes a new entry and only ever removes its own. An entry of that name that is there already,
// whatever it is, belongs to someone else: the user's link to their cable, a file, another simulator's link,
// or one left behind by a simulator that was killed. The number is refused rather than taken from them.
// Not thread-safe: the simulator's mutex guards it.
class PortLink {
public:
    // Links <dir>/COM<number> -> target, making the folder when missing; false (and error() says why) when
    // an entry of that name exists or the link cannot be made. A link made before under another name is
    // removed once the new one stands; asking again for the link it has is no change.
    bool make(const QString &dir, int number, const QString &target);

    // The same for the first number from `first` to `last` with no entry; that number, or 0.
    int makeFirstFree(const QString &dir, int first, int last, const QString &target);

    // Removes the link made, if it still leads to target: someone may have replaced it meanwhile.
    void remove(const QString &target);

    QString error() const { return m_error; }

private:
    enum class Made { Yes, Taken, Failed };
    bool makeFolder(const QString &dir);
    Made makeAt(const QString &link, const QString &target);

    QString m_path;
    QString m_error;
};

} // namespace sim

/*
 * Draws one station's state as labels on a coloured panel. Each report goes through nextView(),
 * which works out the new view from the one shown; reportBeat() then lays silence over it, fills
 * the labels and recolours the panel when needed. The full reason stays in m_view, so its label
 * can be shortened afresh at each resize.
 */
#include "stationtile.h"

#include "portdiscovery.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// The tile's colours by state: a background and a text colour that reads on it. The words say the same.
struct Colours {
    const char *background;
    const char *text;
};

Colours coloursOf(StationState state) {
    switch (state) {
    case StationState::Opening:
    case StationState::Waiting:
    case StationState::Done:
        return {"#e6e6e6", "#202020"};
    case StationState::Working:
        return {"#ffe08a", "#202020"};
    case StationState::Ok:
    case StationState::Verified:
        return {"#1e7b34", "#ffffff"};
    case StationState::Failed:
    case StationState::PortLost:
        return {"#b3261e", "#ffffff"};
    case StationState::Unreachable:
        return {"#e8710a", "#202020"};
    }
    // Reached only by a value outside the cases above, which then looks like waiting.
    return {"#e6e6e6", "#202020"};
}

QLabel *label(const QString &name, QWidget *parent, double scale = 1.0, bool bold = false) {
    auto *l = new QLabel(parent);
    l->setObjectName(name);
    QFont f = l->font();
    f.setPointSizeF(f.pointSizeF() * scale);
    f.setBold(bold);
    l->setFont(f);
    l->setAccessibleName(name);
    return l;
}

} // namespace

StationTile::StationTile(const QString &port, const QString &socket, QWidget *parent)
    : QFrame(parent), m_port(port), m_socket(socket), m_bySocket(socketOfStation(port).has_value()) {
    setObjectName(QStringLiteral("tile:") + port);
    setAccessibleName(QStringLiteral("Station ") + port);
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setMinimumSize(260, 170);

    m_portLabel = label(QStringLiteral("port"), this, 1.3, true);
    // A socket's station is titled by its socket; when no socket text was given, the title takes
    // the station's name from its eighth character on.
    m_portLabel->setText(
        m_bySocket ? QStringLiteral("USB socket ") + (socket.isEmpty() ? port.mid(7) : socket) : port);
    m_place = label(QStringLiteral("place"), this, 1.0);
    m_place->setText(m_bySocket || socket.isEmpty() ? QString() : QStringLiteral("USB socket ") + socket);
    m_state = label(QStringLiteral("state"), this, 2.6, true);
    m_step = label(QStringLiteral("step"), this, 1.3);
    m_unit = label(QStringLiteral("unit"), this, 1.2);
    m_seconds = label(QStringLiteral("seconds"), this, 1.2);
    m_why = label(QStringLiteral("why"), this, 1.2);
    m_why->setTextInteractionFlags(Qt::NoTextInteraction);

    auto *stepRow = new QHBoxLayout;
    stepRow->addWidget(m_step, 1);
    stepRow->addWidget(m_seconds);
    auto *box = new QVBoxLayout(this);
    box->addWidget(m_portLabel);
    box->addWidget(m_place);
    box->addWidget(m_state);
    box->addLayout(stepRow);
    box->addWidget(m_unit);
    box->addWidget(m_why);
    box->addStretch(1);
    // Must come last: it writes to the labels made above and gives the tile its first texts and
    // colour.
    report(StationStatus{});
}

void StationTile::report(const StationStatus &status) {
    reportBeat(status, false);
}

void StationTile::reportBeat(const StationStatus &status, bool silent) {
    // The new view may be a copy of m_view, with the word "silent" still in it. For example
    // Failed, then silent, then a Waiting beat: nextView() keeps the old view, and
    // stateWord(Failed) has to put "failed" back.
    TileView next = nextView(m_view, status);
    if (silent)
        next.stateText = QStringLiteral("silent");
    else if (m_silent)
        next.stateText = stateWord(next.state); // a result kept from before it was silent
    // Compared before m_view and m_silent are overwritten. An empty state label marks the first
    // report, which must colour the tile even when its state equals the view's initial one.
    const bool recolour = next.state != m_view.state || m_state->text().isEmpty() || silent != m_silent;
    m_view = next;
    m_silent = silent;
    m_state->setText(m_view.stateText);
    m_step->setText(m_view.stepText);
    m_unit->setText(m_view.unitText);
    m_seconds->setText(m_view.secondsText);
    if (m_bySocket)
        m_place->setText(status.device.isEmpty() ? QStringLiteral("no port in the socket now")
                                                 : QStringLiteral("now ") + status.device);
    m_why->setToolTip(m_view.whyText);
    elideWhy();
    if (recolour) {
        const Colours c = m_silent ? Colours{"#9e9e9e", "#202020"} : coloursOf(m_view.state);
        QPalette p = palette();
        // This colour fills the panel because autoFillBackground is on; the labels inherit the
        // text colour from the same palette.
        p.setColor(QPalette::Window, QColor(QLatin1String(c.background)));
        p.setColor(QPalette::WindowText, QColor(QLatin1String(c.text)));
        setPalette(p);
    }
    setAccessibleDescription(
        QStringList{m_view.stateText, m_view.stepText, m_view.unitText, m_view.secondsText, m_view.whyText}
            .join(QStringLiteral(", ")));
}

QString StationTile::placeText() const {
    return m_place->text();
}

QString StationTile::stateText() const {
    return m_view.stateText;
}
QString StationTile::stepText() const {
    return m_view.stepText;
}
QString StationTile::unitText() const {
    return m_view.unitText;
}
QString StationTile::secondsText() const {
    return m_view.secondsText;
}
QString StationTile::whyText() const {
    return m_view.whyText;
}
// A silent station's unit still counts as under way: silence changes the state's text, while
// m_view.state stays Working.
QString StationTile::unitUnderWay() const {
    return m_view.state == StationState::Working ? m_view.address : QString();
}

void StationTile::resizeEvent(QResizeEvent *event) {
    QFrame::resizeEvent(event);
    elideWhy();
}

void StationTile::elideWhy() {
    // Shortens from the full text, not from the label's, so widening the tile brings words back. A
    // contents width of 260 leaves 236 pixels; below 64 the floor of 40 applies.
    const int width = qMax(40, contentsRect().width() - 24);
    m_why->setText(QFontMetrics(m_why->font()).elidedText(m_view.whyText, Qt::ElideRight, width));
}

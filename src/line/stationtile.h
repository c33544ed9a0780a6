#pragma once

#include "tileview.h"

#include <QFrame>

class QLabel;

// One station's tile, to be read from a metre away: its port, its state in words and in colour, the step
// under way, the unit and its seconds, and why a unit failed. Tests and screen readers find it by the port
// (objectName "tile:<port>", the accessible name "Station <port>").
class StationTile : public QFrame {
    Q_OBJECT
public:
    // socket: the USB socket the station's port is in, as people read it ("USB 2.4"), or empty.
    explicit StationTile(const QString &port, const QString &socket = {}, QWidget *parent = nullptr);

    void report(const StationStatus &status); // what the station reports now
    // What a station of the line said last, when watching; silent: its heartbeat stopped, and then the tile
    // says "silent" in grey, above what it said last.
    void reportBeat(const StationStatus &status, bool silent);

    QString port() const { return m_port; }
    StationState state() const { return m_view.state; }
    QString stateText() const;
    QString stepText() const;
    QString unitText() const;
    QString secondsText() const;
    QString whyText() const;   // in full; the tile shows it elided to one line
    QString placeText() const; // the USB socket, and for a socket's station the port now in it
    // The address of the unit under way (Working); empty otherwise.
    QString unitUnderWay() const;

private:
    void resizeEvent(QResizeEvent *event) override;
    void elideWhy();

    QString m_port;
    TileView m_view;
    QLabel *m_portLabel;
    QLabel *m_place;
    QString m_socket;
    bool m_bySocket; // the station is a socket, whatever port is in it
    QLabel *m_state;
    QLabel *m_step;
    QLabel *m_unit;
    QLabel *m_seconds;
    QLabel *m_why;
    bool m_silent = false;
};

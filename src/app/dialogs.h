#pragma once

#include <QString>

class QWidget;

// The window's modal boxes, behind one seam so that tests can answer them without a person.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // A warning with Yes and No, No the default; true on Yes.
    virtual bool askYesNo(QWidget *parent, const QString &text, const QString &caption) = 0;
    // The error box captioned "Quillor".
    virtual void showError(QWidget *parent, const QString &text) = 0;
    // A file to read or to write, picked by the user; empty when cancelled (as by default). filter as
    // QFileDialog takes it.
    virtual QString askOpenFileName(QWidget *, const QString &, const QString &) { return {}; }
    virtual QString askSaveFileName(QWidget *, const QString &, const QString &) { return {}; }
};

// The real boxes.
class MessageBoxDialogs final : public Dialogs {
public:
    bool askYesNo(QWidget *parent, const QString &text, const QString &caption) override;
    void showError(QWidget *parent, const QString &text) override;
    QString askOpenFileName(QWidget *parent, const QString &caption, const QString &filter) override;
    QString askSaveFileName(QWidget *parent, const QString &caption, const QString &filter) override;
};

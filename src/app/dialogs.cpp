/*
 * Shows Qt's message boxes and file pickers, each call blocking until the user answers, and hands
 * any answer back as a plain bool or path.
 */
#include "dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

bool MessageBoxDialogs::askYesNo(QWidget *parent, const QString &text, const QString &caption) {
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    // Escape or closing the box counts as No, so only Yes itself returns true.
    return box.exec() == QMessageBox::Yes;
}

void MessageBoxDialogs::showError(QWidget *parent, const QString &text) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Quillor"), text, QMessageBox::Ok, parent);
    box.exec();
}

QString MessageBoxDialogs::askOpenFileName(QWidget *parent, const QString &caption, const QString &filter) {
    return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
}

QString MessageBoxDialogs::askSaveFileName(QWidget *parent, const QString &caption, const QString &filter) {
    return QFileDialog::getSaveFileName(parent, caption, QString(), filter);
}

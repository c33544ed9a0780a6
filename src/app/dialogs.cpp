#include "dialogs.h"

#include <QMessageBox>

bool MessageBoxDialogs::askYesNo(QWidget *parent, const QString &text, const QString &caption) {
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void MessageBoxDialogs::showError(QWidget *parent, const QString &text) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Quillor"), text, QMessageBox::Ok, parent);
    box.exec();
}

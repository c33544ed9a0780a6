// An empty Qt window of the main window's size: the floor that the tool's start-up is measured against.

#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Empty"));
    window.setFixedSize(892, 595);
    window.show();
    return app.exec();
}

// The floors for the tool's start-up (bench/startup): an empty Qt window of the main window's size and, with
// --text, the same window showing one line of text in the main window's font, which adds what any text costs
// (the font configuration, the font file, shaping) to the floor.

#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Empty"));
    window.setFixedSize(892, 595);
    if (QApplication::arguments().contains(QStringLiteral("--text"))) {
        window.setFont(QFont(QStringLiteral("Tahoma"), 9));
        auto *label = new QLabel(QStringLiteral("Open Port"), &window);
        label->move(12, 4);
    }
    window.show();
    return app.exec();
}

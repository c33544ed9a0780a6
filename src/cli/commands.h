#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class Runner;

// What a command takes besides its own options: the port map folder only, or the LINE settings with it.
enum class Shared { PortMap, Line };

// One command of the tool: the source of its help, of the tool's help and so of the man page.
struct Command {
    QString name;
    QString synopsis; // what follows the name
    QString summary;
    QStringList positionals; // "NAME|description"
    Shared shared;
    std::function<QList<QCommandLineOption>()> ownOptions;
    int (Runner::*run)();

    QList<QCommandLineOption> options() const;
};

// The table of commands, the one source of the tool's help, each command's help and the man page.
const QList<Command> &commands();
const Command *commandNamed(const QString &name);

// A parser's help with the program named as users type it; the tool's help with every command.
QString helpOf(const QCommandLineParser &parser);
QString mainHelp(const QCommandLineParser &parser);

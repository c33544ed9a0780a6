#pragma once

// Profiles every reader must refuse, one row per rule, each with the key the error must name.

#include <QByteArray>
#include <QList>
#include <QString>

struct BadProfile {
    const char *rule;
    QByteArray json;
    QString key; // empty: the file as a whole
};

inline QList<BadProfile> badProfiles() {
    const QByteArray head = R"("format": "quillor-profile", "version": 1)";
    const auto with = [&head](const char *rest) { return "{" + head + ", " + QByteArray(rest) + "}"; };
    return {
        {"unknown key", with(R"("nmae": "CAB-17")"), "nmae"},
        {"switch not a boolean", with(R"("auto": "yes")"), "auto"},
        {"flow not a boolean", with(R"("flow": 1)"), "flow"},
        {"name not a text", with(R"("name": 17)"), "name"},
        {"address not a text", with(R"("address": false)"), "address"},
        {"baud outside the rates", with(R"("baud": 14400)"), "baud"},
        {"baud as a text", with(R"("baud": "19200")"), "baud"},
        {"baud not whole", with(R"("baud": 19200.5)"), "baud"},
        {"role in capitals", with(R"("role": "MASTER")"), "role"},
        {"role unknown", with(R"("role": "primary")"), "role"},
        {"parity capitalised", with(R"("parity": "Even")"), "parity"},
        {"parity unknown", with(R"("parity": "mark")"), "parity"},
        {"stop bit 3", with(R"("stop": 3)"), "stop"},
        {"stop bit as a text", with(R"("stop": "1")"), "stop"},
        {"name beyond 7 bits", with("\"name\": \"CAB-\xc3\xa9\""), "name"},
        {"name with a control character", with(R"("name": "CAB\r17")"), "name"},
        {"pin with a tab", with(R"("pin": "47\t11")"), "pin"},
        {"pin with DEL", with(R"("pin": "47\u007f11")"), "pin"},
        {"format missing", R"({"version": 1, "name": "CAB-17"})", "format"},
        {"format different", R"({"format": "other-profile", "version": 1})", "format"},
        {"version missing", R"({"format": "quillor-profile"})", "version"},
        {"version above 1", R"({"format": "quillor-profile", "version": 2})", "version"},
        {"not JSON", "{\"format\": \"quillor-profile\", ", ""},
        {"not an object", "[1, 2]", ""},
    };
}

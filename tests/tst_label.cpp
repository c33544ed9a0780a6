// The units' labels read back as a scanner and a person would: the PDF rendered and its QR code decoded, its
// text extracted, the ZPL's fields; and the files' names, which come from outside input.

#include "creationwatch.h"
#include "label.h"
#include "labelreader.h"
#include "owneronly.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

// Drives the label writer end to end: each case writes a real PDF and ZPL pair into a temporary
// folder, then reads the files back and compares them with what went in. Qt Test runs the private
// slots in the order declared, and a slot ending in _data fills the table from which the slot of
// the same name is run once per row. The remaining slots look at names, size parsing, file modes
// and refusals, where a returned reason text matters as much as the failure itself. Slots share
// only the fixed address; each makes its own folder, so they don't depend on one another.
class TestLabel : public QObject {
    Q_OBJECT
private slots:
    void readBack_data();
    void readBack();
    void fileNames_data();
    void fileNames();
    void labelSizes_data();
    void labelSizes();
    void modeFromCreation_data();
    void modeFromCreation();
    void unwritableFolder();
    void folderWithoutWriteAccess();
};

namespace {

// File names are expected to carry this address without its colons, as 001A7DDA710C. No PIN used
// in the rows may occur in it, since a search of the label's text for the PIN would then find the
// address.
const QString kAddress = QStringLiteral("00:1A:7D:DA:71:0C");

// A file that can't be opened reads as empty, so the callers' checks on how the content starts
// fail and report it.
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Column names and types must match the QFETCH lines of readBack. A bare string literal streamed
// into a row becomes a QString, which is why the PIN and ZPL columns wrap theirs in QByteArray.
void TestLabel::readBack_data() {
    QTest::addColumn<QSizeF>("size");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("pin");
    QTest::addColumn<bool>("withPin");
    QTest::addColumn<QByteArray>("zplSize"); // ^PW and ^LL at 203 dpi

    const QSizeF small(30, 15), usual(50, 25), large(100, 50);
    // Dots are millimetres / 25.4 * 203, rounded to the nearest: 50 mm gives 399.6, so 400, and 25
    // mm gives 199.8, so 200.
    QTest::newRow("50x25") << usual << "CAB-001" << QByteArray("4711") << false
                           << QByteArray("^PW400\n^LL200");
    QTest::newRow("50x25, PIN on it")
        << usual << "CAB-001" << QByteArray("4711") << true << QByteArray("^PW400\n^LL200");
    // The tightest fit: a 16-character name and a 16-digit PIN on the smallest label of this
    // table, where the QR code must still decode.
    QTest::newRow("30x15, long name, PIN") << small << "LINE-A-CAB-00042" << QByteArray("9876543210123456")
                                           << true << QByteArray("^PW240\n^LL120");
    // Here rounding goes down for the width: 100 mm is 799.2 dots, so 799, while 50 mm is still
    // 400.
    QTest::newRow("100x50, 32-character name")
        << large << "WORKSHOP-NORTH-CABINET-BAY-00042" << QByteArray("123456") << false
        << QByteArray("^PW799\n^LL400");
    // Asking for a PIN that isn't there is no error: the label is written as one without a PIN,
    // with neither a PIN field nor the owner-only mode.
    QTest::newRow("PIN asked, none known")
        << usual << "CAB-002" << QByteArray() << true << QByteArray("^PW400\n^LL200");
    // Such names are altered in the file name only. The QR code and the printed text must still
    // show them exactly as given.
    QTest::newRow("hostile ../x") << usual << "../x" << QByteArray("4711") << false
                                  << QByteArray("^PW400\n^LL200");
    QTest::newRow("hostile CON") << usual << "CON" << QByteArray("4711") << false
                                 << QByteArray("^PW400\n^LL200");
    QTest::newRow("hostile a/b") << usual << "a/b" << QByteArray("4711") << false
                                 << QByteArray("^PW400\n^LL200");
    // The payload's own separators stand inside the values here, so the fields only come back
    // whole if labelPayload escapes them and labelFields undoes it.
    QTest::newRow("separators of the QR text")
        << usual << "A;B=C%D" << QByteArray("1;=%") << true << QByteArray("^PW400\n^LL200");
    // Written raw, this name would put a second ^XZ into the ZPL and end the label early; the
    // count of exactly one ^XZ catches that.
    QTest::newRow("ZPL command characters")
        << usual << "X^XZ~Y_Z" << QByteArray("12^4") << true << QByteArray("^PW400\n^LL200");
}

void TestLabel::readBack() {
    QFETCH(QSizeF, size);
    QFETCH(QString, name);
    QFETCH(QByteArray, pin);
    QFETCH(bool, withPin);
    QFETCH(QByteArray, zplSize);

    // The labels folder inside it doesn't exist yet, so writeLabel has to make it. Everything goes
    // when this object leaves scope.
    QTemporaryDir dir;
    const LabelSettings settings{dir.filePath(QStringLiteral("labels")), size, withPin};
    QString why;
    const std::optional<LabelFiles> files = writeLabel(LabelUnit{name, kAddress, pin}, settings, &why);
    QVERIFY2(files, qPrintable(why));
    QCOMPARE(QFileInfo(files->pdf).dir().absolutePath(), QDir(settings.folder).absolutePath());
    // A PIN counts as shown only if it was asked for and is known. The expected fields, the file
    // modes and the searches for the PIN below all hang on this one value.
    const bool pinShown = withPin && !pin.isEmpty();
    const QString payload = labelPayload(LabelUnit{name, kAddress, pin}, withPin);
    QMap<QString, QString> expected{{QStringLiteral("NAME"), name}, {QStringLiteral("ADDR"), kAddress}};
    if (pinShown)
        expected.insert(QStringLiteral("PIN"), QString::fromLatin1(pin));
    QCOMPARE(labelFields(payload), expected);
    // A label that shows a PIN is its owner's alone.
    QCOMPARE(othersMayAccess(files->pdf).isEmpty(), pinShown);
    QCOMPARE(othersMayAccess(files->zpl).isEmpty(), pinShown);

    // The ZPL: one label of this size at 203 dpi, the QR code's field holding the same text, and no field
    // text that a printer would take for a command.
    const QByteArray zpl = readAll(files->zpl);
    QVERIFY2(zpl.startsWith("^XA\n") && zpl.endsWith("^XZ\n"), zpl.constData());
    QVERIFY2(zpl.contains(zplSize), zpl.constData());
    QCOMPARE(zpl.count("^XA"), 1);
    QCOMPARE(zpl.count("^XZ"), 1);
    // Searching for the data only from the QR command onwards keeps the text fields before it from
    // being taken for the code's content.
    const qsizetype field = zpl.indexOf("^BQN,2,");
    QVERIFY2(field > 0, zpl.constData());
    const qsizetype data = zpl.indexOf("^FH^FDMA,", field);
    QVERIFY(data > 0);
    const qsizetype end = zpl.indexOf("^FS", data);
    // The 9 is the length of ^FH^FDMA, including its comma; what remains up to ^FS is the escaped
    // payload.
    QByteArray qrField = zpl.mid(data + 9, end - data - 9);
    // Undoes the ^FH escapes, an underscore and two hex digits: c + 1 skips the underscore, so _5E
    // yields the byte 5E, a caret. A character newly escaped by the writer needs its entry here.
    for (const char *c : {"_5E", "_7E", "_5F", "_5C"})
        qrField.replace(c, QByteArray::fromHex(QByteArray(c + 1)));
    QCOMPARE(QString::fromUtf8(qrField), payload);
    // No row's name contains the letters PIN, so finding them means that the label has a PIN
    // field. A new row must keep to that.
    if (!pin.isEmpty())
        QCOMPARE(zpl.contains("PIN"), pinShown);
    const QByteArray pdf = readAll(files->pdf);
    QVERIFY(pdf.startsWith("%PDF-") && pdf.trimmed().endsWith("%%EOF"));

    // The files of one label for a check from outside (the Windows build's, read back on Linux).
    if (const QString keep = qEnvironmentVariable("QUILLOR_LABEL_KEEP");
        !keep.isEmpty() && QByteArray(QTest::currentDataTag()) == "50x25, PIN on it") {
        QVERIFY(QDir().mkpath(keep));
        for (const QString &file : {files->pdf, files->zpl}) {
            const QString copy = QDir(keep).filePath(QStringLiteral("label.") + QFileInfo(file).suffix());
            // QFile::copy refuses to overwrite, so a copy left by an earlier run has to go first.
            QFile::remove(copy);
            QVERIFY(QFile::copy(file, copy));
        }
    }

    // Comes after the ZPL and file mode checks so that these still run where the reading tools are
    // absent; only the rest of the row is skipped.
    if (const QString tool = missingLabelTool(); !tool.isEmpty())
        QSKIP(qPrintable(tool +
                         QStringLiteral(" is not installed: the PDF's QR code and text are not read back")));
    // What a scanner reads.
    const QString picture = qEnvironmentVariable("QUILLOR_LABEL_PICTURE");
    // The picture is kept for one row only, as all rows would share its path; the others pass an
    // empty path.
    const bool keepPicture = !picture.isEmpty() && QByteArray(QTest::currentDataTag()) == "50x25";
    const QString qr = labelQrText(files->pdf, &why, keepPicture ? picture : QString());
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QCOMPARE(qr, payload);
    QCOMPARE(labelFields(qr), expected);

    // What a person reads; the PIN nowhere unless it was asked for.
    const QString text = labelPdfText(files->pdf);
    QVERIFY2(text.contains(name), qPrintable(text));
    QVERIFY2(text.contains(kAddress), qPrintable(text));
    if (!pin.isEmpty()) {
        QCOMPARE(text.contains(QString::fromLatin1(pin)), pinShown);
        // The printed text alone wouldn't reveal a PIN hidden in the QR code, so the decoded code
        // is searched as well.
        if (!pinShown)
            QVERIFY2(!qr.contains(QString::fromLatin1(pin)), qPrintable(qr));
    }
}

void TestLabel::fileNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("file"); // without extension

    // The expected form is the cleaned name, a hyphen, and the address without colons.
    QTest::newRow("plain") << "CAB-001"
                           << "CAB-001-001A7DDA710C";
    // Each of the three characters ../ becomes one underscore, which leaves nothing that could
    // climb out of the folder.
    QTest::newRow("parent folder") << "../x"
                                   << "___x-001A7DDA710C";
    QTest::newRow("separator") << "a/b"
                               << "a_b-001A7DDA710C";
    QTest::newRow("backslash and drive") << "C:\\x"
                                         << "C__x-001A7DDA710C";
    QTest::newRow("only dots") << ".."
                               << "__-001A7DDA710C";
    // A name that Windows reserves for a device gets an underscore in front, whatever its case.
    QTest::newRow("device name") << "CON"
                                 << "_CON-001A7DDA710C";
    QTest::newRow("device name, lower case") << "com1"
                                             << "_com1-001A7DDA710C";
    // Replacing the dot already makes this an ordinary name, so no underscore is put in front.
    QTest::newRow("device name with an extension") << "NUL.txt"
                                                   << "NUL_txt-001A7DDA710C";
    // An empty name falls back to a fixed word, so that the file name never starts with the
    // hyphen.
    QTest::newRow("empty") << ""
                           << "unit-001A7DDA710C";
    QTest::newRow("spaces and colons") << "A B:C"
                                       << "A_B_C-001A7DDA710C";
    // One underscore although the letter takes two bytes in UTF-8: replacement goes by character,
    // not by byte.
    QTest::newRow("beyond ASCII") << QString::fromUtf8("Z\u00fcrich") << "Z_rich-001A7DDA710C";
}

void TestLabel::fileNames() {
    QFETCH(QString, name);
    QFETCH(QString, file);
    const LabelUnit unit{name, kAddress, {}};
    QCOMPARE(labelBaseName(unit), file);

    // The files are where the name says, and nowhere else.
    QTemporaryDir dir;
    const LabelSettings settings{dir.filePath(QStringLiteral("labels")), QSizeF(50, 25), false};
    QString why;
    const std::optional<LabelFiles> files = writeLabel(unit, settings, &why);
    QVERIFY2(files, qPrintable(why));
    // A name that climbed out with ../ would show up here as a second entry beside the labels
    // folder.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("labels")});
    // The listing is sorted by name, hence pdf before zpl. The extra parentheses keep the macro
    // from splitting its argument at the comma within the braces.
    QCOMPARE(QDir(settings.folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             (QStringList{file + QStringLiteral(".pdf"), file + QStringLiteral(".zpl")}));
    QVERIFY(readAll(files->pdf).startsWith("%PDF-"));
}

void TestLabel::labelSizes_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QSizeF>("size"); // empty: refused
    QTest::addColumn<QString>("why");

    QTest::newRow("usual") << "50x25" << QSizeF(50, 25) << "";
    QTest::newRow("capital X, fraction") << "62.5X29" << QSizeF(62.5, 29) << "";
    QTest::newRow("smallest") << "15x15" << QSizeF(15, 15) << "";
    QTest::newRow("largest") << "200x200" << QSizeF(200, 200) << "";
    // Well-formed sizes out of range and malformed texts have different reasons: 0x0 is parsed and
    // then refused for its range, whereas -50x25 already fails as a format.
    QTest::newRow("too narrow") << "14x25" << QSizeF() << "each side must be from 15 to 200 mm";
    QTest::newRow("too high") << "50x201" << QSizeF() << "each side must be from 15 to 200 mm";
    QTest::newRow("zero") << "0x0" << QSizeF() << "each side must be from 15 to 200 mm";
    QTest::newRow("one number") << "50" << QSizeF() << "must be WIDTHxHEIGHT in millimetres";
    QTest::newRow("three numbers") << "50x25x3" << QSizeF() << "must be WIDTHxHEIGHT in millimetres";
    QTest::newRow("negative") << "-50x25" << QSizeF() << "must be WIDTHxHEIGHT in millimetres";
    QTest::newRow("unit given") << "50mmx25mm" << QSizeF() << "must be WIDTHxHEIGHT in millimetres";
    QTest::newRow("empty") << "" << QSizeF() << "must be WIDTHxHEIGHT in millimetres";
}

void TestLabel::labelSizes() {
    QFETCH(QString, text);
    QFETCH(QSizeF, size);
    QFETCH(QString, why);
    QString said;
    const std::optional<QSizeF> parsed = parseLabelSize(text, &said);
    // A refusal becomes QSizeF(), which is invalid and so equals no size that a row accepts.
    QCOMPARE(parsed.value_or(QSizeF()), size);
    // Accepted rows expect an empty text, which every string contains, so the reason is really
    // checked for the refused rows only.
    QVERIFY2(said.contains(why), qPrintable(said));
}

// A label's files have their mode from the moment they are created: the owner's alone for one that shows a
// PIN. Meanwhile nothing changes for the rest of the process: its umask stays, and a file another thread
// (another station) creates at that very moment gets its usual mode. The watch holds each creation until it
// has looked.
void TestLabel::modeFromCreation_data() {
    QTest::addColumn<bool>("withPin");
    QTest::newRow("PIN on the label: the owner's alone") << true;
    QTest::newRow("no PIN: as the umask leaves it") << false;
}

void TestLabel::modeFromCreation() {
    QFETCH(bool, withPin);
    QString why;
    if (!CreationWatch::exists()) {
        // Called just to have the reason for the skip filled in.
        CreationWatch::start({}, &why);
        QSKIP(qPrintable(why));
    }
    QTemporaryDir dir;
    const QString labels = dir.filePath(QStringLiteral("labels"));
    QVERIFY(QDir().mkpath(labels));
    const int umask = currentUmask();
    QVERIFY(umask >= 0);
    // The mode an ordinary new file gets: a umask of 022 gives 0644.
    const int usual = 0666 & ~umask;
    std::unique_ptr<CreationWatch> watch = CreationWatch::start(labels, &why);
    QVERIFY2(watch, qPrintable(why));
    const std::optional<LabelFiles> files = writeLabel(LabelUnit{QStringLiteral("CAB-001"), kAddress, "4711"},
                                                       LabelSettings{labels, QSizeF(50, 25), withPin}, &why);
    // The watch is stopped before the result is judged, so it covers the whole of writeLabel and
    // nothing after it.
    const QList<CreationWatch::Seen> seen = watch->stop();
    QVERIFY2(files, qPrintable(why));
    QStringList created;
    for (const CreationWatch::Seen &s : seen) {
        // Checked for every creation, the probe's included, before the names are sorted out.
        QCOMPARE(s.umask, umask);
        QCOMPARE(s.otherThreadMode, usual);
        if (!s.name.startsWith(QStringLiteral("CAB-001-001A7DDA710C.")))
            continue; // the folder's probe
        // 24 characters are the full final name: 8 for CAB-001-, 12 for the address, 4 for the
        // extension. Anything a temporary name adds behind that is cut off.
        created << s.name.left(24);
        QCOMPARE(s.mode, withPin ? 0600 : usual);
    }
    // Also proves that each file was created once, and the PDF first.
    QCOMPARE(created, (QStringList{QStringLiteral("CAB-001-001A7DDA710C.pdf"),
                                   QStringLiteral("CAB-001-001A7DDA710C.zpl")}));
    // Without a PIN the answer depends on the umask: 022 leaves 044 for others, while 077 leaves
    // nothing, and then even a plain label is the owner's alone.
    QCOMPARE(othersMayAccess(files->pdf).isEmpty(), withPin || (usual & 066) == 0);
}

// A folder that can't be made (a file stands where it would be), and a label whose file name a folder holds:
// each is refused with its reason, and nothing half-written stays.
void TestLabel::unwritableFolder() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a-file"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QString why;
    const LabelUnit unit{QStringLiteral("CAB-001"), kAddress, {}};
    QVERIFY(!writeLabel(unit, LabelSettings{file + QStringLiteral("/labels"), QSizeF(50, 25), false}, &why));
    QVERIFY2(why.contains(QStringLiteral("cannot make the label folder")), qPrintable(why));
    // prepareLabelFolder returns the reason, and an empty text means the folder can be used.
    QVERIFY(!prepareLabelFolder(file + QStringLiteral("/labels")).isEmpty());

    const QString labels = dir.filePath(QStringLiteral("labels"));
    // A folder with the PDF's own name blocks that file while the labels folder itself stays
    // writable.
    QVERIFY(QDir().mkpath(labels + QStringLiteral("/CAB-001-001A7DDA710C.pdf")));
    // Otherwise the reason from the first refusal could be mistaken for this one's.
    why.clear();
    QVERIFY(!writeLabel(unit, LabelSettings{labels, QSizeF(50, 25), false}, &why));
    QVERIFY2(why.contains(QStringLiteral("CAB-001-001A7DDA710C.pdf")), qPrintable(why));
    // Only the blocking folder may remain: no temporary file, and no ZPL without its PDF.
    QCOMPARE(QDir(labels).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("CAB-001-001A7DDA710C.pdf")});
}

// A folder the user may not write into: refused with its reason, before any unit would need it.
void TestLabel::folderWithoutWriteAccess() {
    QTemporaryDir dir;
    const QString labels = dir.filePath(QStringLiteral("labels"));
    QVERIFY(QDir().mkpath(labels));
    // Read and search rights stay so that the folder can still be listed at the end; only writing
    // is taken away.
    QVERIFY(QFile::setPermissions(labels, QFile::ReadOwner | QFile::ExeOwner));
    {
        // Tries whether the missing right has any effect for this user. The block ends the probe's
        // life, so its file is gone before the folder is examined.
        QTemporaryFile probe(labels + QStringLiteral("/probe-XXXXXX"));
        if (probe.open())
            QSKIP("permissions don't bind for this user here (root, or Windows' access lists): "
                  "ctest runs this as an unprivileged user (tst_label_unprivileged)");
    }
    const QString why = prepareLabelFolder(labels);
    QVERIFY2(why.startsWith(QStringLiteral("cannot write into the label folder ") + labels), qPrintable(why));
    QString written;
    QVERIFY(!writeLabel(LabelUnit{QStringLiteral("CAB-001"), kAddress, {}},
                        LabelSettings{labels, {50, 25}, false}, &written));
    // Both ways in must give the same reason, word for word.
    QCOMPARE(written, why);
    QCOMPARE(QDir(labels).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    // Gives the write access back before the temporary folder is removed on return.
    QFile::setPermissions(labels, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Supplies main with the application object and runs the slots. The moc output has to be included
// after it because the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(TestLabel)
#include "tst_label.moc"

// Replays every input kept from fuzzing (and the fuzzer's seeds) through the
// fuzz entry, whose invariant checks abort on a regression.

#include "tools/fuzz/FuzzProtocol.h"

#include <QDir>
#include <QFile>
#include <QTest>

class FuzzRegressionsTest : public QObject {
    Q_OBJECT

private slots:
    void keptInputs_data()
    {
        QTest::addColumn<QString>("path");
        const QDir folder(QStringLiteral(TAVRIN_FUZZ_REGRESSIONS));
        const QStringList names = folder.entryList(QDir::Files, QDir::Name);
        QVERIFY(!names.isEmpty());
        for (const QString& name : names)
            QTest::newRow(qPrintable(name)) << folder.filePath(name);
    }

    void keptInputs()
    {
        QFETCH(QString, path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray input = file.readAll();
        QCOMPARE(FuzzOneInput(reinterpret_cast<const uint8_t*>(input.constData()), size_t(input.size())), 0);
    }
};

QTEST_MAIN(FuzzRegressionsTest)
#include "tst_fuzz_regressions.moc"

// Start at login: the Exec line of the autostart entry, and writing, reading and removing the
// entry in a private configuration folder.

#include "aiuti.h"

#include "app/avvio_automatico.h"
#include "app/errori.h"
#include "piattaforma/agente_avvio.h"
#include "piattaforma/info_applicazione.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace om;
using namespace om::prova;

namespace {

// An unreadable or missing file gives an empty array, so a comparison against the expected entry
// fails on its own without a separate existence check.
QByteArray leggi(const QString &percorso)
{
    QFile f(percorso);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

} // namespace

class TestAvvio : public QObject
{
    Q_OBJECT

private:
    // One folder serves the whole run; what keeps the tests apart is init(), which clears the
    // config subfolder inside it.
    QTemporaryDir _casa;
    QString _config;

    // Depends on _config, so it is valid only once init() has run.
    QString voce() const
    {
        return _config + QStringLiteral("/autostart/") + piattaforma::infoApplicazione().identificatore
               + QStringLiteral(".avvio.desktop");
    }

private slots:
    // Qt Test runs this before each test function and each data row. Setting XDG_CONFIG_HOME again
    // matters as much as emptying the folder, because cartella() and senzaCasaFallisce() change
    // the variable and leave it changed.
    void init()
    {
        QVERIFY(_casa.isValid());
        _config = _casa.path() + QStringLiteral("/config");
        QDir(_config).removeRecursively();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(_config));
    }

    void exec_data()
    {
        QTest::addColumn<QString>("programma");
        QTest::addColumn<QString>("atteso");

        QTest::newRow("semplice") << "/usr/bin/ombrivex" << "/usr/bin/ombrivex --nascosta";
        QTest::newRow("spazio") << "/opt/Ombrivex Drive/ombrivex" << "\"/opt/Ombrivex Drive/ombrivex\" --nascosta";
        // The file holds two backslashes before the inner quote: quoting puts one there and the
        // string escape doubles it. The dollar and backtick rows follow the same count.
        QTest::newRow("virgolette") << "/opt/a\"b/x" << "\"/opt/a\\\\\"b/x\" --nascosta";
        // An apostrophe forces the surrounding quotes but is not itself escaped.
        QTest::newRow("apice") << "/opt/l'app/x" << "\"/opt/l'app/x\" --nascosta";
        QTest::newRow("dollaro") << "/opt/$HOME/x" << "\"/opt/\\\\$HOME/x\" --nascosta";
        QTest::newRow("backtick") << "/opt/`id`/x" << "\"/opt/\\\\`id\\\\`/x\" --nascosta";
        // A literal backslash takes four in the file: one for the quoting, doubled by the string escape.
        QTest::newRow("backslash") << "/opt/a\\b/x" << "\"/opt/a\\\\\\\\b/x\" --nascosta";
        // A percent sign is doubled because a single one starts a field code in an Exec line;
        // alone it does not call for quotes.
        QTest::newRow("percento") << "/opt/100%/x" << "/opt/100%%/x --nascosta";
        QTest::newRow("percento tra virgolette") << "/opt/a b%f/x" << "\"/opt/a b%%f/x\" --nascosta";
        // The line break becomes a backslash and an n, keeping the entry's Exec value on one line.
        QTest::newRow("a capo") << "/opt/a\nb/x" << "\"/opt/a\\nb/x\" --nascosta";
        QTest::newRow("punto e virgola") << "/opt/a;b/x" << "\"/opt/a;b/x\" --nascosta";
        QTest::newRow("accenti") << "/home/niccolò/città/x" << "/home/niccolò/città/x --nascosta";
    }

    void exec()
    {
        QFETCH(QString, programma);
        QFETCH(QString, atteso);
        QCOMPARE(piattaforma::rigaExec({programma, QStringLiteral("--nascosta")}), atteso);
    }

    void scriveLeggeRimuove()
    {
        QVERIFY(!aspetta(AvvioAutomatico::attivo()));
        aspetta(AvvioAutomatico::imposta(true));
        QVERIFY(aspetta(AvvioAutomatico::attivo()));

        const QString exe = QCoreApplication::applicationFilePath();
        // The comparison covers the whole file, so adding, dropping or reordering a key fails
        // here. The Exec value is built with rigaExec itself; its escaping is checked separately
        // by exec().
        const QByteArray atteso = "[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Version=1.0\n"
                                  "Name=Ombrivex Drive\n"
                                  "Exec="
                                  + piattaforma::rigaExec({exe, QStringLiteral("--nascosta")}).toUtf8()
                                  + "\n"
                                    "Terminal=false\n";
        QCOMPARE(leggi(voce()), atteso);
        QVERIFY(!QFileInfo::exists(voce() + QStringLiteral(".tmp")));

        // Writing again replaces the entry, also over a leftover of an interrupted write.
        QFile resto(voce() + QStringLiteral(".tmp"));
        QVERIFY(resto.open(QIODevice::WriteOnly));
        resto.write("mezzo");
        resto.close();
        aspetta(AvvioAutomatico::imposta(true));
        QCOMPARE(leggi(voce()), atteso);
        QVERIFY(!QFileInfo::exists(voce() + QStringLiteral(".tmp")));

        aspetta(AvvioAutomatico::imposta(false));
        QVERIFY(!QFileInfo::exists(voce()));
        QVERIFY(!aspetta(AvvioAutomatico::attivo()));

        // Removing what is not there succeeds and changes nothing.
        aspetta(AvvioAutomatico::imposta(false));
        QVERIFY(!aspetta(AvvioAutomatico::attivo()));
        QVERIFY(QDir(_config + QStringLiteral("/autostart")).isEmpty());
    }

    void cartella_data()
    {
        QTest::addColumn<QString>("xdg");
        QTest::addColumn<QString>("casa");
        QTest::addColumn<QString>("atteso");

        QTest::newRow("xdg") << "/x/conf" << "/home/u" << "/x/conf/autostart";
        QTest::newRow("senza xdg") << "" << "/home/u" << "/home/u/.config/autostart";
        QTest::newRow("xdg relativo ignorato") << "conf" << "/home/u" << "/home/u/.config/autostart";
        // With both variables empty there is no usable folder; value_or in the test turns a
        // missing result into the empty string expected here.
        QTest::newRow("niente") << "" << "" << "";
    }

    void cartella()
    {
        QFETCH(QString, xdg);
        QFETCH(QString, casa);
        QFETCH(QString, atteso);
        const QByteArray vecchiaCasa = qgetenv("HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(xdg));
        qputenv("HOME", QFile::encodeName(casa));
        const auto trovata = piattaforma::cartellaAutostart();
        // HOME goes back before the comparison, since a failing QCOMPARE returns at once and would
        // leave the altered value to later tests.
        qputenv("HOME", vecchiaCasa);
        QCOMPARE(trovata.value_or(QString()), atteso);
    }

    void senzaCasaFallisce()
    {
        const QByteArray vecchiaCasa = qgetenv("HOME");
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("HOME");
        bool fallito = false;
        try {
            aspetta(AvvioAutomatico::imposta(true));
        } catch (const ErroreFile &e) {
            fallito = !e.messaggio.isEmpty();
        }
        // Asked while both variables are still unset: reading the state must answer false where
        // writing throws.
        const bool attivo = aspetta(AvvioAutomatico::attivo());
        qputenv("HOME", vecchiaCasa);
        QVERIFY(fallito);
        QVERIFY(!attivo);
    }

    void guastiAlChiamante_data()
    {
        QTest::addColumn<bool>("attivo");
        QTest::newRow("scrittura") << true;
        QTest::newRow("eliminazione") << false;
    }

    void guastiAlChiamante()
    {
        QFETCH(bool, attivo);
        // A file where the folder should be makes the write fail; a folder under the entry's
        // name makes the removal fail.
        QVERIFY(QDir().mkpath(_config));
        if (attivo) {
            // The empty file stays on disk after the handle closes at the end of this block, and
            // it occupies the path where the folder has to go.
            QFile intralcio(_config + QStringLiteral("/autostart"));
            QVERIFY(intralcio.open(QIODevice::WriteOnly));
        } else {
            // The inner folder keeps the one under the entry's name from being empty, so even a
            // removal that accepts empty folders fails.
            QVERIFY(QDir().mkpath(voce() + QStringLiteral("/dentro")));
        }
        QString messaggio;
        try {
            aspetta(AvvioAutomatico::imposta(attivo));
        } catch (const ErroreFile &e) {
            messaggio = e.messaggio;
            QVERIFY(!e.sistema.isEmpty());
        }
        // If nothing was thrown the message is still empty, so this check also catches a failure
        // that never reached the caller.
        QVERIFY2(messaggio.startsWith(QStringLiteral("Impossibile")), qPrintable(messaggio));
    }

    void agenteSostituibile()
    {
        auto finto = std::make_shared<piattaforma::AgenteAvvioFinto>();
        // The swap hands back the previous agent, which must be reinstalled before any check.
        // Results are therefore kept in locals, as an early return from a failing check would
        // leave the fake in place for the following tests.
        auto vero = piattaforma::impostaAgenteAvvio(finto);
        aspetta(AvvioAutomatico::imposta(true));
        const bool dopo = aspetta(AvvioAutomatico::attivo());
        finto->guasto = QStringLiteral("Disco pieno.");
        QString messaggio;
        try {
            aspetta(AvvioAutomatico::imposta(false));
        } catch (const ErroreFile &e) {
            messaggio = e.messaggio;
        }
        piattaforma::impostaAgenteAvvio(vero);
        QVERIFY(dopo);
        // Compared after the failed disabling, so it also shows that the command recorded by the
        // earlier enabling is still there.
        QCOMPARE(finto->comando, AvvioAutomatico::comando());
        QCOMPARE(finto->comando.value(1), QStringLiteral("--nascosta"));
        QCOMPARE(messaggio, QStringLiteral("Disco pieno."));
        // No entry on disk shows that the calls went to the fake and not to the real agent.
        QVERIFY(!QFileInfo::exists(voce()));
    }
};

// No display is needed, but an application object is: applicationFilePath() relies on it.
QTEST_GUILESS_MAIN(TestAvvio)
#include "test_avvio.moc"

// Device authentication through the real PAM library, run under pam_wrapper with pam_matrix and a
// password file of the test's own (pam_chatty speaking first): the right password, a wrong one,
// another user's; the system's messages; giving up; and the lock screen unlocking through it.

#include "aiuti.h"

#include "app/blocco.h"

#include "piattaforma/autenticazione.h"

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace om;
using namespace om::piattaforma;

class TestAutenticazione : public QObject
{
    Q_OBJECT

    QTemporaryDir cartella;

    // Runs one authentication answering every question with `password`; gives the outcome, the
    // questions asked and the messages shown.
    struct Corsa {
        EsitoAutenticazione esito;
        QList<bool> domande; // whether each question's answer could be shown
        QList<std::pair<QString, bool>> messaggi;
        QList<bool> risposteCancellate;
    };

    static Corsa corri(const QByteArray &password)
    {
        Corsa c;
        AutenticazionePam pam;
        std::unique_ptr<Verifica> v = pam.avvia(QStringLiteral("sbloccare Ombrivex Drive"));
        Verifica *p = v.get();
        connect(p, &Verifica::domanda, p, [&c, p, password](const QString &, bool visibile) {
            c.domande.append(visibile);
            QByteArray risposta = password;
            risposta.detach();
            p->rispondi(risposta);
            c.risposteCancellate.append(risposta.isEmpty());
        });
        connect(p, &Verifica::messaggio, p,
                [&c](const QString &testo, bool errore) { c.messaggi.append({testo, errore}); });
        QSignalSpy fine(p, &Verifica::conclusa);
        if (!fine.wait(prova::attesaMassimaMs))
            qWarning() << "nessuna conclusione";
        if (!fine.isEmpty())
            c.esito = fine.first().first().value<EsitoAutenticazione>();
        return c;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariable("PAM_WRAPPER") == QLatin1String("1"),
                 "questo test usa PAM solo sotto pam_wrapper (lo avvia ctest)");
        qRegisterMetaType<EsitoAutenticazione>();
        const std::optional<QString> io = AutenticazionePam::utente();
        QVERIFY(io);
        QFile f(cartella.filePath(QStringLiteral("passdb")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(io->toLocal8Bit() + ":giusta:ombrivex-drive\n");
        f.write("altro:altrui:ombrivex-drive\n");
        f.close();
        qputenv("PAM_MATRIX_PASSWD", f.fileName().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", cartella.filePath(QStringLiteral("config")).toLocal8Bit());
    }

    void password_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<bool>("riuscita");
        QTest::newRow("giusta") << QByteArray("giusta") << true;
        QTest::newRow("sbagliata") << QByteArray("sbagliata") << false;
        QTest::newRow("di un altro utente") << QByteArray("altrui") << false;
        QTest::newRow("vuota") << QByteArray() << false;
    }

    // The stack asks for the password once, hidden; the answer typed is wiped once given; what
    // the stack says on the way arrives as it is.
    void password()
    {
        QFETCH(QByteArray, password);
        QFETCH(bool, riuscita);
        const Corsa c = corri(password);
        QCOMPARE(c.esito.riuscita, riuscita);
        QCOMPARE(c.esito.messaggio.isEmpty(), riuscita);
        if (!riuscita)
            QCOMPARE(c.esito.messaggio, QStringLiteral("Verifica non riuscita: riprova."));
        QCOMPARE(c.domande, QList<bool>{false});
        QCOMPARE(c.risposteCancellate, QList<bool>{true});
        QVERIFY(!c.messaggi.isEmpty());
        for (const auto &[testo, errore] : c.messaggi) {
            QCOMPARE(testo, QStringLiteral("Authentication succeeded"));
            QVERIFY(!errore);
        }
    }

    // Given up while the question waits: the stack ends with a refusal. Dropped while it waits:
    // nothing arrives any more and nothing breaks.
    void rinuncia()
    {
        AutenticazionePam pam;
        std::unique_ptr<Verifica> v = pam.avvia(QStringLiteral("sbloccare Ombrivex Drive"));
        QSignalSpy domanda(v.get(), &Verifica::domanda);
        QSignalSpy fine(v.get(), &Verifica::conclusa);
        QVERIFY(domanda.wait(prova::attesaMassimaMs));
        v->annulla();
        QVERIFY(fine.wait(prova::attesaMassimaMs));
        const auto esito = fine.first().first().value<EsitoAutenticazione>();
        QVERIFY(!esito.riuscita);
        QCOMPARE(esito.messaggio, QStringLiteral("Verifica annullata."));

        std::unique_ptr<Verifica> altra = pam.avvia(QStringLiteral("sbloccare Ombrivex Drive"));
        QSignalSpy domanda2(altra.get(), &Verifica::domanda);
        QVERIFY(domanda2.wait(prova::attesaMassimaMs));
        altra.reset();
    }

    // The lock screen over the real stack: its own prompt asks and shows the stack's message;
    // another user's password keeps it locked, the user's own unlocks.
    void sbloccoDallaSchermata()
    {
        BloccoApp b;
        b.osserva = true;
        b.attivo = true;
        b.bloccata = true;
        QWidget finestra;
        auto *l = new QVBoxLayout(&finestra);
        auto *copertura = new CoperturaBlocco(new QLabel(QStringLiteral("home")), nullptr, &b);
        l->addWidget(copertura);
        finestra.resize(800, 600);
        finestra.show();
        QVERIFY(QTest::qWaitForWindowExposed(&finestra));
        QTRY_VERIFY(b.domanda.has_value());
        QCOMPARE(suggerimentoDi(finestra), QStringLiteral("Password"));
        // What the stack said on the way is on the screen.
        QTRY_COMPARE(finestra.findChild<QLabel *>(QStringLiteral("avvisoBlocco"))->text(),
                     QStringLiteral("Authentication succeeded"));
        auto *campo = finestra.findChild<QLineEdit *>(QStringLiteral("passwordBlocco"));
        QTest::keyClicks(campo, QStringLiteral("altrui"));
        QTest::keyClick(campo, Qt::Key_Return);
        QTRY_VERIFY(!b.inVerifica);
        QVERIFY(b.bloccata);
        QTest::keyClicks(campo, QStringLiteral("giusta"));
        finestra.findChild<QAbstractButton *>(QStringLiteral("sblocca"))->click();
        QTRY_VERIFY(!b.bloccata);
    }

private:
    static QString suggerimentoDi(QWidget &finestra)
    {
        return finestra.findChild<QLineEdit *>(QStringLiteral("passwordBlocco"))->placeholderText();
    }
};

QTEST_MAIN(TestAutenticazione)
#include "test_autenticazione.moc"

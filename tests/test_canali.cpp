// Method channels between the host and the application: what values cross and in which form,
// the three kinds of answer, calls in both directions, and that nothing is answered inside the
// call that sent it.

#include "aiuti.h"

#include "piattaforma/canali.h"

#include <QDateTime>
#include <QTimer>

#include <limits>

using namespace om;
using om::prova::aspetta;
using namespace om::piattaforma;

namespace {

const QString kCanale = QStringLiteral("prova/canale");

// Delivers every pending call and answer.
void svuota()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

Risposta risposta(Messaggero &m, Lato da, const QString &metodo, const QVariant &arg = {})
{
    std::optional<Risposta> r;
    m.invia(da, kCanale, Chiamata{metodo, arg}, [&r](const Risposta &x) { r = x; });
    for (int i = 0; i < 50 && !r; ++i)
        QCoreApplication::processEvents();
    if (!r)
        qFatal("nessuna risposta");
    return *r;
}

void eco(const Chiamata &c, const Rispondi &r)
{
    r.valore(c.argomenti);
}

} // namespace

class TestCanali : public QObject
{
    Q_OBJECT

private slots:
    void valori_data()
    {
        QTest::addColumn<QVariant>("inviato");
        QTest::addColumn<QVariant>("atteso");
        QTest::addColumn<int>("tipo");

        const int i64 = QMetaType::LongLong;
        QTest::newRow("null") << QVariant() << QVariant() << int(QMetaType::UnknownType);
        QTest::newRow("nullptr") << QVariant::fromValue(nullptr) << QVariant() << int(QMetaType::UnknownType);
        QTest::newRow("vero") << QVariant(true) << QVariant(true) << int(QMetaType::Bool);
        QTest::newRow("falso") << QVariant(false) << QVariant(false) << int(QMetaType::Bool);
        QTest::newRow("int") << QVariant(42) << QVariant(qint64(42)) << i64;
        QTest::newRow("uint") << QVariant(4000000000u) << QVariant(qint64(4000000000)) << i64;
        QTest::newRow("int64 minimo") << QVariant(std::numeric_limits<qint64>::min())
                                      << QVariant(std::numeric_limits<qint64>::min()) << i64;
        // A whole real stays a real: the integer/real distinction crosses the channel.
        QTest::newRow("reale intero") << QVariant(12.0) << QVariant(12.0) << int(QMetaType::Double);
        QTest::newRow("float") << QVariant(1.5f) << QVariant(1.5) << int(QMetaType::Double);
        QTest::newRow("testo") << QVariant(QStringLiteral("perché è così")) << QVariant(QStringLiteral("perché è così"))
                               << int(QMetaType::QString);
        QTest::newRow("testo vuoto") << QVariant(QString()) << QVariant(QString()) << int(QMetaType::QString);
        QTest::newRow("lista di testi") << QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")})
                                        << QVariant(QVariantList{QStringLiteral("a"), QStringLiteral("b")})
                                        << int(QMetaType::QVariantList);
        const QVariantMap annidata{{QStringLiteral("n"), 7}, {QStringLiteral("l"), QVariantList{1, QVariant(), 2.5}}};
        const QVariantMap annidataSemplice{{QStringLiteral("n"), qint64(7)},
                                           {QStringLiteral("l"), QVariantList{qint64(1), QVariant(), 2.5}}};
        QTest::newRow("mappa annidata") << QVariant(annidata) << QVariant(annidataSemplice) << int(QMetaType::QVariantMap);
        QTest::newRow("hash") << QVariant(QVariantHash{{QStringLiteral("k"), true}})
                              << QVariant(QVariantMap{{QStringLiteral("k"), true}}) << int(QMetaType::QVariantMap);
    }

    // Each kind goes to the host and back unchanged in its plain form.
    void valori()
    {
        QFETCH(QVariant, inviato);
        QFETCH(QVariant, atteso);
        QFETCH(int, tipo);

        Messaggero m;
        CanaleMetodi(kCanale, Lato::ospite, &m).impostaGestore(&eco);
        // A value of the caller's own (not shared with the data table), still read after the call:
        // the call must copy it, not take it over.
        const QVariant proprio = valoreSemplice(inviato);
        const QVariant v = aspetta(CanaleMetodi(kCanale, Lato::applicazione, &m).chiama(QStringLiteral("eco"), proprio));
        QCOMPARE(v.metaType().id(), tipo);
        QCOMPARE(v, atteso);
        QCOMPARE(proprio, atteso);
        if (tipo == QMetaType::QVariantList || tipo == QMetaType::QVariantMap) {
            const auto figli = tipo == QMetaType::QVariantMap ? v.toMap().value(QStringLiteral("l")).toList() : v.toList();
            for (const auto &f : figli)
                QVERIFY(!f.isValid() || f.metaType().id() == QMetaType::LongLong
                        || f.metaType().id() == QMetaType::Double || f.metaType().id() == QMetaType::QString);
        }
    }

    // A value of another kind never crosses: as an argument the caller gets an error and the
    // handler never runs; as an answer the caller gets an error instead.
    void valoriNonSupportati_data()
    {
        QTest::addColumn<QVariant>("valore");
        QTest::addColumn<bool>("comeRisposta");
        const QVariant data(QDateTime::fromSecsSinceEpoch(0));
        const QVariant enorme(std::numeric_limits<qulonglong>::max());
        const QVariant inLista(QVariantList{1, QByteArray("x")});
        for (bool r : {false, true}) {
            const char *dove = r ? "risposta" : "argomento";
            QTest::addRow("data %s", dove) << data << r;
            QTest::addRow("oltre int64 %s", dove) << enorme << r;
            QTest::addRow("byte in lista %s", dove) << inLista << r;
        }
    }

    void valoriNonSupportati()
    {
        QFETCH(QVariant, valore);
        QFETCH(bool, comeRisposta);

        Messaggero m;
        int chiamate = 0;
        CanaleMetodi(kCanale, Lato::ospite, &m).impostaGestore([&chiamate, valore](const Chiamata &, const Rispondi &r) {
            ++chiamate;
            r.valore(valore);
        });
        const Risposta r = risposta(m, Lato::applicazione, QStringLiteral("x"), comeRisposta ? QVariant() : valore);
        QCOMPARE(r.tipo, Risposta::Tipo::errore);
        QCOMPARE(r.codice, QStringLiteral("valore_non_supportato"));
        QVERIFY(!r.messaggio.isEmpty());
        QCOMPARE(chiamate, comeRisposta ? 1 : 0);
    }

    // The three answers as the awaiting caller sees them.
    void risposte_data()
    {
        QTest::addColumn<QString>("metodo");
        QTest::addColumn<bool>("gestore");
        QTest::addColumn<QString>("esito"); // "valore", the error code, or "non implementato"
        QTest::newRow("valore") << "ok" << true << "valore";
        QTest::newRow("errore con dettagli") << "errore" << true << "config";
        QTest::newRow("metodo non servito") << "xyz" << true << "non implementato";
        QTest::newRow("canale senza gestore") << "ok" << false << "non implementato";
        QTest::newRow("gestore che lancia") << "lancia" << true << "errore";
        QTest::newRow("gestore che dimentica") << "dimentica" << true << "senza_risposta";
        QTest::newRow("risposta in un turno successivo") << "dopo" << true << "valore";
    }

    void risposte()
    {
        QFETCH(QString, metodo);
        QFETCH(bool, gestore);
        QFETCH(QString, esito);

        Messaggero m;
        if (gestore)
            CanaleMetodi(kCanale, Lato::ospite, &m).impostaGestore([](const Chiamata &c, const Rispondi &r) {
                if (c.metodo == QLatin1String("ok"))
                    r.valore(true);
                else if (c.metodo == QLatin1String("errore"))
                    r.errore(QStringLiteral("config"), QStringLiteral("Disco pieno."),
                             QVariantMap{{QStringLiteral("n"), 1}});
                else if (c.metodo == QLatin1String("lancia"))
                    throw std::runtime_error("guasto interno");
                else if (c.metodo == QLatin1String("dimentica"))
                    return;
                else if (c.metodo == QLatin1String("dopo"))
                    QTimer::singleShot(0, [r] { r.valore(true); });
                else
                    r.nonImplementata();
            });

        const CanaleMetodi app(kCanale, Lato::applicazione, &m);
        // The caller's own argument, a temporary here, must survive every kind of answer,
        // failures included.
        try {
            const QVariant v = aspetta(app.chiama(metodo, QVariantList{1, QStringLiteral("x")}));
            QCOMPARE(QStringLiteral("valore"), esito);
            QCOMPARE(v, QVariant(true));
        } catch (const ErroreCanale &e) {
            QCOMPARE(e.codice, esito);
            QVERIFY(!e.messaggio.isEmpty());
            if (esito == QLatin1String("config")) {
                QCOMPARE(e.messaggio, QStringLiteral("Disco pieno."));
                QCOMPARE(e.dettagli, QVariant(QVariantMap{{QStringLiteral("n"), qint64(1)}}));
            }
        } catch (const MetodoNonImplementato &e) {
            QCOMPARE(QStringLiteral("non implementato"), esito);
            QCOMPARE(e.canale, kCanale);
            QCOMPARE(e.metodo, metodo);
        }
    }

    // The host calls the application's handler just as the application calls the host's; each
    // end only reaches the other end's handler, never its own.
    void dueDirezioni()
    {
        Messaggero m;
        const CanaleMetodi ospite(kCanale, Lato::ospite, &m);
        const CanaleMetodi app(kCanale, Lato::applicazione, &m);
        ospite.impostaGestore([](const Chiamata &c, const Rispondi &r) { r.valore(QStringLiteral("ospite ") + c.metodo); });
        QStringList ricevute;
        app.impostaGestore([&ricevute](const Chiamata &c, const Rispondi &r) {
            ricevute.append(c.metodo + QLatin1Char(' ') + c.argomenti.toString());
            r.valore(QStringLiteral("applicazione"));
        });

        QCOMPARE(aspetta(app.chiama(QStringLiteral("a"))), QVariant(QStringLiteral("ospite a")));
        QCOMPARE(risposta(m, Lato::ospite, QStringLiteral("token"), QStringLiteral("0aff")).valore,
                 QVariant(QStringLiteral("applicazione")));
        // A call that awaits no answer still reaches the handler.
        ospite.invoca(QStringLiteral("token"), QStringLiteral("00"));
        svuota();
        QCOMPARE(ricevute, (QStringList{QStringLiteral("token 0aff"), QStringLiteral("token 00")}));

        // A handler installed later replaces the earlier one; an empty one removes it.
        app.impostaGestore([](const Chiamata &, const Rispondi &r) { r.valore(2); });
        QCOMPARE(risposta(m, Lato::ospite, QStringLiteral("x")).valore, QVariant(qint64(2)));
        app.impostaGestore({});
        QVERIFY(!m.haGestore(Lato::applicazione, kCanale));
        QCOMPARE(risposta(m, Lato::ospite, QStringLiteral("x")).tipo, Risposta::Tipo::nonImplementata);
    }

    // Neither the call nor its answer is delivered inside the call that sent it, even when the
    // handler answers at once; a second answer is dropped.
    void maiDentroLaChiamata()
    {
        Messaggero m;
        int chiamate = 0;
        CanaleMetodi(kCanale, Lato::ospite, &m).impostaGestore([&chiamate](const Chiamata &, const Rispondi &r) {
            ++chiamate;
            r.valore(1);
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Risposta ripetuta")));
            r.valore(2);
        });
        QList<QVariant> risposte;
        CanaleMetodi(kCanale, Lato::applicazione, &m)
            .invoca(QStringLiteral("m"), {}, [&risposte](const Risposta &r) { risposte.append(r.valore); });
        QCOMPARE(chiamate, 0);
        QCOMPARE(risposte.size(), 0);
        svuota();
        QCOMPARE(chiamate, 1);
        QCOMPARE(risposte, (QList<QVariant>{qint64(1)}));
    }
};

QTEST_MAIN(TestCanali)
#include "test_canali.moc"

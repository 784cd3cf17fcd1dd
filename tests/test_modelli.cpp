// The service's records read leniently in both dialects, and the shared formatting.

#include "app/errori.h"
#include "app/lettura.h"
#include "app/modelli.h"

#include <QTest>

using namespace om;

namespace {

Json j(const char *testo) { return Json::parse(testo); }

// The value of key "v" in a one-key object, or nullptr for "{}".
const Json *v(const Json &o) { return lettura::valore(o, "v"); }

// Turns the optional into text, so that a number that could not be read, "none", stays distinct
// from a real 0.
QString opz(const std::optional<qint64> &n) { return n ? QString::number(*n) : QStringLiteral("none"); }

} // namespace

class TestModelli : public QObject
{
    Q_OBJECT

private slots:
    // One row per JSON value: what each reader of the two dialects makes of it.
    void lettori_data()
    {
        // The columns pair each reader with its result. The i readers fall back to 0 where the in
        // readers give none, so a caller that must tell a missing number from zero needs the
        // second kind. The "Estesa" columns belong to the wider dialect.
        QTest::addColumn<QString>("oggetto");
        QTest::addColumn<qint64>("i");
        QTest::addColumn<QString>("in");
        QTest::addColumn<qint64>("iEstesa");
        QTest::addColumn<QString>("inEstesa");
        QTest::addColumn<bool>("bEstesa");
        QTest::addColumn<QString>("testo");

        QTest::newRow("intero") << "{\"v\":42}" << 42LL << "42" << 42LL << "42" << false << "42";
        QTest::newRow("testo numerico") << "{\"v\":\"42\"}" << 42LL << "42" << 42LL << "42" << false << "42";
        // Here the dialects part: the strict one refuses every real, even 42.0, while the extended
        // one takes it. With 12.5 the fraction is cut, giving 12. The text reader keeps the ".0",
        // as it writes the JSON value out.
        QTest::newRow("reale intero") << "{\"v\":42.0}" << 0LL << "none" << 42LL << "42" << false << "42.0";
        QTest::newRow("reale") << "{\"v\":12.5}" << 0LL << "none" << 12LL << "12" << false << "12.5";
        QTest::newRow("negativo") << "{\"v\":-7}" << -7LL << "-7" << -7LL << "-7" << false << "-7";
        // The extended bool accepts 1, "1", true and "true". Other numbers do not count as true:
        // 42 above gives false.
        QTest::newRow("uno") << "{\"v\":1}" << 1LL << "1" << 1LL << "1" << true << "1";
        QTest::newRow("testo 1") << "{\"v\":\"1\"}" << 1LL << "1" << 1LL << "1" << true << "1";
        QTest::newRow("testo true") << "{\"v\":\"true\"}" << 0LL << "none" << 0LL << "none" << true << "true";
        // A JSON true is not the number 1 in either dialect, though the bool reader accepts both.
        QTest::newRow("vero") << "{\"v\":true}" << 0LL << "none" << 0LL << "none" << true << "true";
        QTest::newRow("falso") << "{\"v\":false}" << 0LL << "none" << 0LL << "none" << false << "false";
        // An empty string reads as empty text, while a missing key and an explicit null both read
        // as "null"; none of the three yields a number.
        QTest::newRow("testo vuoto") << "{\"v\":\"\"}" << 0LL << "none" << 0LL << "none" << false << "";
        QTest::newRow("testo non numero") << "{\"v\":\"abc\"}" << 0LL << "none" << 0LL << "none" << false << "abc";
        QTest::newRow("assente") << "{}" << 0LL << "none" << 0LL << "none" << false << "null";
        QTest::newRow("null") << "{\"v\":null}" << 0LL << "none" << 0LL << "none" << false << "null";
        // Too large for 64 bits, so the parser keeps it as a real and the text shows the rounded
        // form. The extended dialect takes reals, but this one is outside qint64 and gives none
        // instead of overflowing.
        QTest::newRow("enorme") << "{\"v\":123456789012345678901234567890}" << 0LL << "none" << 0LL << "none" << false
                                << "1.2345678901234568e+29";
        // This is 2^64 - 1: it fits an unsigned 64-bit number, so the text is exact, but it
        // exceeds the qint64 maximum of 9223372036854775807.
        QTest::newRow("oltre int64") << "{\"v\":18446744073709551615}" << 0LL << "none" << 0LL << "none" << false
                                     << "18446744073709551615";
        QTest::newRow("testo enorme") << "{\"v\":\"99999999999999999999\"}" << 0LL << "none" << 0LL << "none" << false
                                      << "99999999999999999999";
        QTest::newRow("lista") << "{\"v\":[1]}" << 0LL << "none" << 0LL << "none" << false << "[1]";
    }

    void lettori()
    {
        QFETCH(QString, oggetto);
        // v() returns a pointer, so the parsed object stays in a local for as long as the readers
        // use it.
        const Json o = Json::parse(oggetto.toStdString());
        QTEST(lettura::i(v(o)), "i");
        QTEST(opz(lettura::in(v(o))), "in");
        QTEST(letturaEstesa::i(v(o)), "iEstesa");
        QTEST(opz(letturaEstesa::in(v(o))), "inEstesa");
        QTEST(letturaEstesa::b(v(o)), "bEstesa");
        QTEST(lettura::testo(v(o)), "testo");
    }

    void date_data()
    {
        QTest::addColumn<QString>("valore");
        QTest::addColumn<QString>("attesa"); // ISO text of the result, or "none"
        // In the rows that expect "none" the 0 is a filler: the test returns before it looks at
        // the zone.
        QTest::addColumn<int>("zona");        // Qt::TimeSpec of the result
        // Without a zone in the text the time is taken as local and the clock reading stays the
        // same, whether a space or a T separates the parts. A bare date becomes midnight.
        QTest::newRow("data e ora") << "2024-03-05 14:07:00" << "2024-03-05T14:07:00" << int(Qt::LocalTime);
        QTest::newRow("con T") << "2024-03-05T14:07:00" << "2024-03-05T14:07:00" << int(Qt::LocalTime);
        QTest::newRow("solo data") << "2024-03-05" << "2024-03-05T00:00:00" << int(Qt::LocalTime);
        QTest::newRow("utc") << "2024-03-05 14:07:00Z" << "2024-03-05T14:07:00Z" << int(Qt::UTC);
        // An offset is converted, not kept: 14:07 at +02:00 becomes 12:07 UTC.
        QTest::newRow("scostamento") << "2024-03-05T14:07:00+02:00" << "2024-03-05T12:07:00Z" << int(Qt::UTC);
        QTest::newRow("non una data") << "ieri" << "none" << 0;
        QTest::newRow("vuoto") << "" << "none" << 0;
    }

    void date()
    {
        QFETCH(QString, valore);
        QFETCH(QString, attesa);
        QFETCH(int, zona);
        const Json o = {{"v", valore.toStdString()}};
        const auto d = lettura::d(v(o));
        if (attesa == QLatin1String("none")) {
            QVERIFY(!d);
            // Leaves here because the optional is empty and the lines below read its content.
            return;
        }
        QVERIFY(d);
        QCOMPARE(d->toString(Qt::ISODate), attesa);
        // The ISO text of a local time has no suffix, so the zone is checked separately.
        QCOMPARE(int(d->timeSpec()), zona);
        // A null pointer stands for a missing key and must give no date.
        QVERIFY(!lettura::d(nullptr));
    }

    void nodo()
    {
        // One record with many irregular values: the id as text, a number in place of a bool, an
        // empty parent. The keys left out show the defaults: type "file", source "om", visible and
        // downloadable.
        const Nodo n = Nodo::da(j("{\"id\":\"42\",\"nome\":\"Relazione.tar.GZ\",\"nel_cestino\":1,\"parent_id\":\"\",\n"
            "            \"cliente_id\":7,\"modificato_il\":\"2024-03-05 14:07:00\",\"sha256\":\"ab\",\"mime\":\"x\",\"seq\":\"3\"}"));
        QCOMPARE(n.id, 42);
        QCOMPARE(n.tipo, QStringLiteral("file"));
        QVERIFY(!n.cartella());
        QVERIFY(n.visibile);
        // The number 1 does not count as true here and the field keeps its default. In the same
        // way "visibile":0 below leaves the node visible, whereas a real false hides it.
        QVERIFY(!n.nelCestino);
        QVERIFY(!n.parentId);
        QCOMPARE(n.clienteId, std::optional<qint64>(7));
        // Just the part after the last dot counts, in lower case: "Relazione.tar.GZ" gives "gz".
        QCOMPARE(n.estensione(), QStringLiteral("gz"));
        QCOMPARE(n.fonte, QStringLiteral("om"));
        QVERIFY(n.scaricabile);
        QCOMPARE(n.modificatoIl->time(), QTime(14, 7));

        // Nodo reads ids with the strict dialect, so a real gives 0 even when it is whole.
        QCOMPARE(Nodo::da(j("{\"id\":42.0}")).id, 0);
        QCOMPARE(Nodo::da(j("{\"parent_id\":\"x\"}")).parentId, std::nullopt);
        QCOMPARE(Nodo::da(j("{\"parent_id\":7}")).parentId, std::optional<qint64>(7));
        QVERIFY(!Nodo::da(j("{\"visibile\":false}")).visibile);
        QVERIFY(Nodo::da(j("{\"visibile\":0}")).visibile);
        QVERIFY(Nodo::da(j("{\"tipo\":\"cartella\"}")).cartella());
    }

    void scaricabile_data()
    {
        QTest::addColumn<QString>("oggetto");
        QTest::addColumn<bool>("atteso");
        // Unlike "visibile", this field does listen to numbers and text: false, 0 and "0" deny the
        // download, while a missing key allows it.
        QTest::newRow("assente") << "{}" << true;
        QTest::newRow("true") << "{\"scaricabile\":true}" << true;
        QTest::newRow("1") << "{\"scaricabile\":1}" << true;
        QTest::newRow("testo 1") << "{\"scaricabile\":\"1\"}" << true;
        QTest::newRow("si") << "{\"scaricabile\":\"si\"}" << true;
        QTest::newRow("false") << "{\"scaricabile\":false}" << false;
        QTest::newRow("0") << "{\"scaricabile\":0}" << false;
        QTest::newRow("testo 0") << "{\"scaricabile\":\"0\"}" << false;
    }

    void scaricabile()
    {
        QFETCH(QString, oggetto);
        QTEST(Nodo::da(Json::parse(oggetto.toStdString())).scaricabile, "atteso");
    }

    void estensione_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("fonte");
        QTest::addColumn<QString>("formato");
        QTest::addColumn<QString>("attesa");
        QTest::newRow("semplice") << "a.PDF" << "om" << "" << "pdf";
        QTest::newRow("senza punto") << "LEGGIMI" << "om" << "" << "";
        // A dot at the start marks a hidden file, not an extension; a later dot does, as the next
        // row shows.
        QTest::newRow("punto iniziale") << ".bashrc" << "om" << "" << "";
        QTest::newRow("punto iniziale e altro") << ".config.json" << "om" << "" << "json";
        // For the source "word" the format decides before the name, so "foglio.pdf" with format
        // "excel" is an xlsx. An unrecognised format such as "photo" falls back to the name's own
        // extension.
        QTest::newRow("word") << "Lettera" << "word" << "word" << "docx";
        QTest::newRow("word con nome") << "foglio.pdf" << "word" << "excel" << "xlsx";
        QTest::newRow("word altro formato") << "foto.jpg" << "word" << "photo" << "jpg";
    }

    void estensione()
    {
        QFETCH(QString, nome);
        QFETCH(QString, fonte);
        QFETCH(QString, formato);
        Nodo n;
        n.nome = nome;
        n.fonte = fonte;
        n.formato = formato;
        QTEST(n.estensione(), "attesa");
    }

    void dettaglio()
    {
        const Dettaglio d = Dettaglio::da(j("{\"id\":5,\"nome\":\"x\",\"antenati\":[{\"id\":\"1\",\"nome\":\"Radice\"}],\n"
            "            \"link\":[{\"id\":3,\"url\":\"https://l/x\",\"protetto\":true,\"accessi\":[{\"email\":\"a@b\",\"quando\":\"2024-01-02\"}]}]}"));
        QCOMPARE(d.nodo.id, 5);
        // The sizes are checked before the elements are read: a failed QCOMPARE leaves the test,
        // so an empty list is not indexed.
        QCOMPARE(d.antenati.size(), 1);
        QCOMPARE(d.antenati[0].id, 1);
        // Lists missing from the JSON come out empty. Likewise a link that does not mention
        // downloads allows them and has no addresses for the code.
        QVERIFY(d.versioni.isEmpty() && d.condivisioni.isEmpty() && d.attivita.isEmpty());
        QCOMPARE(d.link.size(), 1);
        QVERIFY(d.link[0].consentiDownload);
        QVERIFY(d.link[0].otpEmail.isEmpty());
        QCOMPARE(d.link[0].accessi[0].email, QStringLiteral("a@b"));
    }

    // Keys of the wrong JSON type fail the whole parse with a type failure, never a crash.
    void tipiSbagliati_data()
    {
        QTest::addColumn<QString>("oggetto");
        // Leniency ends at the structure: a number may arrive as text, but a list that is an
        // object, or a text field that holds a number, is refused. The "otp_email" row shows that
        // a failure inside a nested link reaches the caller of Dettaglio::da.
        QTest::newRow("link oggetto") << "{\"link\":{\"id\":1}}";
        QTest::newRow("elemento non oggetto") << "{\"versioni\":[1]}";
        QTest::newRow("sha256 numero") << "{\"sha256\":5}";
        QTest::newRow("cliente lista") << "{\"cliente\":[]}";
        QTest::newRow("otp_email testo") << "{\"link\":[{\"otp_email\":\"a@b\"}]}";
        QTest::newRow("non oggetto") << "[1,2]";
    }

    void tipiSbagliati()
    {
        QFETCH(QString, oggetto);
        // Any other exception type fails the test too, so callers can rely on catching ErroreTipo.
        QVERIFY_THROWS_EXCEPTION(ErroreTipo, Dettaglio::da(Json::parse(oggetto.toStdString())));
    }

    void altriRecord()
    {
        // A missing label falls back to the type, and a missing permission to "vedere".
        const CloudCollegato c = CloudCollegato::da(j("{\"id\":2,\"tipo\":\"webdav\",\"stato\":\"attivo\"}"));
        QCOMPARE(c.etichetta, QStringLiteral("webdav"));
        QCOMPARE(c.permesso, QStringLiteral("vedere"));
        QVERIFY(c.attivo());

        // Without a type the user counts as staff. The repeated spaces do not produce empty words,
        // and the first two words give the initials, so "de" supplies the D and "Rossi" nothing.
        const Utente u = Utente::da(j("{\"id\":\"9\",\"nome\":\"  Maria   de  Rossi \"}"));
        QVERIFY(u.staff());
        QCOMPARE(u.id, 9);
        QCOMPARE(u.iniziali(), QStringLiteral("MD"));

        const Spazio s = Spazio::da(j("{\"cliente_id\":null,\"nome\":\"Spazio di Ombrivex\",\"usato\":\"100\",\"tipo\":\"team\"}"));
        QVERIFY(!s.clienteId);
        QCOMPARE(s.usato, std::optional<qint64>(100));
        // A missing quota stays empty instead of becoming 0, so it cannot be mistaken for a space
        // with no room.
        QVERIFY(!s.quota);

        const TipoCloud t = TipoCloud::da(j("{\"tipo\":\"s3\",\"etichetta\":\"S3\",\"campi\":[{\"nome\":\"chiave\",\"segreto\":true}]}"));
        QCOMPARE(t.campi.size(), 1);
        QVERIFY(t.campi[0].segreto);
        QVERIFY(!t.campi[0].obbligatorio);
    }

    void iniziali_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("attese");
        // A name without words gives "OM", so there are letters to show in every case.
        QTest::newRow("vuoto") << "" << "OM";
        QTest::newRow("solo spazi") << "   \t " << "OM";
        QTest::newRow("una parola") << "giulia" << "G";
        QTest::newRow("tre parole") << "anna   maria   verdi" << "AM";
        QTest::newRow("accenti") << "èlena òrsi" << "ÈÒ";
    }

    void iniziali()
    {
        QFETCH(QString, nome);
        // The om:: is needed: inside the class the test slot of the same name hides the function.
        // The same holds for peso and quando.
        QTEST(om::iniziali(nome), "attese");
    }

    void peso_data()
    {
        QTest::addColumn<qint64>("byte");
        QTest::addColumn<QString>("testo");
        QTest::newRow("0") << 0LL << "0 B";
        // Negative sizes are not scaled but written as plain bytes.
        QTest::newRow("negativo") << -5LL << "-5 B";
        QTest::newRow("512") << 512LL << "512 B";
        QTest::newRow("1023") << 1023LL << "1023 B";
        QTest::newRow("1024") << 1024LL << "1,0 KB";
        QTest::newRow("1536") << 1536LL << "1,5 KB";
        // The value decides the decimals before it is rounded: 10239 / 1024 is 9.999, below 10, so
        // it keeps one decimal and reads "10,0 KB". From 10240 on the decimal goes.
        QTest::newRow("10239") << 10239LL << "10,0 KB";
        QTest::newRow("10240") << 10240LL << "10 KB";
        QTest::newRow("1 MB") << 1048576LL << "1,0 MB";
        QTest::newRow("mezzo arrotonda in su") << 1024LL * 1024 * 1024 * 5 / 2 + 1 << "2,5 GB";
        QTest::newRow("1 TB") << 1024LL * 1024 * 1024 * 1024 << "1,0 TB";
        // TB is the last unit, so the number grows instead: 2048 TB.
        QTest::newRow("oltre i TB") << 1024LL * 1024 * 1024 * 1024 * 2048 << "2048 TB";
    }

    void peso()
    {
        QFETCH(qint64, byte);
        QTEST(om::peso(byte), "testo");
    }

    void quando_data()
    {
        // The present moment is an argument, so the rows give the same result whenever the test
        // runs.
        QTest::addColumn<QDateTime>("ora");
        QTest::addColumn<QDateTime>("tempo");
        QTest::addColumn<QString>("testo");
        const QDateTime dieci(QDate(2026, 3, 10), QTime(10, 0));
        QTest::newRow("30 s fa") << dieci << dieci.addSecs(-30) << "adesso";
        QTest::newRow("futuro") << dieci << dieci.addSecs(3600) << "adesso";
        QTest::newRow("5 min") << dieci << dieci.addSecs(-300) << "5 min fa";
        // Minutes are cut, not rounded: 59 minutes and 59 seconds is still "59 min fa". One second
        // more and the day with the time takes over.
        QTest::newRow("59 min") << dieci << dieci.addSecs(-59 * 60 - 59) << "59 min fa";
        QTest::newRow("60 min") << dieci << dieci.addSecs(-3600) << "oggi, 09:00";
        QTest::newRow("ieri tardi alle 10") << dieci << QDateTime(QDate(2026, 3, 9), QTime(23, 58)) << "ieri, 23:58";
        // Under an hour the minutes win over the calendar: 23:58 seen at 00:30 is "32 min fa",
        // though it belongs to the day before.
        QTest::newRow("ieri tardi a mezzanotte e mezza")
            << QDateTime(QDate(2026, 3, 10), QTime(0, 30)) << QDateTime(QDate(2026, 3, 9), QTime(23, 58)) << "32 min fa";
        QTest::newRow("due giorni") << dieci << QDateTime(QDate(2026, 3, 8), QTime(9, 5)) << "8 mar 2026";
        // Days are counted by date, not in spans of 24 hours: 24 hours and one minute here cross
        // two midnights, so the result is a date and not "ieri".
        QTest::newRow("due giorni di calendario, un giorno e un minuto")
            << QDateTime(QDate(2026, 3, 10), QTime(0, 0)) << QDateTime(QDate(2026, 3, 8), QTime(23, 59)) << "8 mar 2026";
        QTest::newRow("anno prima") << dieci << QDateTime(QDate(2024, 3, 5), QTime(9, 5)) << "5 mar 2024";
        QTest::newRow("dicembre") << dieci << QDateTime(QDate(2025, 12, 1), QTime(9, 5)) << "1 dic 2025";
    }

    void quando()
    {
        QFETCH(QDateTime, ora);
        QFETCH(QDateTime, tempo);
        QTEST(om::quando(tempo, ora), "testo");
        // Without a time the result is a dash, whatever the present moment; this is checked again
        // in each row.
        QCOMPARE(om::quando(std::nullopt, ora), QStringLiteral("—"));
    }
};

// The moc file is included here because the Q_OBJECT class lives in this .cpp file.
QTEST_MAIN(TestModelli)
#include "test_modelli.moc"

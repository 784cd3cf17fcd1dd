// Uploads in parts and streamed downloads against the test service: resume, the service's
// "attesa", an upload the service forgot, a finish whose answer came too late, short and stalled
// bodies, and the error answers of a download.

#include "aiuti.h"

#include "app/api.h"
#include "app/impronta.h"
#include "app/rete.h"

#include "cloud_modello.h"
#include "drive_modello.h"
#include "trasferimenti.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

using namespace om;
using namespace om::prova;

namespace {

// Bytes that differ from one position to the next, so that a part sent twice or out of place
// changes the fingerprint.
QByteArray byteDiProva(qint64 quanti, char seme = 'a')
{
    // The buffer starts uninitialised, and the loop below writes each of its positions. With a
    // count of zero the loop does not run and the result is an empty array.
    QByteArray b(quanti, Qt::Uninitialized);
    // The cast through unsigned char keeps a negative char from spreading its sign bits over the
    // whole start value. Different seeds start the sequence at different points, so a test can
    // write two contents that do not match.
    quint32 x = 2166136261u ^ static_cast<unsigned char>(seme);
    for (qint64 k = 0; k < quanti; ++k) {
        x = x * 16777619u + 12345u;
        // The top byte is taken because the low bits of such a sequence repeat soon: the lowest
        // byte alone would come round again after at most 256 positions. The unsigned arithmetic
        // wraps by definition, so long contents are well defined.
        b[k] = static_cast<char>(x >> 24);
    }
    return b;
}

QByteArray leggi(const QString &percorso)
{
    // A file that cannot be opened gives a marker text and not an empty array, so a missing
    // download cannot pass for an empty one when the contents are compared.
    QFile f(percorso);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<assente>");
}

void scrivi(const QString &percorso, const QByteArray &byte)
{
    // A check that fails here records the failure and leaves just this helper, so the calling test
    // goes on. The file is flushed and closed when f goes out of scope, before the caller reads or
    // uploads it.
    QFile f(percorso);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(byte), byte.size());
}

// The renewal the application state would install: a new token, or a refusal.
QCoro::Task<std::optional<bool>> rinnovaCon(Servizio *s, DriveApi *api, bool esito)
{
    // The new token is in place before the answer is given, so a caller that repeats its request
    // after a true finds it. A plain function with its arguments copied into the coroutine, it
    // does not depend on the lifetime of the lambda that calls it, but s and api must live until
    // it ends.
    if (esito)
        api->token = QString::fromStdString(s->emettiToken(1));
    co_return esito;
}

} // namespace

// Fixture whose members are rebuilt by init and torn down by cleanup around each test function and
// each data row, so no registry, token or file passes from one row to the next. The transfer times
// are global and not a member, which is why both functions reset them.
class TestTrasferimenti : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServizioDiProva> servizio;
    // Raw pointer with this object as its parent. The parent outlives each test, so cleanup
    // deletes the client by hand; otherwise one would pile up for each row.
    QNetworkAccessManager *client = nullptr;
    std::unique_ptr<DriveApi> api;
    std::unique_ptr<QTemporaryDir> cartella;

    // Two steps: the first star opens the unique_ptr, the second goes from the wrapper to the
    // service inside it. Valid only between init and cleanup.
    Servizio &s() { return **servizio; }

    // Builds the path without touching the disk, so a test can name a file that must not exist, or
    // one in a subfolder it has yet to create.
    QString percorso(const QString &nome) const { return cartella->filePath(nome); }

    // Writes the file and gives back its path, so that it can stand directly in a call to carica.
    // Used on an existing name it replaces the content.
    QString file(const QString &nome, const QByteArray &byte)
    {
        const QString p = percorso(nome);
        scrivi(p, byte);
        return p;
    }

    // The parts the service received, in order, as "0,1,2".
    QString partiInviate(const char *azione = "drive/carica_parte")
    {
        // The registry also holds the requests that were refused, so a part that is retried
        // appears once for each attempt: "0,1,1,2" means that part 1 was sent twice. Each recorded
        // request must carry "indice", since the result of find is used directly.
        QStringList r;
        for (const auto &x : s().registro(azione))
            r << QString::fromStdString(x.query.find("indice")->second);
        return r.join(QLatin1Char(','));
    }

    QByteArray contenutoNelServizio(qint64 id)
    {
        // The item belongs to the service and is read under its lock. The returned copy is built
        // before the lock is released. An unknown id and an item without a current version both
        // give the marker text, which differs from an empty content.
        std::lock_guard l(s().mutex());
        const NodoProva *n = drive(s()).trova(id);
        return n && n->corrente() ? QByteArray::fromStdString(n->corrente()->contenuto) : QByteArray("<assente>");
    }

    qint64 fileNelServizio(const std::string &nome, const std::string &contenuto, bool scaricabile = true)
    {
        // Creates the item at the top level, with no parent folder. The reference n is good for
        // use under the lock, so the id is what goes back to the caller, who looks the item up
        // again when needed.
        std::lock_guard l(s().mutex());
        auto &n = drive(s()).creaFile(nome, std::nullopt, std::nullopt, contenuto, s().adesso());
        n.scaricabile = scaricabile;
        return n.id;
    }

    void guastoParte(qint64 indice, GuastoParte g)
    {
        // The fault is keyed by part index, and a second call for the same index replaces the
        // first. It has to be set before the upload starts, or the part may already have gone
        // through.
        std::lock_guard l(s().mutex());
        trasferimenti(s()).guastiParte[indice] = g;
    }

private slots:
    // Runs before each row. The service comes first because the token is issued by it, and the
    // client before the api that is built on it.
    void init()
    {
        servizio = std::make_unique<ServizioDiProva>();
        {
            std::lock_guard l(s().mutex());
            // Small parts keep the files small and the sequences readable: 5500 bytes become six
            // parts, 0 to 4 of 1000 bytes and part 5 of 500.
            drive(s()).blocco = 1000;
        }
        client = nuovoClientHttp(this);
        api = std::make_unique<DriveApi>(client);
        api->token = QString::fromStdString(s().emettiToken(1));
        cartella = std::make_unique<QTemporaryDir>();
        QVERIFY(cartella->isValid());
        // Start from the default times, then shorten just the step between retries, so that the
        // rows with repeated refusals do not wait. The other limits keep their defaults until a
        // test lowers the one it needs.
        tempiTrasferimento = TempiTrasferimento{};
        tempiTrasferimento.passoRiprova = 1ms;
    }

    void cleanup()
    {
        // The order matters: api was built on client and goes before it, and client closes its
        // connections while the service is still there. This also runs after a test that stopped
        // at a failed check.
        api.reset();
        delete client;
        client = nullptr;
        servizio.reset();
        cartella.reset();
        // A test may have cut a limit to 300 ms; left in place, it would end the transfers of
        // later tests on a slow machine.
        tempiTrasferimento = TempiTrasferimento{};
    }

    // The first two rows carry the published SHA-256 digests, which tie the result to the
    // standard. The long row gives no expected text, and the test then computes it.
    void impronta_data()
    {
        QTest::addColumn<QByteArray>("contenuto");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("vuoto") << QByteArray() << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
        QTest::newRow("abc") << QByteArray("abc") << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
        // Longer than one read of the stream, so that the pieces are joined.
        QTest::newRow("tre mebibyte di a") << QByteArray(3 * 1024 * 1024 + 7, 'a') << "";
    }

    void impronta()
    {
        QFETCH(QByteArray, contenuto);
        QFETCH(QString, atteso);
        // For the long content the expected digest comes from hashing the whole array in one call,
        // while the api reads the same bytes from disk. A piece lost or repeated between two reads
        // would make them differ.
        if (atteso.isEmpty())
            atteso = QString::fromStdString(sha256Hex(contenuto.toStdString()));
        QCOMPARE(aspetta(api->impronta(file(QStringLiteral("f.bin"), contenuto))), atteso);
    }

    void improntaDiUnFileMancante()
    {
        // If aspetta returns normally, QFAIL marks the test as failed. An exception of another
        // type is not caught here and fails the test as well.
        try {
            aspetta(api->impronta(percorso(QStringLiteral("non-esiste.bin"))));
            QFAIL("nessun errore");
        } catch (const ErroreFile &e) {
            // Just the beginning is compared, because what follows the colon is the reason given
            // by the system and changes with platform and language. The message names the file
            // without its folder.
            QVERIFY2(e.messaggio.startsWith(QStringLiteral("Non riesco a leggere il file «non-esiste.bin»: ")), qPrintable(e.messaggio));
        }
    }

    // Sizes around the part size, up and back down again.
    void andataERitorno_data()
    {
        // With parts of 1000 bytes, 3000 bytes must give exactly three parts and no empty fourth,
        // while 3001 give a fourth part of one byte. An empty file sends no part at all: the
        // upload is just its begin and its finish.
        QTest::addColumn<int>("dimensione");
        QTest::addColumn<QString>("parti");
        QTest::newRow("vuoto") << 0 << "";
        QTest::newRow("meno di una parte") << 999 << "0";
        QTest::newRow("multiplo esatto") << 3000 << "0,1,2";
        QTest::newRow("multiplo più un byte") << 3001 << "0,1,2,3";
    }

    void andataERitorno()
    {
        QFETCH(int, dimensione);
        QFETCH(QString, parti);
        const QByteArray byte = byteDiProva(dimensione);
        QList<QPair<qint64, qint64>> avanzamenti;
        auto ripresa = std::make_shared<RipresaCaricamento>();
        // The progress callback holds a reference to a local list. This is sound because aspetta
        // returns only when the upload has ended.
        const Nodo n = aspetta(api->carica(file(QStringLiteral("andata.bin"), byte), ripresa,
                                           {.avanzamento = [&avanzamenti](qint64 f, qint64 t) { avanzamenti.append({f, t}); }}));
        QCOMPARE(partiInviate(), parti);
        QCOMPARE(n.nome, QStringLiteral("andata.bin"));
        QCOMPARE(n.dimensione, qint64(dimensione));
        QCOMPARE(n.sha256.value_or(QString()), QString::fromStdString(sha256Hex(byte.toStdString())));
        QCOMPARE(contenutoNelServizio(n.id), byte);
        // Progress opens at zero and closes at the full size, whatever the number of parts. For
        // the empty file both ends are the pair 0, 0.
        QCOMPARE(avanzamenti.first(), (QPair<qint64, qint64>(0, dimensione)));
        QCOMPARE(avanzamenti.last(), (QPair<qint64, qint64>(dimensione, dimensione)));
        // A finished upload clears its identifier, so the same state cannot resume it by mistake.
        // The part size learnt from the service stays in the state.
        QVERIFY(!ripresa->caricamento);
        QCOMPARE(ripresa->blocco, qint64(1000));

        // Back down over an existing file, beside a partial file left by an earlier crash: what
        // holds that name is never written through, so it stays as it was, and the download takes
        // a name of its own that it leaves nothing under.
        const QString destinazione = percorso(QStringLiteral("giù/ritorno.bin"));
        QVERIFY(QDir().mkpath(percorso(QStringLiteral("giù"))));
        scrivi(destinazione, "vecchio");
        // These 5000 bytes are more than the largest row, 3001, so writing over this file, even
        // without truncating it, would show in the comparison below.
        scrivi(destinazione + QStringLiteral(".omdrive-parziale"), QByteArray(5000, 'x'));
        QCOMPARE(aspetta(api->scarica(n.id, destinazione, dimensione)), destinazione);
        QCOMPARE(leggi(destinazione), byte);
        QCOMPARE(leggi(destinazione + QStringLiteral(".omdrive-parziale")), QByteArray(5000, 'x'));
        // Hidden and system files are listed too, so a temporary file left behind under any name
        // in this folder makes the list longer and fails the check.
        QCOMPARE(QDir(percorso(QStringLiteral("giù"))).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 (QStringList{QStringLiteral("ritorno.bin"), QStringLiteral("ritorno.bin.omdrive-parziale")}));
        const auto richiesta = s().registro("drive/scarica").at(0);
        QCOMPARE(richiesta.metodo, std::string("GET"));
        // Without an explicit value Qt asks for compressed answers and unpacks them by itself.
        // With identity the bytes on the wire are the bytes of the file, so they can be counted
        // against its size.
        QCOMPARE(richiesta.intestazioni.at("Accept-Encoding"), std::string("identity"));
        QCOMPARE(richiesta.intestazioni.at("Authorization"), "Bearer " + api->token->toStdString());
    }

    // File of 5500 bytes: parts 0 to 5. One part meets a scripted answer.
    void attesa_data()
    {
        // Columns: the part that meets the fault, the status, the "attesa" in the answer, whether
        // the service stores the part all the same, how many times the fault strikes, then the
        // expected order of parts and the expected error.
        QTest::addColumn<int>("parte");
        QTest::addColumn<int>("stato");
        QTest::addColumn<QString>("attesa"); // JSON text, empty for none
        QTest::addColumn<bool>("registra");
        QTest::addColumn<int>("volte");
        QTest::addColumn<QString>("sequenza");
        QTest::addColumn<QString>("errore"); // empty: the upload succeeds

        // The service holds part 2 already and asks for 3, so the client moves on without sending
        // 2 again.
        QTest::newRow("la parte c'era già") << 2 << 409 << "3" << true << 1 << "0,1,2,3,4,5" << "";
        // No jump could reach 6 (it lies past the end): only "already there" moves on.
        QTest::newRow("l'ultima parte c'era già") << 5 << 409 << "6" << true << 1 << "0,1,2,3,4,5" << "";
        // The fraction is dropped, not rounded: 3.9 counts as 3. Rounded to 4 it would skip part 3
        // and the sequence would show the gap.
        QTest::newRow("attesa reale tagliata") << 2 << 409 << "3.9" << true << 1 << "0,1,2,3,4,5" << "";
        // The service may also ask for an earlier part. At part 4 it wants 2, so 2, 3 and 4 are
        // sent again before 5.
        QTest::newRow("torna indietro") << 4 << 409 << "2" << false << 1 << "0,1,2,3,4,2,3,4,5" << "";
        QTest::newRow("la stessa parte") << 3 << 409 << "3" << false << 1 << "0,1,2,3,3,4,5" << "";
        // There are parts 0 to 5, so 99 is no place to jump to. The answer then counts as an
        // ordinary failure and part 1 is simply tried again, as in the three rows that follow.
        QTest::newRow("oltre la fine") << 1 << 409 << "99" << false << 1 << "0,1,1,2,3,4,5" << "";
        QTest::newRow("negativa") << 1 << 409 << "-1" << false << 1 << "0,1,1,2,3,4,5" << "";
        QTest::newRow("testo") << 1 << 409 << "\"2\"" << false << 1 << "0,1,1,2,3,4,5" << "";
        QTest::newRow("409 senza attesa") << 1 << 409 << "" << false << 1 << "0,1,1,2,3,4,5" << "";
        // One sending and three retries make four attempts. Three failures still leave the last
        // attempt to succeed; the next row fails that one too, and the upload stops with the
        // service's message.
        QTest::newRow("500 tre volte") << 2 << 500 << "" << false << 3 << "0,1,2,2,2,2,3,4,5" << "";
        QTest::newRow("500 quattro volte") << 2 << 500 << "" << false << 4 << "0,1,2,2,2,2" << "Guasto di prova sulla parte 2.";
        QTest::newRow("409 senza attesa quattro volte") << 2 << 409 << "" << false << 4 << "0,1,2,2,2,2" << "Guasto di prova sulla parte 2.";
        // A 422 is final at the first answer: part 2 appears once. The 408 below is treated the
        // same way, unlike the 500 and the 409.
        QTest::newRow("422 subito") << 2 << 422 << "" << false << -1 << "0,1,2" << "Guasto di prova sulla parte 2.";
        QTest::newRow("408 subito") << 2 << 408 << "" << false << -1 << "0,1,2" << "Guasto di prova sulla parte 2.";
    }

    void attesa()
    {
        QFETCH(int, parte);
        QFETCH(int, stato);
        QFETCH(QString, attesa);
        QFETCH(bool, registra);
        QFETCH(int, volte);
        QFETCH(QString, sequenza);
        QFETCH(QString, errore);
        GuastoParte g{.stato = stato, .volte = volte, .registra = registra};
        // The column is parsed as JSON so that a row can hold a number, a fraction, a negative or
        // a quoted text. An empty cell leaves the field unset, which is the case of a 409 without
        // "attesa".
        if (!attesa.isEmpty())
            g.attesa = Json::parse(attesa.toStdString());
        guastoParte(parte, g);
        const QByteArray byte = byteDiProva(5500);
        auto ripresa = std::make_shared<RipresaCaricamento>();
        auto compito = api->carica(file(QStringLiteral("attesa.bin"), byte), ripresa);
        if (errore.isEmpty()) {
            const Nodo n = aspetta(std::move(compito));
            QCOMPARE(contenutoNelServizio(n.id), byte);
        } else {
            const auto e = erroreDi(std::move(compito));
            QVERIFY(e);
            QCOMPARE(e->messaggio, errore);
            QCOMPARE(e->stato, stato);
            // Kept at the part that failed, for the next attempt.
            QVERIFY(ripresa->caricamento);
            // The index stays on the part that was not accepted, even after four attempts at it.
            // The flag checked next is still false because the finish was not reached.
            QCOMPARE(ripresa->indice, qint64(parte));
            QVERIFY(!ripresa->inviato);
        }
        // Checked for both outcomes, since a right content or a right error could also come from
        // needless extra sendings.
        QCOMPARE(partiInviate(), sequenza);
    }

    // A part size that is not a number of at least one byte would never get past the first part.
    void bloccoNonValido_data()
    {
        // Each row is the "data" of the answer that opens an upload. The half byte is a number and
        // above zero, yet it is refused as well, because a part needs at least one whole byte.
        QTest::addColumn<QString>("dati");
        QTest::newRow("zero") << R"({"caricamento":"c","blocco":0})";
        QTest::newRow("negativo") << R"({"caricamento":"c","blocco":-8})";
        QTest::newRow("mezzo byte") << R"({"caricamento":"c","blocco":0.5})";
        QTest::newRow("testo") << R"({"caricamento":"c","blocco":"8388608"})";
        QTest::newRow("assente") << R"({"caricamento":"c"})";
    }

    void bloccoNonValido()
    {
        QFETCH(QString, dati);
        // The scripted body takes the place of the real answer to the begin request. It is well
        // formed and declares success, so what is refused is the part size alone.
        s().guasto("drive/carica_inizia", Guasto{.corpo = "{\"success\":true,\"data\":" + dati.toStdString() + "}"});
        auto ripresa = std::make_shared<RipresaCaricamento>();
        try {
            aspetta(api->carica(file(QStringLiteral("blocco.bin"), "abc"), ripresa));
            QFAIL("nessun errore");
        } catch (const ErroreTipo &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("blocco")), e.what());
        }
        // The refusal comes before any part is sent, and the identifier "c" from the answer is not
        // kept: a later attempt with this state would have to begin a new upload.
        QCOMPARE(s().conta("drive/carica_parte"), 0);
        QVERIFY(!ripresa->caricamento);
    }

    // One part is held in memory whole, so the service's part size is bounded; a size beyond the
    // bound that the file's own size keeps small is harmless.
    void bloccoEnorme_data()
    {
        // What counts is the smaller of the part size and the file size. With 6 GiB parts the
        // first file goes as a single part of 3000 bytes, while the second would need a part one
        // byte above 128 MiB.
        QTest::addColumn<qint64>("dimensione");
        QTest::addColumn<QString>("parti"); // the sizes of the parts sent; "rifiuto" when refused
        QTest::newRow("file piccolo") << qint64(3000) << "3000";
        QTest::newRow("file oltre il massimo di una parte") << qint64(128 * 1024 * 1024 + 1) << "rifiuto";
    }

    void bloccoEnorme()
    {
        QFETCH(qint64, dimensione);
        QFETCH(QString, parti);
        {
            std::lock_guard l(s().mutex());
            // The LL suffix makes the product 64 bits wide; 6 GiB does not fit in 32 bits.
            drive(s()).blocco = 6LL * 1024 * 1024 * 1024;
        }
        // Sparse: the disk holds none of it, and only the fingerprint reads it.
        const QString f = percorso(QStringLiteral("enorme.bin"));
        {
            QFile file(f);
            // Extending the file by resize leaves its content as zeros. The inner block closes it
            // before the upload opens it.
            QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(dimensione));
        }
        auto ripresa = std::make_shared<RipresaCaricamento>();
        QString esito;
        try {
            aspetta(api->carica(f, ripresa));
        } catch (const ErroreTipo &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("«blocco»")), e.what());
            esito = QStringLiteral("rifiuto");
        }
        QStringList inviate;
        for (const auto &r : s().registro("drive/carica_parte"))
            inviate << QString::number(r.dimensioneCorpo);
        // When nothing was thrown the sizes actually sent are compared, otherwise the word for the
        // refusal. The check after it makes sure the refusal came before the first part.
        QCOMPARE(esito.isEmpty() ? inviate.join(QLatin1Char(',')) : esito, parti);
        if (!esito.isEmpty())
            QVERIFY(inviate.isEmpty());
    }

    // The first attempt stops at part 3; the next one sends parts 3 to 5 only.
    void ripresa_data()
    {
        // In the first two rows the state says 3, so progress opens at 3 parts of 1000 bytes. In
        // the last it is set back to 1: part 1 goes out again, the service asks for 3, and part 2
        // is skipped.
        QTest::addColumn<bool>("annulla");
        QTest::addColumn<int>("indiceForzato"); // the state moved back by hand; -1: left alone
        QTest::addColumn<QString>("secondaVolta");
        QTest::addColumn<qint64>("primoAvanzamento");
        QTest::newRow("rifiuto") << false << -1 << "3,4,5" << qint64(3000);
        QTest::newRow("annullato") << true << -1 << "3,4,5" << qint64(3000);
        // The service has more than the state says: it names the part it wants, and the upload jumps.
        QTest::newRow("stato indietro") << false << 1 << "1,3,4,5" << qint64(1000);
    }

    void ripresa()
    {
        QFETCH(bool, annulla);
        QFETCH(int, indiceForzato);
        QFETCH(QString, secondaVolta);
        QFETCH(qint64, primoAvanzamento);
        const QByteArray byte = byteDiProva(5500, 'r');
        const QString f = file(QStringLiteral("ripresa.bin"), byte);
        auto ripresa = std::make_shared<RipresaCaricamento>();
        // The fault strikes once, so the same part is accepted on the second attempt.
        if (!annulla)
            guastoParte(3, {.stato = 422, .volte = 1});
        // The cancel test turns true when the state reaches index 3, that is, once parts 0 to 2
        // are accepted. Part 3 is then not sent, while in the refused case it does reach the
        // service and appears in the registry.
        const auto e = erroreDi(api->carica(f, ripresa, {.annullato = [annulla, ripresa] { return annulla && ripresa->indice == 3; }}));
        QVERIFY(e);
        QCOMPARE(e->messaggio, annulla ? QStringLiteral("Caricamento annullato.") : QStringLiteral("Guasto di prova sulla parte 3."));
        QCOMPARE(ripresa->indice, qint64(3));
        QCOMPARE(partiInviate(), annulla ? QStringLiteral("0,1,2") : QStringLiteral("0,1,2,3"));

        if (indiceForzato >= 0)
            ripresa->indice = indiceForzato;
        // Emptied so that the checks below see the second attempt alone. No begin request among
        // them proves that the same upload went on.
        s().svuotaRegistro();
        QList<qint64> avanzamenti;
        const Nodo n = aspetta(api->carica(f, ripresa, {.avanzamento = [&avanzamenti](qint64 fatti, qint64) { avanzamenti.append(fatti); }}));
        QCOMPARE(partiInviate(), secondaVolta);
        QCOMPARE(s().conta("drive/carica_inizia"), 0);
        QCOMPARE(avanzamenti.first(), primoAvanzamento);
        QCOMPARE(contenutoNelServizio(n.id), byte);
    }

    void caricamentoDimenticato()
    {
        // At part 2 the service drops the upload, so its identifier is worth nothing from then on
        // and a retry of the part could not help.
        guastoParte(2, {.volte = 1, .dimentica = true});
        const QByteArray byte = byteDiProva(5500, 'd');
        const QString f = file(QStringLiteral("dimenticato.bin"), byte);
        auto ripresa = std::make_shared<RipresaCaricamento>();
        const auto e = erroreDi(api->carica(f, ripresa));
        QVERIFY(e);
        // The call ends with this error and does not start over by itself. It leaves a cleared
        // state, with no identifier and index 0, so the caller's next carica begins a new upload
        // from the first part.
        QCOMPARE(e->messaggio, QStringLiteral("Il caricamento sul server è scaduto: riprovo da capo."));
        QCOMPARE(e->stato, 0);
        QVERIFY(!ripresa->caricamento);
        QCOMPARE(ripresa->indice, qint64(0));

        s().svuotaRegistro();
        const Nodo n = aspetta(api->carica(f, ripresa));
        QCOMPARE(s().conta("drive/carica_inizia"), 1);
        QCOMPARE(partiInviate(), QStringLiteral("0,1,2,3,4,5"));
        QCOMPARE(contenutoNelServizio(n.id), byte);
    }

    // The service completes the finish but answers after the client gave up waiting.
    void fineTardiva_data()
    {
        QTest::addColumn<bool>("nomeOccupato"); // the service gave the item a distinct name
        QTest::addColumn<bool>("fileCambiato"); // the file was edited before the next attempt
        QTest::newRow("stesso file") << false << false;
        QTest::newRow("nome distinto") << true << false;
        QTest::newRow("file cambiato") << false << true;
    }

    void fineTardiva()
    {
        QFETCH(bool, nomeOccupato);
        QFETCH(bool, fileCambiato);
        qint64 progetti = 0;
        {
            std::lock_guard l(s().mutex());
            auto &d = drive(s());
            progetti = d.creaCartella("Progetti", std::nullopt, std::nullopt, s().adesso()).id;
            // A second item in the folder, so that the new one has to be told apart from its
            // neighbours and not taken as the only child.
            d.creaFile("altro.txt", progetti, std::nullopt, "altro", s().adesso());
            if (nomeOccupato)
                d.creaFile("relazione.txt", progetti, std::nullopt, "la prima relazione", s().adesso());
        }
        const QByteArray byte = byteDiProva(2500, 'f');
        const QString f = file(QStringLiteral("relazione.txt"), byte);
        auto ripresa = std::make_shared<RipresaCaricamento>();
        // Just the limit on the finish is lowered; the parts before it keep the default time.
        tempiTrasferimento.fine = 300ms;
        // The finish is done and its answer held until the client has given up, however slow the
        // machine.
        auto trattieni = std::make_shared<std::atomic<bool>>(false);
        s().guasto("drive/carica_fine", Guasto{.volte = 1, .trattieni = trattieni});
        const auto e = erroreDi(api->carica(f, ripresa, {.parent = progetti}));
        *trattieni = true;
        QVERIFY(e);
        QCOMPARE(e->messaggio, QStringLiteral("Il server non risponde. Riprova tra poco."));
        // The state records that the finish was asked for and how many times it was tried. The
        // next attempt needs this to tell an upload that may already be complete from one stopped
        // among its parts.
        QVERIFY(ripresa->inviato);
        QCOMPARE(ripresa->tentativiFine, 1);

        // The service may still be finishing when the client gives up on a loaded machine.
        qint64 creato = 0;
        // The lock is taken anew at each poll and released between polls, so the service can
        // complete the item meanwhile. When the name was taken, the item is looked for as
        // "relazione (2).txt".
        const auto creatoOra = [&] {
            std::lock_guard l(s().mutex());
            const auto *n = drive(s()).figlioPerNome(progetti, std::nullopt, nomeOccupato ? "relazione (2).txt" : "relazione.txt");
            creato = n ? n->id : 0;
            return creato != 0;
        };
        QTRY_VERIFY(creatoOra());
        // Both the size, 2600 against 2500, and the bytes differ from the first content.
        const QByteArray nuovo = byteDiProva(2600, 'g');
        if (fileCambiato)
            scrivi(f, nuovo);
        s().svuotaRegistro();
        const Nodo n = aspetta(api->carica(f, ripresa, {.parent = progetti}));
        // In all three rows the second attempt ends on the item made by the late finish, so no
        // duplicate appears beside it.
        QCOMPARE(n.id, creato);
        QVERIFY(!ripresa->caricamento);
        QCOMPARE(ripresa->tentativiFine, 0);
        if (fileCambiato) {
            // A new upload, as a new version of the item the late finish created.
            const auto inizio = s().registro("drive/carica_inizia");
            QCOMPARE(inizio.size(), size_t(1));
            // The default of 0 makes a missing field fail the comparison, since the id in creato
            // was seen to be different from zero.
            QCOMPARE(inizio.at(0).json.value("sostituisci_id", 0LL), creato);
            QCOMPARE(contenutoNelServizio(creato), nuovo);
            QCOMPARE(n.versione, qint64(2));
        } else {
            // With the file unchanged no part is sent again: the finish is repeated once and this
            // time its answer arrives.
            QCOMPARE(partiInviate(), QString());
            QCOMPARE(s().conta("drive/carica_fine"), 1);
            QCOMPARE(contenutoNelServizio(creato), byte);
        }
    }

    // The state is filled in by hand as if the upload had begun and part 0 had been accepted.
    // Fingerprint and size are those of the real file, so the upload is taken up where it stands
    // and not begun again.
    void senzaRete()
    {
        const QByteArray byte = byteDiProva(3000, 'n');
        const QString f = file(QStringLiteral("senza-rete.bin"), byte);
        auto ripresa = std::make_shared<RipresaCaricamento>();
        ripresa->caricamento = QStringLiteral("car-1");
        ripresa->blocco = 1000;
        ripresa->indice = 1;
        ripresa->sha256 = aspetta(api->impronta(f));
        ripresa->dimensione = byte.size();
        quint16 porta = 0;
        {
            // Listening without a port number lets the system pick a free one. The server is
            // destroyed at the end of the block, so nothing answers on that port and the
            // connection is refused.
            QTcpServer occupa;
            QVERIFY(occupa.listen(QHostAddress::LocalHost));
            porta = occupa.serverPort();
        }
        const QByteArray prima = qgetenv("OMBRIVEX_CONSOLE_URL");
        qputenv("OMBRIVEX_CONSOLE_URL", QByteArray("http://127.0.0.1:") + QByteArray::number(porta));
        const auto e = erroreDi(api->carica(f, ripresa));
        // Put back before the checks, because a failed check leaves the function at once and would
        // keep the dead address for the tests that follow.
        qputenv("OMBRIVEX_CONSOLE_URL", prima);
        QVERIFY(e);
        QCOMPARE(e->messaggio, QStringLiteral("Connessione persa durante il trasferimento. Riprova quando torna la rete."));
        QCOMPARE(e->stato, 0);
        // A lost network must not cost the work done: identifier and index are as before the
        // attempt, so the upload can go on from part 1.
        QCOMPARE(ripresa->caricamento, QStringLiteral("car-1"));
        QCOMPARE(ripresa->indice, qint64(1));
    }

    // A request sent ahead serves only the download of its own item: handed to another's, that
    // one is asked for anew, and what lands is always the item's own content.
    void richiestaAnticipata()
    {
        const qint64 a = fileNelServizio("a.txt", "contenuto di a");
        const qint64 b = fileNelServizio("b.txt", "contenuto di b");
        const OpzioniScaricamento opzioni;
        const QString perA = percorso(QStringLiteral("a.txt"));
        const QString perB = percorso(QStringLiteral("b.txt"));
        auto avviato = api->avviaScarica(a);
        // Waits until the early request has reached the service, so that the counts that follow
        // are exact.
        QTRY_COMPARE(s().conta("drive/scarica"), 1);
        QCOMPARE(aspetta(api->scaricaAvviato(std::move(avviato), b, perB, 14, opzioni)), perB);
        QCOMPARE(leggi(perB), QByteArray("contenuto di b"));
        // The request made for a does not serve b, so a second one went out. Further down the
        // count rises by one only, because the early request for a is the very one its download
        // uses.
        QCOMPARE(s().conta("drive/scarica"), 2);
        avviato = api->avviaScarica(a);
        QCOMPARE(aspetta(api->scaricaAvviato(std::move(avviato), a, perA, 14, opzioni)), perA);
        QCOMPARE(leggi(perA), QByteArray("contenuto di a"));
        QCOMPARE(s().conta("drive/scarica"), 3);
    }

    // A body that does not arrive whole leaves no partial file and the old target as it was.
    void scaricamentoInterrotto_data()
    {
        QTest::addColumn<QString>("come");
        QTest::addColumn<QString>("messaggio");
        const QString fermo = QStringLiteral("Il trasferimento si è fermato (nessun dato da oltre un minuto). Riprova.");
        QTest::newRow("connessione chiusa a metà") << "chiudi" << "Download incompleto: la connessione si è interrotta. Riprova.";
        QTest::newRow("fermo a metà") << "ferma" << fermo;
        QTest::newRow("fermo prima del corpo") << "blocca" << fermo;
    }

    void scaricamentoInterrotto()
    {
        QFETCH(QString, come);
        QFETCH(QString, messaggio);
        const qint64 id = fileNelServizio("mille.bin", byteDiProva(1000).toStdString());
        // Only a body that stops meets the inactivity limit: a closed connection keeps the minute,
        // so that a slow machine's pause in the body is never taken for a stop.
        if (come != QLatin1String("chiudi"))
            tempiTrasferimento.inattivita = 300ms;
        // Three ways to stop: the connection closes after 600 of 1000 bytes, no answer comes at
        // all, or the body halts at 600 bytes with the connection still open. Only the first can
        // be noticed without waiting for a limit.
        if (come == QLatin1String("chiudi"))
            s().guasto("drive/scarica", Guasto{.chiudiDopo = 600});
        else if (come == QLatin1String("blocca"))
            s().guasto("drive/scarica", Guasto{.blocca = true});
        else {
            std::lock_guard l(s().mutex());
            trasferimenti(s()).bloccaDopo = 600;
        }
        const QString destinazione = file(QStringLiteral("mille.bin"), "vecchio contenuto");
        const auto e = erroreDi(api->scarica(id, destinazione, 1000));
        QVERIFY(e);
        QCOMPARE(e->messaggio, messaggio);
        // Zero marks an error that is not an HTTP answer with a failure status, as for the lost
        // network and the cancelled transfers.
        QCOMPARE(e->stato, 0);
        QCOMPARE(leggi(destinazione), QByteArray("vecchio contenuto"));
        QVERIFY(!QFile::exists(destinazione + QStringLiteral(".omdrive-parziale")));
    }

    // The user stops a download: before it starts, or while its body is silent (the inactivity
    // limit is far away, so only the cancel test can end it).
    void scaricamentoAnnullato_data()
    {
        QTest::addColumn<bool>("subito");
        QTest::newRow("prima della richiesta") << true;
        QTest::newRow("corpo fermo") << false;
    }

    void scaricamentoAnnullato()
    {
        QFETCH(bool, subito);
        const qint64 id = fileNelServizio("annullato.bin", byteDiProva(1000).toStdString());
        {
            std::lock_guard l(s().mutex());
            // The body halts at 600 of 1000 bytes, so the download cannot finish before the cancel
            // takes effect.
            trasferimenti(s()).bloccaDopo = 600;
        }
        const QString destinazione = file(QStringLiteral("annullato.bin"), "vecchio contenuto");
        bool annulla = subito;
        // Asked once 600 bytes are in: from the next turn of the event loop, while the body waits.
        auto avanzamento = [&annulla](qint64 fatti, qint64) {
            if (fatti == 600)
                QTimer::singleShot(0, [&annulla] { annulla = true; });
        };
        const auto e = erroreDi(api->scarica(id, destinazione, 1000, {.avanzamento = avanzamento, .annullato = [&annulla] { return annulla; }}));
        QVERIFY(e);
        QCOMPARE(e->messaggio, QStringLiteral("Download annullato."));
        QCOMPARE(e->stato, 0);
        // A cancel that is already set when the download starts stops it before any request is
        // sent.
        QCOMPARE(s().conta("drive/scarica"), subito ? 0 : 1);
        QCOMPARE(leggi(destinazione), QByteArray("vecchio contenuto"));
        QVERIFY(!QFile::exists(destinazione + QStringLiteral(".omdrive-parziale")));
    }

    void erroriDelDownload_data()
    {
        QTest::addColumn<int>("stato");
        QTest::addColumn<QString>("corpo");
        QTest::addColumn<int>("statoErrore");
        QTest::addColumn<QString>("messaggio");
        const QString soloVisione = QStringLiteral("Questo file è «solo visione»: puoi aprirlo nell'app ma non scaricarlo. "
                                                   "Se ti serve una copia chiedi a Ombrivex.");
        QTest::newRow("solo visione") << 403 << R"({"success":false,"errore":"download_non_consentito"})" << 403 << soloVisione;
        // The error code decides, not the status: found under "data" in a 400, it still gives
        // status 403 and the view-only text, and the message "x" is not shown.
        QTest::newRow("solo visione in data con 400") << 400 << R"({"success":false,"data":{"errore":"download_non_consentito"},"message":"x"})"
                                                      << 403 << soloVisione;
        // A body that is not JSON has no message to offer, so a fixed text is used and the status
        // is kept. In the next row the failure status wins over a body that claims success.
        QTest::newRow("pagina html 404") << 404 << "<html>Non trovato</html>" << 404 << "Risposta non valida dal server.";
        QTest::newRow("successo con 500") << 500 << R"({"success":true,"data":{}})" << 500 << "Download non riuscito (500).";
        QTest::newRow("messaggio del servizio") << 422 << R"({"success":false,"message":"Versione inesistente."})" << 422 << "Versione inesistente.";
    }

    void erroriDelDownload()
    {
        QFETCH(int, stato);
        QFETCH(QString, corpo);
        QFETCH(int, statoErrore);
        QFETCH(QString, messaggio);
        const qint64 id = fileNelServizio("errore.bin", "contenuto");
        s().guasto("drive/scarica", Guasto{.stato = stato, .corpo = corpo.toStdString(),
                                           .tipoContenuto = corpo.startsWith('<') ? "text/html" : "application/json"});
        const QString destinazione = percorso(QStringLiteral("errore.bin"));
        const auto e = erroreDi(api->scarica(id, destinazione, 9));
        QVERIFY(e);
        QCOMPARE(e->messaggio, messaggio);
        QCOMPARE(e->stato, statoErrore);
        QVERIFY(!QFile::exists(destinazione));
        QVERIFY(!QFile::exists(destinazione + QStringLiteral(".omdrive-parziale")));
    }

    void soloVisioneVersioniEAnteprima()
    {
        // The id is copied out so that the references to the service's data are not used after the
        // lock is released.
        qint64 id = 0;
        {
            std::lock_guard l(s().mutex());
            auto &d = drive(s());
            auto &n = d.creaFile("riservato.pdf", std::nullopt, std::nullopt, "prima", s().adesso());
            d.nuovaVersione(n, "seconda", s().adesso());
            n.scaricabile = false;
            id = n.id;
        }
        const QString destinazione = percorso(QStringLiteral("riservato.pdf"));
        const auto e = erroreDi(api->scarica(id, destinazione, 7));
        QVERIFY(e);
        QCOMPARE(e->stato, 403);
        QVERIFY(!QFile::exists(destinazione));

        // The preview flag lets the same item through although it cannot be downloaded. Version 1
        // is asked for while the current one is 2, so reading "prima" shows that the version was
        // honoured; the 5 is its length.
        aspetta(api->scarica(id, destinazione, 5, {.anteprima = true, .versione = 1}));
        QCOMPARE(leggi(destinazione), QByteArray("prima"));
        // The last entry, because the registry also holds the refused request made above.
        const auto r = s().registro("drive/scarica").back();
        QCOMPARE(r.query.find("versione")->second, std::string("1"));
        QCOMPARE(r.query.find("anteprima")->second, std::string("1"));
    }

    void senzaLunghezzaAnnunciata()
    {
        const QByteArray byte = byteDiProva(3000, 'l');
        const qint64 id = fileNelServizio("senza-lunghezza.bin", byte.toStdString());
        {
            std::lock_guard l(s().mutex());
            trasferimenti(s()).senzaLunghezza = true;
        }
        // The caller's size, 12345, is wrong on purpose: the body has 3000 bytes. With no length
        // announced it is passed on as the total in each progress call, but it is not used to
        // judge whether the body is complete.
        QSet<qint64> totali;
        qint64 ultimo = 0;
        const QString destinazione = percorso(QStringLiteral("senza-lunghezza.bin"));
        aspetta(api->scarica(id, destinazione, 12345, {.avanzamento = [&](qint64 fatti, qint64 totale) {
                                 ultimo = fatti;
                                 totali.insert(totale);
                             }}));
        QCOMPARE(leggi(destinazione), byte);
        QCOMPARE(ultimo, qint64(3000));
        QCOMPARE(totali, QSet<qint64>{12345});
    }

    // The target is a folder with something in it: the rename fails and the folder stays.
    void destinazioneNonSostituibile()
    {
        const qint64 id = fileNelServizio("cartella.bin", "contenuto");
        const QString destinazione = percorso(QStringLiteral("occupata"));
        QVERIFY(QDir().mkpath(destinazione));
        // Something inside the folder, so that it cannot be removed as an empty one to make room
        // for the file.
        scrivi(destinazione + QStringLiteral("/dentro.txt"), "resta");
        const auto e = erroreDi(api->scarica(id, destinazione, 9));
        QVERIFY(e);
        QVERIFY2(e->messaggio.startsWith(QStringLiteral("Non riesco a scrivere il file sul disco: ")), qPrintable(e->messaggio));
        QCOMPARE(leggi(destinazione + QStringLiteral("/dentro.txt")), QByteArray("resta"));
        QVERIFY(!QFile::exists(destinazione + QStringLiteral(".omdrive-parziale")));
    }

    void rinnovoDelDownload_data()
    {
        QTest::addColumn<bool>("rinnovato");
        QTest::newRow("rinnovo riuscito") << true;
        QTest::newRow("rinnovo rifiutato") << false;
    }

    void rinnovoDelDownload()
    {
        QFETCH(bool, rinnovato);
        const qint64 id = fileNelServizio("rinnovo.bin", "dopo il rinnovo");
        // The token the api holds is made invalid, so the first request is answered with a refusal
        // and the renewal comes into play.
        s().revocaToken(api->token->toStdString());
        int sessioniFinite = 0;
        // The lambda only calls the coroutine function and hands back its task, so the captured
        // values are passed on at once and not read later.
        api->rinnova = [this, rinnovato] { return rinnovaCon(&s(), api.get(), rinnovato); };
        api->sessioneFinita = [&sessioniFinite] { ++sessioniFinite; };
        const QString destinazione = percorso(QStringLiteral("rinnovo.bin"));
        if (rinnovato) {
            aspetta(api->scarica(id, destinazione, 15));
            QCOMPARE(leggi(destinazione), QByteArray("dopo il rinnovo"));
            QCOMPARE(sessioniFinite, 0);
        } else {
            const auto e = erroreDi(api->scarica(id, destinazione, 15));
            QVERIFY(e);
            QCOMPARE(e->messaggio, QStringLiteral("La sessione è scaduta: accedi di nuovo."));
            QCOMPARE(e->stato, 401);
            // When the renewal is refused the end of the session is announced exactly once, and
            // the download is not tried again.
            QCOMPARE(sessioniFinite, 1);
        }
        // The refused request counts too: a renewal that works gives that one and its repetition,
        // a refused renewal gives that one alone.
        QCOMPARE(s().conta("drive/scarica"), rinnovato ? 2 : 1);
    }

    // Without a part size from the service the parts are of 8 MiB.
    void cloudAndataERitorno()
    {
        {
            // The cloud and its "Documenti" folder are set up directly in the service, and the
            // part size is cleared so that its answer carries none.
            std::lock_guard l(s().mutex());
            CloudProva c;
            c.id = 77;
            c.tipo = "webdav";
            c.etichetta = "WebDAV";
            c.nome = "Archivio";
            c.voci["Documenti"] = VoceCloudProva{.cartella = true};
            nuvole(s()).cloud[77] = c;
            trasferimenti(s()).bloccoCloud.reset();
        }
        // One byte more than 8388608 makes a second part of a single byte, which a larger default
        // part size would not produce.
        const QByteArray byte = byteDiProva(8388608 + 1, 'c');
        QList<qint64> avanzamenti;
        aspetta(api->cloudCarica(77, QStringLiteral("Documenti"), file(QStringLiteral("grande.bin"), byte),
                                 [&avanzamenti](qint64 fatti, qint64) { avanzamenti.append(fatti); }));
        QCOMPARE(partiInviate("drive/cloud_carica_parte"), QStringLiteral("0,1"));
        // One report after each part, with no opening zero, unlike the uploads made with carica.
        QCOMPARE(avanzamenti, (QList<qint64>{8388608, 8388609}));
        QCOMPARE(s().conta("drive/cloud_carica_fine"), 1);

        // The folder "scaricato" is not created here, so the download has to make it.
        const QString destinazione = percorso(QStringLiteral("scaricato/grande.bin"));
        aspetta(api->cloudScarica(77, QStringLiteral("Documenti/grande.bin"), destinazione));
        QVERIFY(leggi(destinazione) == byte);
    }
};

// Runs the tests with a core application: the event loop that network and timers need, without a
// display. The include below is required because a class with Q_OBJECT is defined in a source file
// and not in a header.
QTEST_GUILESS_MAIN(TestTrasferimenti)
#include "test_trasferimenti.moc"

// Creating, modifying and deleting items through the extension, against a fresh test service
// for every case: where the item lies (a space, a folder, the root, a virtual container, a
// linked cloud that may be changed or only viewed), what it is (folder, file, link) and who asks
// decide which requests leave the extension and what the system receives.

#include "banco_elementi.h"

#include "cloud_modello.h"
#include "drive_modello.h"

#include "finderlink/estensione.h"
#include "finderlink/mappa_cloud.h"

#include "piattaforma/sistema_finto.h"

#include <QFile>

using namespace om;
namespace fp = om::piattaforma::fp;
using om::prova::aspetta;

namespace {

// The texts below are compared whole with what BancoElementi::esito makes of an exception: the
// error's domain, its code and, for cocoa errors, the message inside «». A change of wording or
// punctuation in a message therefore breaks these cases. In the tables, each outcome with code 513
// goes with an empty action list: such a refusal is decided before any request leaves.
const QString qui = QStringLiteral("cocoa 513 «Qui non si possono creare file: usa uno spazio o una cartella.»");
const QString stessoCloud = QStringLiteral("cocoa 513 «Si può spostare solo dentro lo stesso cloud.»");
const QString solaVista = QStringLiteral("cocoa 513 «Su questo cloud puoi solo vedere.»");
// Expected both when the service no longer finds a node, after a request, and when the identifier
// or place leads nowhere, with no request at all.
const QString nessunElemento = QStringLiteral("fileProvider -1005");
const QString rifiutata = QStringLiteral("fileProvider -1006");

} // namespace

// Drives FileProviderExtension through its static calls and checks two things per row: the
// requests that the bench recorded and one line of text for the outcome, be it the resulting item
// or the error. Rows name items by aliases such as "n:Contratti" or "k:A:note.txt"; banco->id
// turns them into identifiers, espandi fills in the %name% parts of requests, and descrivi turns
// the result back into aliases. Qt runs a _data function before init, when no bench exists yet, so
// the tables cannot hold real identifiers and resolving must wait for the test body.
class TestFinderLinkScritture : public QObject
{
    Q_OBJECT

    QTemporaryDir dati;
    // Null outside a running row: init builds it, cleanup destroys it. Nodes and clouds changed by
    // one row are thus not seen by the next.
    std::unique_ptr<prova::BancoElementi> banco;
    // Kept across rows, since Qt Test uses one object for the whole run; this gives every copy in
    // the shared folder its own name: contenuto-1, contenuto-2 and so on.
    int contenuti = 0;

    // A private copy of the contents, as the system hands it over.
    QString copia(const QByteArray &byte)
    {
        const QString percorso = dati.filePath(QStringLiteral("contenuto-%1").arg(++contenuti));
        QFile f(percorso);
        // A short write counts as a failure too, because the expected requests state the exact
        // size. The helper returns a value, so QVERIFY, which returns nothing, cannot be used
        // here; qFatal ends the run instead.
        if (!f.open(QIODevice::WriteOnly) || f.write(byte) != byte.size())
            qFatal("copia dei contenuti non scritta");
        // Leaving the function closes the file and flushes its buffer, so the bytes are on disk
        // before the extension gets the path.
        return percorso;
    }
    QStringList attese(const QStringList &azioni) const
    {
        // Expansion happens here, at comparison time, because the numbers behind %Quadro% or %A%
        // belong to the bench of the current row.
        QStringList r;
        for (const auto &a : azioni)
            r.append(banco->espandi(a));
        return r;
    }
    // The item as the system knows it before the user changes it.
    std::shared_ptr<fp::ElementoDelSistema> attuale(const QString &id)
    {
        std::shared_ptr<fp::ElementoDelSistema> e;
        try {
            // The item comes from the extension's own lookup, so later changes start from the name
            // and parent the system would really hold.
            e = fp::ElementoDelSistema::da(*aspetta(FileProviderExtension::cerca(id)));
        } catch (...) {
            e = std::make_shared<fp::ElementoDelSistema>();
            e->id = id;
            e->idGenitore = fp::radice();
            e->nome = QStringLiteral("qualcosa");
        }
        // The result is dropped on purpose: the call clears the requests made by the lookup, so
        // that a later comparison sees those of the change alone.
        banco->azioni();
        return e;
    }
    // For the cases that build their item by hand. Success and failure both come back as text, so
    // one QCOMPARE covers either; the recorded requests are neither checked nor cleared here.
    QString modifica(std::shared_ptr<fp::ElementoDelSistema> e, fp::Campi cambiati, std::optional<QString> contenuto = std::nullopt)
    {
        try {
            return banco->descrivi(*aspetta(FileProviderExtension::modifica(e, cambiati, contenuto)));
        } catch (...) {
            return prova::BancoElementi::esito(std::current_exception());
        }
    }

private slots:
    void initTestCase()
    {
        // Both the private data and the files of copia live in this folder. A failure here makes
        // Qt Test skip all the cases rather than run them elsewhere.
        QVERIFY(dati.isValid());
        prova::usaDatiPrivati(dati);
        RICHIEDI_PORTACHIAVI();
    }
    void cleanupTestCase() { prova::scriviToken(QString()); }
    void init() { banco = std::make_unique<prova::BancoElementi>(); }
    void cleanup()
    {
        // The bench goes first, then the configuration its row used. Qt calls cleanup after a
        // failed row as well, so a failure does not leave a configuration behind for the following
        // row.
        banco.reset();
        prova::togliConfigurazione();
    }

    // An outcome reads "item in parent «name»". The new node's number is unknown beforehand, so it
    // appears as "n-nuovo".
    void crea_data()
    {
        QTest::addColumn<QString>("conto");
        QTest::addColumn<QString>("genitore");
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("tipo"); // "cartella", "file", "file senza contenuto", "senza tipo", "collegamento", "alias"
        QTest::addColumn<QString>("senzaDati"); // an action answered with a success without data
        QTest::addColumn<QStringList>("azioni");
        QTest::addColumn<QString>("esito");

        // The part request is listed by name alone, without a body, while the closing request is
        // expected with an empty object.
        const QStringList carica{"drive/carica_parte", "drive/carica_fine {}"};
        // Puts the row's opening request in front of the two common steps. The contents are the
        // five bytes of "ciao!", hence "dimensione":5 in the rows and a single part.
        auto caricaCon = [&](const QString &inizio) { return QStringList{"drive/carica_inizia " + inizio} + carica; };

        // Folders of the service.
        QTest::newRow("cartella nello spazio del team") << "staff" << "s-team" << "Nuova" << "cartella" << ""
            << QStringList{R"(drive/crea_cartella {"nome":"Nuova"})"} << "n-nuovo in s-team «Nuova»";
        // A client's space is expressed by cliente_id, taken from "s-101". The team's space in the
        // row above sends neither cliente_id nor parent_id.
        QTest::newRow("cartella nello spazio di un cliente") << "staff" << "s-101" << "Nuova" << "cartella" << ""
            << QStringList{R"(drive/crea_cartella {"nome":"Nuova","cliente_id":101})"} << "n-nuovo in s-101 «Nuova»";
        // Inside a folder parent_id is sufficient: no cliente_id goes with it, even if the folder
        // belongs to a client's space.
        QTest::newRow("cartella in una cartella") << "staff" << "n:Contratti" << "Nuova" << "cartella" << ""
            << QStringList{R"(drive/crea_cartella {"nome":"Nuova","parent_id":%Contratti%})"} << "n-nuovo in n:Contratti «Nuova»";
        // For a client the root stands for their own space, so the request carries cliente_id 101,
        // yet the result must name the root as parent, not "s-101".
        QTest::newRow("cartella del cliente nella radice") << "cliente" << "radice" << "Nuova" << "cartella" << ""
            << QStringList{R"(drive/crea_cartella {"nome":"Nuova","cliente_id":101})"} << "n-nuovo in radice «Nuova»";
        // For staff the root only gathers containers and has no place of its own on the service,
        // so the refusal comes without a request.
        QTest::newRow("cartella dello staff nella radice") << "staff" << "radice" << "Varie" << "cartella" << "" << QStringList() << qui;
        // The extension does not judge this permission itself: the request leaves, the service
        // refuses it and the refusal becomes a cocoa 512 with the folder's name.
        QTest::newRow("cartella in una cartella in sola vista") << "cliente" << "n:Circolari" << "Nuova" << "cartella" << ""
            << QStringList{R"(drive/crea_cartella {"nome":"Nuova","parent_id":%Circolari%})"}
            << "cocoa 512 «Hai solo il permesso di vedere «Circolari»: non puoi modificarlo.»";
        QTest::newRow("cartella che esiste già") << "staff" << "s-team" << "Contratti" << "cartella" << ""
            << QStringList{R"(drive/crea_cartella {"nome":"Contratti"})"}
            << "cocoa 512 «Esiste già un elemento chiamato «Contratti» in questa posizione.»";
        QTest::newRow("cartella in una cartella sparita") << "staff" << "n:ignoto" << "Nuova" << "cartella" << ""
            << QStringList{R"(drive/crea_cartella {"nome":"Nuova","parent_id":%ignoto%})"} << nessunElemento;
        // The service says yes but describes no folder, so there is no item to give the system.
        // The outcome must be an error that mentions the creation, not an invented item.
        QTest::newRow("risposta senza la cartella") << "staff" << "s-team" << "Nuova" << "cartella" << "drive/crea_cartella"
            << QStringList{R"(drive/crea_cartella {"nome":"Nuova"})"}
            << "cocoa 512 «Il server non ha descritto «Nuova» dopo averlo creato: aggiorna la cartella per vederlo.»";

        // The virtual containers of the root.
        QTest::newRow("cartella col nome dello spazio del team") << "staff" << "radice" << "Spazio di Ombrivex" << "cartella" << ""
            << QStringList() << "s-team in radice «Spazio di Ombrivex»";
        // The name ends in a plain "a" followed by the combining accent U+0300. It must match the
        // cloud «Società» after Unicode normalisation; a comparison of raw characters would miss
        // it and end in the root's refusal.
        QTest::newRow("cartella col nome di un cloud scritto in un'altra forma") << "staff" << "radice" << QStringLiteral("Societa\u0300")
            << "cartella" << "" << QStringList() << QStringLiteral("c:B in radice «Società»");
        // Letter case does count: this name matches no container, so the row falls through to the
        // ordinary refusal for the staff root.
        QTest::newRow("cartella col nome dello spazio in minuscolo") << "staff" << "radice" << "spazio di ombrivex" << "cartella" << ""
            << QStringList() << qui;
        // A folder can be answered with the existing container of that name, a file cannot, so it
        // gets its own message. The doubled « is the frame added by esito followed by the
        // message's own quotation mark.
        QTest::newRow("file col nome dello spazio del team") << "staff" << "radice" << "Spazio di Ombrivex" << "file" << ""
            << QStringList() << "cocoa 513 ««Spazio di Ombrivex» è già il nome di una cartella di Ombrivex Drive: scegli un altro nome.»";
        // A client may put files in the root, so without the check on names this one would be
        // uploaded next to the container it shares its name with.
        QTest::newRow("file del cliente col nome dei condivisi") << "cliente" << "radice" << "Condivisi con me" << "file" << ""
            << QStringList() << "cocoa 513 ««Condivisi con me» è già il nome di una cartella di Ombrivex Drive: scegli un altro nome.»";

        // Files of the service.
        QTest::newRow("file del cliente nella radice") << "cliente" << "radice" << "nuovo.txt" << "file" << ""
            << caricaCon(R"({"nome":"nuovo.txt","dimensione":5,"cliente_id":101})") << "n-nuovo in radice «nuovo.txt»";
        QTest::newRow("file nello spazio del team") << "staff" << "s-team" << "nuovo.txt" << "file" << ""
            << caricaCon(R"({"nome":"nuovo.txt","dimensione":5})") << "n-nuovo in s-team «nuovo.txt»";
        QTest::newRow("file in una cartella") << "staff" << "n:Contratti" << "nuovo.txt" << "file" << ""
            << caricaCon(R"({"nome":"nuovo.txt","dimensione":5,"parent_id":%Contratti%})") << "n-nuovo in n:Contratti «nuovo.txt»";
        // A missing type is treated as a file, so the contents are uploaded and no folder is
        // created.
        QTest::newRow("file di un tipo non detto") << "staff" << "s-team" << "LEGGIMI" << "senza tipo" << ""
            << caricaCon(R"({"nome":"LEGGIMI","dimensione":5})") << "n-nuovo in s-team «LEGGIMI»";
        QTest::newRow("file nei condivisi") << "cliente" << "condivisi" << "nuovo.txt" << "file" << "" << QStringList() << qui;
        // Without contents the creation stops before carica_inizia, leaving no upload begun on the
        // service.
        QTest::newRow("file senza contenuto") << "staff" << "s-team" << "vuoto.txt" << "file senza contenuto" << ""
            << QStringList() << "fileProvider -2005";
        // All three upload steps go through and only the last answer lacks the node; the error is
        // the same as for a folder that was not described.
        QTest::newRow("caricamento senza il nodo") << "staff" << "s-team" << "nuovo.txt" << "file" << "drive/carica_fine"
            << caricaCon(R"({"nome":"nuovo.txt","dimensione":5})")
            << "cocoa 512 «Il server non ha descritto «nuovo.txt» dopo averlo creato: aggiorna la cartella per vederlo.»";

        // Anywhere else.
        QTest::newRow("nel cestino") << "staff" << "cestino" << "Nuova" << "cartella" << "" << QStringList() << nessunElemento;
        // Links are not sent to the service: the item handed in comes back as the result, which
        // the outcome shows as "modello", with the name and parent it had.
        QTest::newRow("collegamento simbolico") << "staff" << "s-team" << "scorciatoia" << "collegamento" << ""
            << QStringList() << "modello in s-team «scorciatoia»";
        // The type is considered before the place: a linked cloud makes no request for an alias
        // either.
        QTest::newRow("alias in un cloud") << "staff" << "c:A" << "scorciatoia" << "alias" << "" << QStringList()
                                           << "modello in c:A «scorciatoia»";
        QTest::newRow("senza configurazione") << "nessuno" << "s-team" << "Nuova" << "cartella" << "" << QStringList()
                                              << "fileProvider -1000";

        // Linked clouds.
        QTest::newRow("cartella nella radice di un cloud") << "staff" << "c:A" << "Nuova" << "cartella" << ""
            << QStringList{R"(drive/cloud_operazione {"id":%A%,"azione":"cartella","percorso":"","nome":"Nuova"})",
                           R"(drive/cloud_info {"id":%A%,"percorso":"Nuova"})"}
            << "k:A:Nuova in c:A «Nuova»";
        // Paths are relative to the cloud's root. The folder and the name travel apart in the
        // opening request; once the upload has ended, cloud_info asks for the joined path
        // "Documenti/nuovo.txt" to describe the result.
        QTest::newRow("file in una cartella di un cloud") << "staff" << "k:A:Documenti" << "nuovo.txt" << "file" << ""
            << QStringList{R"(drive/cloud_carica_inizia {"id":%A%,"cartella":"Documenti","nome":"nuovo.txt","dimensione":5})",
                           "drive/cloud_carica_parte", "drive/cloud_carica_fine {}",
                           R"(drive/cloud_info {"id":%A%,"percorso":"Documenti/nuovo.txt"})"}
            << "k:A:Documenti/nuovo.txt in k:A:Documenti «nuovo.txt»";
        QTest::newRow("file senza contenuto in un cloud") << "staff" << "c:A" << "vuoto.txt" << "file senza contenuto" << ""
            << QStringList() << "fileProvider -2005";
        QTest::newRow("cloud in sola vista") << "staff" << "c:C" << "nuovo.txt" << "file" << "" << QStringList() << solaVista;
        // A cloud the extension does not know gets the same answer as one it may only view, and
        // nothing is asked of the service.
        QTest::newRow("cloud non configurato") << "staff" << "c:ignoto" << "Nuova" << "cartella" << "" << QStringList() << solaVista;
    }
    void crea()
    {
        QFETCH(QString, conto);
        QFETCH(QString, genitore);
        QFETCH(QString, nome);
        QFETCH(QString, tipo);
        QFETCH(QString, senzaDati);
        QFETCH(QStringList, azioni);
        QFETCH(QString, esito);
        // The account is configured before any alias is resolved or any call made, as both depend
        // on who is asking.
        banco->configura(conto);
        if (!senzaDati.isEmpty())
            banco->senzaDati(senzaDati.toStdString());

        auto modello = std::make_shared<fp::ElementoDelSistema>();
        // A provisional identifier, as the item has none on the service yet; a real creation must
        // return a different one.
        modello->id = QStringLiteral("@nuovo-1");
        modello->idGenitore = banco->id(genitore);
        modello->nome = nome;
        std::optional<QString> contenuto;
        // "file" and "file senza contenuto" both reach the last branch, which looks up the text
        // after the last dot, "txt" for "nuovo.txt". A name with no dot is looked up whole, and an
        // unknown extension falls back to plain data. "senza tipo" leaves the type unset.
        if (tipo == "cartella")
            modello->tipo = fp::TipoContenuto::cartella();
        else if (tipo == "collegamento")
            modello->tipo = fp::TipoContenuto::collegamentoSimbolico();
        else if (tipo == "alias")
            modello->tipo = fp::TipoContenuto::alias();
        else if (tipo != "senza tipo")
            modello->tipo = fp::TipoContenuto::perEstensione(nome.section(QLatin1Char('.'), -1)).value_or(fp::TipoContenuto::dati());
        // "file senza contenuto" is left out here, so it arrives with a file's type but no path,
        // which is the very case it tests.
        if (tipo == "file" || tipo == "senza tipo")
            contenuto = copia("ciao!");

        QString ottenuto;
        try {
            ottenuto = banco->descrivi(*aspetta(FileProviderExtension::crea(modello, contenuto)));
        } catch (...) {
            ottenuto = prova::BancoElementi::esito(std::current_exception());
        }
        // Requests are compared first: QCOMPARE leaves the function on a mismatch, so a wrong
        // request is reported ahead of the outcome it caused.
        QCOMPARE(banco->azioni(), attese(azioni));
        QCOMPARE(ottenuto, esito);
    }

    // "cambiati" is a comma-separated list. The name and parent columns are read only if their
    // field is listed, so they stay empty in the other rows.
    void modifica_data()
    {
        QTest::addColumn<QString>("conto");
        QTest::addColumn<QString>("elemento");
        QTest::addColumn<QString>("cambiati"); // "nome", "genitore", "contenuto", "contenuto senza file", "date"
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("genitore");
        QTest::addColumn<QStringList>("azioni");
        QTest::addColumn<QString>("esito");

        // The argument is itself a %name% mark: nodo.arg("%Quadro%") gives drive/nodo
        // {"id":%Quadro%}, and espandi later puts the number in. This request closes every
        // successful change of a node, since the result is built from a fresh reading.
        const QString nodo = QStringLiteral(R"(drive/nodo {"id":%1})");
        const QString quadro = nodo.arg("%Quadro%");
        const QString listino = nodo.arg("%Listino%");
        // "nuovo contenuto" is 15 bytes long. sostituisci_id makes the upload replace the node's
        // contents instead of creating a second file.
        const QStringList caricaListino{R"(drive/carica_inizia {"nome":"Listino 2025.xlsx","dimensione":15,"sostituisci_id":%Listino%})",
                                        "drive/carica_parte", "drive/carica_fine {}"};

        // Items of the service.
        QTest::newRow("rinomina un file") << "staff" << "n:Quadro" << "nome" << "Quadro firmato.pdf" << ""
            << QStringList{R"(drive/rinomina {"id":%Quadro%,"nome":"Quadro firmato.pdf"})", quadro}
            << "n:Quadro in n:Contratti «Quadro firmato.pdf»";
        // The move goes before the rename, and the node is read once, after both. If the rename
        // fails, the move has already been made, as spostatoMaNonRinominato checks.
        QTest::newRow("sposta in uno spazio e rinomina") << "staff" << "n:Quadro" << "nome,genitore" << "Q.pdf" << "s-101"
            << QStringList{R"(drive/sposta {"id":%Quadro%,"cliente_id":101})", R"(drive/rinomina {"id":%Quadro%,"nome":"Q.pdf"})", quadro}
            << "n:Quadro in s-101 «Q.pdf»";
        QTest::newRow("sposta nello spazio del team") << "staff" << "n:Quadro" << "genitore" << "" << "s-team"
            << QStringList{R"(drive/sposta {"id":%Quadro%})", quadro} << "n:Quadro in s-team «Quadro.pdf»";
        QTest::newRow("sposta in una cartella") << "staff" << "n:Preventivo" << "genitore" << "" << "n:Fatture"
            << QStringList{R"(drive/sposta {"id":%Preventivo%,"parent_id":%Fatture%})", nodo.arg("%Preventivo%")}
            << "n:Preventivo in n:Fatture «Preventivo.docx»";
        QTest::newRow("il cliente sposta nella sua radice") << "cliente" << "n:Preventivo" << "genitore" << "" << "radice"
            << QStringList{R"(drive/sposta {"id":%Preventivo%,"cliente_id":101})", nodo.arg("%Preventivo%")}
            << "n:Preventivo in radice «Preventivo.docx»";
        // The rename precedes the upload, so the upload already carries the new name, "Listino
        // 2025.xlsx".
        QTest::newRow("nuovo nome e nuovo contenuto") << "staff" << "n:Listino" << "nome,contenuto" << "Listino 2025.xlsx" << ""
            << QStringList{R"(drive/rinomina {"id":%Listino%,"nome":"Listino 2025.xlsx"})"} + caricaListino + QStringList{listino}
            << "n:Listino in s-team «Listino 2025.xlsx»";
        // Contents flagged as changed but without a path are passed over: no upload and no error,
        // unlike a creation without contents. The node is just read again.
        QTest::newRow("contenuto senza file") << "staff" << "n:Listino" << "contenuto senza file" << "" << ""
            << QStringList{listino} << "n:Listino in s-team «Listino.xlsx»";
        // Dates, tags and extended attributes cause no change on the service; the system gets the
        // current item back as a success.
        QTest::newRow("solo date ed etichette") << "staff" << "n:Listino" << "date" << "" << "" << QStringList{listino}
                                                << "n:Listino in s-team «Listino.xlsx»";
        // For a node the rename is sent even if the name is the same. In a linked cloud it is left
        // out, as the row "stesso nome nel cloud" shows.
        QTest::newRow("stesso nome") << "staff" << "n:Listino" << "nome" << "Listino.xlsx" << ""
            << QStringList{R"(drive/rinomina {"id":%Listino%,"nome":"Listino.xlsx"})", listino} << "n:Listino in s-team «Listino.xlsx»";
        // A node of the service cannot be moved into a linked cloud; the target is refused before
        // any request.
        QTest::newRow("in una cartella di un cloud") << "staff" << "n:Quadro" << "genitore" << "" << "k:A:Documenti" << QStringList() << qui;
        QTest::newRow("nel cestino") << "staff" << "n:Quadro" << "genitore" << "" << "cestino" << QStringList() << qui;
        // The failed rename ends the change: no drive/nodo follows it.
        QTest::newRow("nome già preso") << "staff" << "n:Quadro" << "nome" << "Riservato.pdf" << ""
            << QStringList{R"(drive/rinomina {"id":%Quadro%,"nome":"Riservato.pdf"})"}
            << "cocoa 512 «Esiste già un elemento chiamato «Riservato.pdf» in questa posizione.»";
        QTest::newRow("nodo sparito") << "staff" << "n:ignoto" << "nome" << "altro.pdf" << ""
            << QStringList{R"(drive/rinomina {"id":%ignoto%,"nome":"altro.pdf"})"} << nessunElemento;
        QTest::newRow("identificatore sconosciuto") << "staff" << "x-1" << "nome" << "altro" << "" << QStringList() << nessunElemento;
        // Requests to a cloud need a path, and the path comes from the item map. With the entry
        // lost there is nothing to send.
        QTest::newRow("elemento di cloud dimenticato") << "staff" << "k:ignoto" << "nome" << "altro" << "" << QStringList() << nessunElemento;
        QTest::newRow("senza configurazione") << "nessuno" << "n:Quadro" << "nome" << "altro.pdf" << "" << QStringList()
                                              << "fileProvider -1000";

        // Virtual containers keep their name and place.
        QTest::newRow("rinomina lo spazio del team") << "staff" << "s-team" << "nome" << "Altro" << "" << QStringList()
                                                     << "s-team in radice «Spazio di Ombrivex»";
        // Changes to a container are dropped without an error: the answer is the container as it
        // stands, from which the system learns that the old name and place still hold.
        QTest::newRow("sposta la radice di un cloud") << "staff" << "c:A" << "nome,genitore" << "Altro" << "s-team" << QStringList()
                                                      << "c:A in radice «Archivio»";

        // Items of a linked cloud.
        QTest::newRow("rinomina nel cloud") << "staff" << "k:A:note.txt" << "nome" << "appunti.txt" << ""
            << QStringList{R"(drive/cloud_operazione {"id":%A%,"azione":"rinomina","percorso":"note.txt","nome":"appunti.txt"})",
                           R"(drive/cloud_info {"id":%A%,"percorso":"appunti.txt"})"}
            << "k:A:appunti.txt in c:A «appunti.txt»";
        QTest::newRow("nella radice del cloud") << "staff" << "k:A:Documenti/a.pdf" << "genitore" << "" << "c:A"
            << QStringList{R"(drive/cloud_operazione {"id":%A%,"azione":"sposta","percorso":"Documenti/a.pdf","destinazione":""})",
                           R"(drive/cloud_info {"id":%A%,"percorso":"a.pdf"})"}
            << "k:A:a.pdf in c:A «a.pdf»";
        // Each step works on the path left by the one before: "note.txt" moves to
        // "Documenti/2024/note.txt", that path is renamed, and cloud_info asks for
        // "Documenti/2024/n.txt".
        QTest::newRow("sposta e rinomina nel cloud") << "staff" << "k:A:note.txt" << "nome,genitore" << "n.txt" << "k:A:Documenti/2024"
            << QStringList{R"(drive/cloud_operazione {"id":%A%,"azione":"sposta","percorso":"note.txt","destinazione":"Documenti/2024"})",
                           R"(drive/cloud_operazione {"id":%A%,"azione":"rinomina","percorso":"Documenti/2024/note.txt","nome":"n.txt"})",
                           R"(drive/cloud_info {"id":%A%,"percorso":"Documenti/2024/n.txt"})"}
            << "k:A:Documenti/2024/n.txt in k:A:Documenti/2024 «n.txt»";
        QTest::newRow("stesso nome nel cloud") << "staff" << "k:A:note.txt" << "nome" << "note.txt" << ""
            << QStringList{R"(drive/cloud_info {"id":%A%,"percorso":"note.txt"})"} << "k:A:note.txt in c:A «note.txt»";
        // A cloud has no node to replace: the upload goes to the same folder and name, both split
        // from the path "Documenti/a.pdf".
        QTest::newRow("contenuto nel cloud") << "staff" << "k:A:Documenti/a.pdf" << "contenuto" << "" << ""
            << QStringList{R"(drive/cloud_carica_inizia {"id":%A%,"cartella":"Documenti","nome":"a.pdf","dimensione":15})",
                           "drive/cloud_carica_parte", "drive/cloud_carica_fine {}",
                           R"(drive/cloud_info {"id":%A%,"percorso":"Documenti/a.pdf"})"}
            << "k:A:Documenti/a.pdf in k:A:Documenti «a.pdf»";
        // This row and the two after it share one rule: an item of a cloud may move only within
        // that cloud, whatever the other target is.
        QTest::newRow("in un altro cloud") << "staff" << "k:A:note.txt" << "genitore" << "" << "c:B" << QStringList() << stessoCloud;
        QTest::newRow("da un cloud a uno spazio") << "staff" << "k:A:note.txt" << "genitore" << "" << "s-team" << QStringList() << stessoCloud;
        QTest::newRow("da un cloud nel cestino") << "staff" << "k:A:note.txt" << "genitore" << "" << "cestino" << QStringList() << stessoCloud;
        // The extension does not compare the two paths: the move is sent and the service's refusal
        // is passed on.
        QTest::newRow("cartella dentro sé stessa") << "staff" << "k:A:Documenti" << "genitore" << "" << "k:A:Documenti/2024"
            << QStringList{R"(drive/cloud_operazione {"id":%A%,"azione":"sposta","percorso":"Documenti","destinazione":"Documenti/2024"})"}
            << "cocoa 512 «Non puoi spostare una cartella dentro sé stessa o in una sua sottocartella.»";
    }
    void modifica()
    {
        QFETCH(QString, conto);
        QFETCH(QString, elemento);
        QFETCH(QString, cambiati);
        QFETCH(QString, nome);
        QFETCH(QString, genitore);
        QFETCH(QStringList, azioni);
        QFETCH(QString, esito);
        banco->configura(conto == "nessuno" ? QStringLiteral("staff") : conto);
        const QString id = banco->id(elemento);
        auto e = attuale(id);
        banco->configura(conto);

        fp::Campi campi;
        std::optional<QString> contenuto;
        for (const QString &campo : cambiati.split(QLatin1Char(','))) {
            if (campo == "nome") {
                // Each field takes both steps, the new value in the item and the flag in campi,
                // for the extension receives the whole item and the flags tell it what changed.
                campi |= fp::Campo::nomeFile;
                e->nome = nome;
            } else if (campo == "genitore") {
                campi |= fp::Campo::genitore;
                e->idGenitore = banco->id(genitore);
            } else if (campo == "contenuto") {
                campi |= fp::Campo::contenuto;
                contenuto = copia("nuovo contenuto");
            } else if (campo == "contenuto senza file") {
                // The flag is raised while contenuto stays empty.
                campi |= fp::Campo::contenuto;
            } else if (campo == "date") {
                campi |= fp::Campi(fp::Campo::dataModificaContenuto) | fp::Campo::etichette | fp::Campo::attributiEstesi;
            }
        }
        // Filled only if the change succeeds, so the comparison of identifiers at the end is left
        // out for rows that expect an error.
        std::optional<QString> idOttenuto;
        QString ottenuto;
        try {
            const auto r = aspetta(FileProviderExtension::modifica(e, campi, contenuto));
            idOttenuto = r->identificatore();
            ottenuto = banco->descrivi(*r);
        } catch (...) {
            ottenuto = prova::BancoElementi::esito(std::current_exception());
        }
        QCOMPARE(banco->azioni(), attese(azioni));
        QCOMPARE(ottenuto, esito);
        // A changed item keeps its identifier, also in a cloud where its path changed.
        if (idOttenuto)
            QCOMPARE(*idOttenuto, id);
    }

    // "nessuno" has two meanings here: as an account, no configuration; as an outcome, a deletion
    // that raised no error.
    void elimina_data()
    {
        QTest::addColumn<QString>("conto");
        QTest::addColumn<QString>("elemento");
        QTest::addColumn<bool>("sparitoDalCloud"); // the service lost "note.txt" of cloud A meanwhile
        QTest::addColumn<QStringList>("azioni");
        QTest::addColumn<QString>("esito");
        QTest::addColumn<QStringList>("mappa"); // "-" names the item map must forget, "+" those it keeps

        QTest::newRow("file del servizio") << "staff" << "n:Listino" << false << QStringList{R"(drive/elimina {"id":%Listino%})"}
                                           << "nessuno" << QStringList();
        // A node that is already gone counts as deleted: the service is asked, and its answer that
        // nothing is there becomes a success.
        QTest::newRow("nodo sparito") << "staff" << "n:ignoto" << false << QStringList{R"(drive/elimina {"id":%ignoto%})"}
                                      << "nessuno" << QStringList();
        QTest::newRow("file condiviso in sola vista") << "cliente" << "n:Guida" << false << QStringList{R"(drive/elimina {"id":%Guida%})"}
            << "cocoa 512 «Hai solo il permesso di vedere «Guida.pdf»: non puoi modificarlo.»" << QStringList();
        QTest::newRow("senza configurazione") << "nessuno" << "n:Listino" << false << QStringList() << "fileProvider -1000" << QStringList();

        // What the extension makes up itself, or does not know: refused, and no configuration is read.
        for (const char *id : {"s-team", "s-101", "condivisi", "radice", "cestino", "x-1", "c:A"})
            QTest::addRow("rifiutato: %s", id) << "nessuno" << id << false << QStringList() << rifiutata << QStringList();

        // A cloud item the map lost: done once the service no longer has its cloud; else a message
        // that says how to put the folder right, without touching the cloud.
        const QString nonRitrovato = QStringLiteral("cocoa 512 «Questo elemento del cloud non si ritrova più: riapri la "
                                                    "cartella che lo contiene per aggiornarla, poi riprova.»");
        // The cloud's number is still readable in the identifier, so its root is asked for. The
        // cloud answers, which means the item may still exist there: the deletion must not be
        // reported as done.
        QTest::newRow("cloud dimenticato, cloud presente") << "staff" << "k:ignoto" << false
            << QStringList{R"(drive/cloud_info {"id":%A%,"percorso":""})"} << nonRitrovato << QStringList();
        // The number 999 is read from the identifier itself. The service has no such cloud, so
        // nothing is left to delete and the deletion succeeds.
        QTest::newRow("cloud dimenticato, cloud tolto") << "staff" << "k-999-00000000-0000-0000-0000-000000000000" << false
            << QStringList{R"(drive/cloud_info {"id":999,"percorso":""})"} << "nessuno" << QStringList();
        // With no number in the identifier there is no cloud to ask about, so the message comes
        // even without a configuration.
        QTest::newRow("cloud dimenticato senza numero") << "nessuno" << "k-x" << false << QStringList() << nonRitrovato << QStringList();
        QTest::newRow("cloud dimenticato senza configurazione") << "nessuno" << "k:ignoto" << false << QStringList()
                                                               << "fileProvider -1000" << QStringList();

        // cloud_info goes first because the deletion must state whether the item is a folder; here
        // its answer leads to "cartella":false.
        QTest::newRow("file di un cloud") << "staff" << "k:A:note.txt" << false
            << QStringList{R"(drive/cloud_info {"id":%A%,"percorso":"note.txt"})",
                           R"(drive/cloud_operazione {"id":%A%,"azione":"elimina","percorso":"note.txt","cartella":false})"}
            << "nessuno" << QStringList{"-k:A:note.txt"};
        // Forgetting a folder takes in its whole subtree, here down to "Documenti/2024/b.txt" two
        // levels below, but must spare items beside it such as "note.txt".
        QTest::newRow("cartella di un cloud") << "staff" << "k:A:Documenti" << false
            << QStringList{R"(drive/cloud_info {"id":%A%,"percorso":"Documenti"})",
                           R"(drive/cloud_operazione {"id":%A%,"azione":"elimina","percorso":"Documenti","cartella":true})"}
            << "nessuno" << QStringList{"-k:A:Documenti", "-k:A:Documenti/2024/b.txt", "+k:A:note.txt"};
        // When cloud_info finds nothing, the deletion is done without a cloud_operazione, and the
        // map keeps its entry.
        QTest::newRow("sparito dal cloud") << "staff" << "k:A:note.txt" << true
            << QStringList{R"(drive/cloud_info {"id":%A%,"percorso":"note.txt"})"} << "nessuno" << QStringList{"+k:A:note.txt"};
    }
    void elimina()
    {
        QFETCH(QString, conto);
        QFETCH(QString, elemento);
        QFETCH(bool, sparitoDalCloud);
        QFETCH(QStringList, azioni);
        QFETCH(QString, esito);
        QFETCH(QStringList, mappa);
        banco->configura(conto);
        const QString id = banco->id(elemento);
        // Identifiers are resolved before the deletion, while the map still ties them to their
        // paths. The key keeps its sign for the check at the end, and mid(1) strips it to get the
        // alias.
        QMap<QString, QString> ids;
        for (const auto &voce : mappa)
            ids[voce] = banco->id(voce.mid(1));
        // The file is taken away after its identifier was resolved, so the extension still knows
        // an item the service has lost. The lock ends with this block: the service must be free to
        // answer the deletion.
        if (sparitoDalCloud) {
            std::lock_guard blocco(banco->servizio->mutex());
            prova::nuvole(*banco->servizio).cloud.at(banco->cloud["A"]).voci.erase("note.txt");
        }

        QString ottenuto = QStringLiteral("nessuno");
        try {
            aspetta(FileProviderExtension::elimina(id));
        } catch (...) {
            ottenuto = prova::BancoElementi::esito(std::current_exception());
        }
        QCOMPARE(banco->azioni(), attese(azioni));
        QCOMPARE(ottenuto, esito);
        // An entry must be present exactly when its key starts with "+". The key is also the
        // failure message, so it tells which item was wrongly kept or forgotten.
        for (auto it = ids.begin(); it != ids.end(); ++it)
            QVERIFY2(bool(MappaCloud::comune().posizione(it.value())) == it.key().startsWith('+'), qPrintable(it.key()));
    }

    // A folder of a cloud renamed carries its items' identifiers along; a rename the service
    // refuses leaves the map as it was.
    void laMappaSegueIlCloud()
    {
        banco->configura(QStringLiteral("staff"));
        // All three identifiers are taken before the rename; afterwards only the folder is
        // changed, so new paths for the two files can come only from the map following their
        // folder.
        const QString documenti = banco->id(QStringLiteral("k:A:Documenti"));
        const QString a = banco->id(QStringLiteral("k:A:Documenti/a.pdf"));
        const QString b = banco->id(QStringLiteral("k:A:Documenti/2024/b.txt"));
        auto e = attuale(documenti);
        e->nome = QStringLiteral("Carte");
        QCOMPARE(modifica(e, fp::Campo::nomeFile), QStringLiteral("k:A:Carte in c:A «Carte»"));
        QCOMPARE(MappaCloud::comune().posizione(a)->percorso, QStringLiteral("Carte/a.pdf"));
        QCOMPARE(MappaCloud::comune().posizione(b)->percorso, QStringLiteral("Carte/2024/b.txt"));
        // The old identifier still leads to the file through a full lookup, with its parent shown
        // under the new path too.
        QCOMPARE(banco->descrivi(*aspetta(FileProviderExtension::cerca(b))), QStringLiteral("k:A:Carte/2024/b.txt in k:A:Carte/2024 «b.txt»"));

        // The same item is used again, now for a folder called "Carte". "note.txt" lies in the
        // same cloud root, so the service refuses the name.
        e->nome = QStringLiteral("note.txt");
        QCOMPARE(modifica(e, fp::Campo::nomeFile), QStringLiteral("cocoa 512 «Esiste già un elemento chiamato «note.txt».»"));
        // Both the folder and an item below it are checked: a map updated ahead of the service's
        // answer would show "note.txt" and "note.txt/a.pdf" here.
        QCOMPARE(MappaCloud::comune().posizione(documenti)->percorso, QStringLiteral("Carte"));
        QCOMPARE(MappaCloud::comune().posizione(a)->percorso, QStringLiteral("Carte/a.pdf"));
    }

    // A move the service made stays made when the rename after it fails, for a node and for a
    // cloud item alike, and the system hears of the rename's failure.
    void spostatoMaNonRinominato()
    {
        banco->configura(QStringLiteral("staff"));
        auto quadro = attuale(banco->id(QStringLiteral("n:Quadro")));
        // The team's space already holds a "Listino.xlsx", so the move to it succeeds and the
        // rename after it clashes.
        quadro->idGenitore = QStringLiteral("s-team");
        quadro->nome = QStringLiteral("Listino.xlsx");
        QCOMPARE(modifica(quadro, fp::Campi(fp::Campo::genitore) | fp::Campo::nomeFile),
                 QStringLiteral("cocoa 512 «Esiste già un elemento chiamato «Listino.xlsx» in questa posizione.»"));
        {
            // Read straight from the service's model under its mutex. The inner block releases the
            // lock before the cloud half, whose requests the service has to answer.
            std::lock_guard blocco(banco->servizio->mutex());
            const auto *n = prova::drive(*banco->servizio).trova(banco->drive.quadro);
            // Neither a parent nor a client means the team's space: the node has left its folder
            // but kept its old name.
            QVERIFY(!n->parentId && !n->clienteId);
            QCOMPARE(n->nome, std::string("Quadro.pdf"));
        }

        const QString note = banco->id(QStringLiteral("k:A:note.txt"));
        auto e = attuale(note);
        e->idGenitore = banco->id(QStringLiteral("k:A:Documenti"));
        // "Documenti" already holds an "a.pdf", so here too the move goes through and the rename
        // fails.
        e->nome = QStringLiteral("a.pdf");
        QCOMPARE(modifica(e, fp::Campi(fp::Campo::genitore) | fp::Campo::nomeFile),
                 QStringLiteral("cocoa 512 «Esiste già un elemento chiamato «a.pdf».»"));
        // The map must record the halfway path, neither the old "note.txt" nor the wanted
        // "Documenti/a.pdf"; otherwise the identifier would lead to a place where this file is
        // not.
        QCOMPARE(MappaCloud::comune().posizione(note)->percorso, QStringLiteral("Documenti/note.txt"));
        std::lock_guard blocco(banco->servizio->mutex());
        QVERIFY(prova::nuvole(*banco->servizio).cloud.at(banco->cloud["A"]).voci.count("Documenti/note.txt"));
    }
};

// Provides an event loop without any window system. The moc file included below is needed because
// the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestFinderLinkScritture)
#include "test_finderlink_scritture.moc"

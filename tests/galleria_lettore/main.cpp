// The viewer in a window of its own against the test service (started in this process with its
// sample data and a folder «Anteprime» of files made on the spot), for screenshots.
//   galleria_lettore [--apri NOME] [--scuro] [--cerca TESTO] [--barre] [--pagina N]
// NOME is a file of «Anteprime»: "Manuale di cantiere.pdf" (view-only), "Cantiere 1.jpg" ...
// "Cantiere 6.jpg", "Note di progetto.md", "Configurazione.json", "Riunione.wav",
// "Relazione.docx", "Preventivi.xlsx", "Archivio.zip", "Danneggiato.pdf" (not a PDF inside),
// "Protetto.pdf" (opens with the password "segreta"). --barre hides the bars with one tap.
// --dettagli opens the sheet "Dettagli e versioni". --dimensione LxA sizes the window.

#include "../galleria_comune.h"
#include "campioni_lettore.h"
#include "drive_modello.h"
#include "servizio.h"

#include "app/asincrono.h"
#include "app/stato.h"
#include "app/tema.h"
#include "app/ui/lettore.h"
#include "app/ui/lettore_viste.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

using namespace om;
using prova::quando;

// Files are created under the service's lock, the service is then opened, and the app signs in and
// asks for the folder. Everything after that is a chain of waits: each quando holds its action
// until the listing, the viewer page or the loaded view exists. The callbacks refer to locals of
// this function, which stay alive until esegui returns.
int main(int argc, char **argv)
{
    // Declared first, so destroyed last: the directory outlives the application, the service and
    // the windows.
    prova::CasaPrivata casa;
    // Must come before the first temporary file: Qt takes its temporary path from TMPDIR on Unix,
    // so the QTemporaryDir below lands inside the private home too.
    qputenv("TMPDIR", casa.path().toUtf8());

    QApplication qapp(argc, argv);
    const QStringList a = prova::preparaApp(qapp, prova::Credenziali::inMemoria);
    auto valore = [&a](const char *nome, const QString &predefinito = {}) { return prova::valoreDa(a, nome, predefinito); };

    prova::Servizio servizio;
    prova::seminaEsempio(servizio);
    // Kept outside the locked block because the id is needed later to open the folder.
    long long cartella = 0;
    {
        std::lock_guard blocco(servizio.mutex());
        auto &d = prova::drive(servizio);
        const long long ora = servizio.adesso();
        const std::string chi = "Giulia Ferri";
        auto &c = d.creaCartella("Anteprime", std::nullopt, std::nullopt, ora - 3600, chi);
        cartella = c.id;
        // `fa` is the file's age in seconds, subtracted from `ora`; passing false as the last
        // argument makes the file view-only. The folder is held by reference and its id read at
        // each call.
        auto file = [&](const char *nome, const QByteArray &dati, long long fa, bool scaricabile = true) {
            auto &n = d.creaFile(nome, c.id, std::nullopt, dati.toStdString(), ora - fa, chi);
            n.scaricabile = scaricabile;
        };
        file("Manuale di cantiere.pdf", prova::creaPdf(24), 7200, false);
        const QList<QColor> tinte{QColor(0x2C, 0xA8, 0xE4), QColor(0x10, 0xB9, 0x81), QColor(0xF5, 0x9E, 0x0B),
                                  QColor(0x8B, 0x5C, 0xF6), QColor(0xEC, 0x48, 0x99), QColor(0xEF, 0x44, 0x44)};
        // Ages grow by a day per picture, from one day for "Cantiere 1.jpg" to six for "Cantiere
        // 6.jpg". Even indexes are downloadable, so pictures 1, 3 and 5 are and 2, 4 and 6 are
        // view-only. The temporary UTF-8 name lives until the call ends, which keeps its pointer
        // valid.
        for (int i = 0; i < tinte.size(); ++i)
            file(QStringLiteral("Cantiere %1.jpg").arg(i + 1).toUtf8().constData(),
                 prova::creaFoto(1600, 1066, QStringLiteral("Cantiere %1").arg(i + 1), "jpg",
                                 QImageIOHandler::TransformationNone, tinte[i]),
                 86400 * (i + 1), i % 2 == 0);
        file("Note di progetto.md",
             "# Note di progetto\n\nLe fondazioni sono state completate il 12 marzo. Restano da posare le "
             "guaine e da collaudare gli scarichi.\n\n- Verificare le quote del solaio\n- Ordinare i serramenti\n"
             "- Aggiornare il cronoprogramma\n\nAccenti e simboli: perché, più, città, €, «citazione».\n",
             600);
        file("Configurazione.json", "{\n  \"cantiere\": \"Via Roma 12\",\n  \"piani\": 4,\n  \"impresa\": \"Rossi Costruzioni\",\n"
                                    "  \"consegna\": \"2026-09-30\"\n}\n", 1200);
        file("Riunione.wav", prova::creaWav(4000), 2400);
        file("Relazione.docx", prova::creaDocx(), 3000);
        // The sheet "Note" has no rows, which gives the viewer an empty sheet to show.
        file("Preventivi.xlsx",
             prova::creaXlsx({{"Riepilogo", {{"Voce", "Quantità", "Prezzo", "Totale"},
                                             {"Calcestruzzo", "120", "95.5", "11460"},
                                             {"Acciaio", "18", "820", "14760"},
                                             {"Serramenti", "42", "310", "13020"}}},
                              {"Fornitori", {{"Nome", "Città"}, {"Edilcentro", "Bologna"}, {"Ferro Srl", "Modena"}}},
                              {"Note", {}}}),
             3600);
        // An end-of-central-directory signature and 18 zero bytes make the 22-byte record that
        // alone forms a valid ZIP with no entries.
        file("Archivio.zip", QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'), 4000, false);
        // The PDF signature is present, but no objects or trailer follow it, so the type looks
        // right and parsing fails.
        file("Danneggiato.pdf", QByteArray("%PDF-1.4\n") + QByteArray(2000, 'x'), 4200, false);
        // A copy of the manual that asks for a password, when qpdf is there to make it.
        QTemporaryDir cartellaPdf;
        const QString chiaro = cartellaPdf.filePath(QStringLiteral("chiaro.pdf"));
        const QString protetto = cartellaPdf.filePath(QStringLiteral("protetto.pdf"));
        QFile protettoFile(protetto);
        // Each step needs the one before it, and the file to open exists only after proteggiPdf.
        // If one fails, "Protetto.pdf" is left out and the rest of the folder is unaffected. The
        // bytes are read here, before the temporary directory is removed at the end of the block.
        if (prova::scriviFile(chiaro, prova::creaPdf(3)) && prova::proteggiPdf(chiaro, protetto, QStringLiteral("segreta"))
            && protettoFile.open(QIODevice::ReadOnly))
            file("Protetto.pdf", protettoFile.readAll(), 4400, false);
    }
    prova::apriServizio(servizio);

    StatoApp app;
    prova::entraCome(app, servizio);
    app.spazi = {prova::spazioDelTeam()};

    QWidget finestra;
    prova::mostra(finestra, prova::dimensioneDa(a, QSize(1320, 840)));

    const QString nome = valore("--apri", QStringLiteral("Manuale di cantiere.pdf"));
    const QString cerca = valore("--cerca");
    const int pagina = valore("--pagina", QStringLiteral("0")).toInt();
    const bool barre = a.contains(QStringLiteral("--barre"));
    const bool dettagli = a.contains(QStringLiteral("--dettagli"));
    avvia(app.apri(Vista{.tipo = QStringLiteral("cartella"), .cartella = cartella}));
    // Both tests are needed: the listing has no value before the first load, and may not be
    // settled while one is running.
    quando([&] { return !app.caricamento && app.elenco.has_value(); }, [&] {
        // An unknown name matches nothing, so no viewer opens and the waits below find no page.
        for (const Nodo &n : app.elementiFiltrati())
            if (n.nome == nome) {
                avvia(apriLettore(&finestra, app, n, app.elementiFiltrati()));
                break;
            }
        // Looks the page up afresh at each call, since it does not exist yet. The waits below copy
        // this lambda with [=] because the enclosing callback has returned by the time they run.
        auto pagina_ = [&] { return finestra.findChild<PaginaLettore *>(); };
        // Page and search apply only to a PDF, and only once it is ready.
        quando([=] { return pagina_() && pagina_()->pdf() && pagina_()->pdf()->stato() == VistaPdf::Stato::pronto; }, [=] {
            // Zero, the default and also what toInt gives for text that is no number, leaves the
            // page where the viewer opened it.
            if (pagina > 0)
                pagina_()->pdf()->vaiA(pagina);
            if (!cerca.isEmpty()) {
                pagina_()->iniziaRicerca();
                pagina_()->campoRicerca()->setText(cerca);
            }
        });
        // Waits for a view of whatever kind, so this works for pictures and documents as well as
        // PDFs.
        if (dettagli)
            quando([=] { return pagina_() && pagina_()->caricatore() && pagina_()->caricatore()->vista(); },
                   [=] { pagina_()->esegui(QStringLiteral("dettagli")); });
        if (barre)
            quando([=] { return pagina_() && pagina_()->caricatore() && pagina_()->caricatore()->vista(); },
                   [=] { pagina_()->commutaBarre(); });
    });
    return prova::esegui(qapp, servizio);
}

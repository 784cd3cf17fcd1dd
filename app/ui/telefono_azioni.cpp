/*
 * Turns one item into a sheet of actions on the compact layout and runs the one the user picks. A
 * pure planning step reads the desktop menu's entries and the item's own fields, and yields a
 * header line, quick tiles and rows, each carrying a string key. The coroutine then draws that
 * plan in a sheet, where a tap closes the sheet with its key as the result, so no action runs
 * while the sheet is still open. After that the key is dispatched: some keys are handled here, the
 * others go to Azioni::esegui. The key strings are the contract between the two halves and must
 * match on both sides.
 */
#include "app/ui/telefono_azioni.h"

#include "app/ui/azioni.h"
#include "app/ui/dettagli.h"
#include "app/ui/componenti.h"
#include "app/ui/telefono_fogli.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace om {

namespace {

// Builds the path of an icon from its bare name: "stella" becomes "assets/simboli/stella.svg".
QString simbolo(const char *nome) { return QStringLiteral("assets/simboli/%1.svg").arg(QLatin1String(nome)); }

const QColor coloreBlu(0x18, 0x90, 0xD0);
// Colours the tile of an item already marked as favourite; the "ambra" rows take theme roles
// instead, see coloriRiga.
const QColor coloreAmbra(0xF5, 0x9E, 0x0B);
const QColor coloreVerde(0x10, 0xB9, 0x81);
const QColor coloreRosso(0xEF, 0x44, 0x44);

} // namespace

// Decides what the sheet offers without touching any widget. Entries that the desktop menu also
// has appear only if Azioni::voci lists them; the others are decided here from source, permission,
// staff status and item kind.
PianoAzioni pianoAzioni(const StatoApp &app, const Nodo &nodo)
{
    PianoAzioni p;
    const bool cartella = nodo.cartella();

    QStringList chiavi;
    for (const VoceMenu &v : Azioni::voci(app, nodo))
        if (!v.divisore())
            chiavi << v.chiave;
    // An item that may not be downloaded loses the entries that would hand out its content. A
    // folder keeps "apri", since opening it only navigates, while a file loses it and gets the
    // "vedi" tile below.
    if (!nodo.scaricabile) {
        for (const char *k : {"condividi", "link", "soloonline", "sulcomputer"})
            chiavi.removeAll(QString::fromLatin1(k));
        if (!cartella)
            chiavi.removeAll(QStringLiteral("apri"));
    }
    // Captures the list by reference and is used only after the removals above, so every later
    // test sees the reduced set.
    const auto ha = [&chiavi](const char *k) { return chiavi.contains(QLatin1String(k)); };
    // Gate for the entries that do not come from the menu list: the item must belong to the "om"
    // source and not be in the trash.
    const bool proprio = nodo.fonte == QLatin1String("om") && !nodo.nelCestino;
    const bool modifica = nodo.permesso == QLatin1String("modificare");
    const bool staff = app.staff();

    // The header's line.
    QStringList dove;
    if (nodo.cliente && !nodo.cliente->isEmpty())
        dove << *nodo.cliente;
    // The folder name is added only when the current view is a folder whose listing has loaded. A
    // folder of client "Alfa" seen inside "Contratti" reads "Cartella · Alfa › Contratti"; with
    // neither part known it is just "Cartella".
    if (app.vista.tipo == QLatin1String("cartella") && app.elenco && app.elenco->cartella)
        dove << app.elenco->cartella->nome;
    p.dettaglio = cartella ? QStringLiteral("Cartella")
                           : nodo.estensione().toUpper() + QStringLiteral(" · ") + peso(nodo.dimensione);
    if (!dove.isEmpty())
        p.dettaglio += QStringLiteral(" · ") + dove.join(QStringLiteral(" › "));

    // The quick tiles.
    if (ha("condividi"))
        p.tessere << TesseraAzione{QStringLiteral("Condividi"), simbolo("condividi"), QStringLiteral("condividi")};
    if (ha("link"))
        p.tessere << TesseraAzione{QStringLiteral("Copia link"), simbolo("link"), QStringLiteral("link")};
    // For a file the "apri" key is shown as a download. It excludes the "vedi" tile below, because
    // "apri" was removed from the keys of files that cannot be downloaded.
    if (!cartella && ha("apri"))
        p.tessere << TesseraAzione{QStringLiteral("Scarica"), simbolo("scarica"), QStringLiteral("apri")};
    if (!cartella && !nodo.scaricabile && proprio)
        p.tessere << TesseraAzione{QStringLiteral("Apri"), simbolo("occhio"), QStringLiteral("vedi")};
    if (cartella && ha("apri"))
        p.tessere << TesseraAzione{QStringLiteral("Apri"), simbolo("cartella_aperta"), QStringLiteral("apri")};
    if (ha("preferito"))
        p.tessere << TesseraAzione{QStringLiteral("Preferito"), simbolo(nodo.preferito ? "stella_piena" : "stella"),
                                   QStringLiteral("preferito"), nodo.preferito};

    // The rows.
    const auto riga = [&p](const QString &etichetta, const char *icona, const char *chiave, const char *colore,
                           bool chevron = false, bool rosso = false) {
        // The colour travels as a name and is resolved by coloriRiga only when the row is drawn,
        // which keeps the plan free of theme colours.
        p.righe << RigaAzione{etichetta, simbolo(icona), QString::fromLatin1(chiave), QString::fromLatin1(colore), chevron, rosso};
    };
    if (ha("rinomina"))
        riga(QStringLiteral("Rinomina"), "rinomina", "rinomina", "blu");
    if (ha("sposta"))
        riga(QStringLiteral("Sposta"), "sposta", "sposta", "testo2");
    if (ha("dettagli"))
        riga(QStringLiteral("Dettagli e versioni"), "cronologia", "dettagli", "ambra", true);
    if (proprio && staff && cartella && modifica)
        riga(QStringLiteral("Richiedi documenti"), "vassoio", "richiesta", "blu");
    if (proprio && cartella && modifica)
        riga(QStringLiteral("Ricevi file con un codice"), "tastierino", "codice", "blu");
    if (proprio && cartella && nodo.scaricabile)
        riga(QStringLiteral("Scarica come zip"), "zip", "zip", "blu");
    if (proprio && staff)
        riga(QStringLiteral("Copia sul NAS"), "server", "nas", "blu");
    if (proprio)
        riga(QStringLiteral("Attività"), "attivita", "attivita", "testo2", true);
    if (ha("ripristina"))
        riga(QStringLiteral("Ripristina"), "ripristina", "ripristina", "verde");
    // Only the label depends on the source; the key stays "cestino" in both cases.
    if (ha("cestino"))
        riga(nodo.fonte == QLatin1String("cloud") ? QStringLiteral("Elimina") : QStringLiteral("Sposta nel cestino"),
             "cestino", "cestino", "rosso", false, true);
    if (ha("definitivo"))
        riga(QStringLiteral("Elimina per sempre"), "elimina_per_sempre", "definitivo", "rosso", false, true);
    return p;
}

namespace {

struct ColoriRiga {
    ColoreTema icona;
    ColoreTema fondo;
};

// Maps a row's colour name to its icon and background colours. "blu" has no branch of its own: it
// is the fallback, so a misspelt name also comes out blue.
ColoriRiga coloriRiga(const QString &nome)
{
    if (nome == QLatin1String("testo2"))
        return {coloreRuolo(Ruolo::testo2), coloreRuolo(Ruolo::campo)};
    if (nome == QLatin1String("ambra"))
        return {coloreRuolo(Ruolo::ambraTesto), coloreRuolo(Ruolo::ambraFondo)};
    if (nome == QLatin1String("verde"))
        return {coloreFisso(coloreVerde), coloreRuolo(Ruolo::verdeFondo)};
    if (nome == QLatin1String("rosso"))
        return {coloreFisso(coloreRosso), coloreRuolo(Ruolo::rossoFondo)};
    return {coloreFisso(coloreBlu), coloreRuolo(Ruolo::selezione)};
}

} // namespace

// The item is taken by value because the coroutine suspends while the sheet is open and the
// caller's copy may be gone by then. The application state is held by reference and must outlive
// the whole call.
QCoro::Task<> mostraAzioniTelefono(QWidget *contesto, StatoApp &app, Nodo nodo)
{
    // Becomes null if the screen is destroyed while the sheet is open.
    const QPointer<QWidget> schermo(contesto);
    const quint64 sessione = app.api.sessione;
    const PianoAzioni piano = pianoAzioni(app, nodo);
    // Captures the plan and the item by copy, so the sheet's content does not depend on later
    // changes to the state.
    CostruttoreFoglio costruttore = [piano, nodo](FoglioTelefono *f, QVBoxLayout *corpo) {
        f->setObjectName(QStringLiteral("foglioAzioni"));
        auto *testa = new QHBoxLayout;
        testa->setSpacing(12);
        testa->addWidget(new IconaNodo(nodo, 48), 0, Qt::AlignTop);
        auto *colonna = new QVBoxLayout;
        colonna->setSpacing(2);
        colonna->addWidget(new EtichettaTema(nodo.nome, fontOm(17.5, 700), coloreRuolo(Ruolo::testo), 2));
        auto *dettaglio = new EtichettaTema(piano.dettaglio, fontOm(13.5), coloreRuolo(Ruolo::tenue));
        dettaglio->setObjectName(QStringLiteral("dettaglioAzioni"));
        colonna->addWidget(dettaglio);
        testa->addLayout(colonna, 1);
        corpo->addLayout(testa);

        if (!piano.tessere.isEmpty()) {
            corpo->addSpacing(16);
            auto *fila = new QHBoxLayout;
            fila->setSpacing(8);
            for (const TesseraAzione &t : piano.tessere) {
                // Copied out of the loop element so that the tap handler owns its key.
                const QString chiave = t.chiave;
                auto *tessera = new Tocco([f, chiave] { f->chiudi(chiave); }, 16,
                                          coloreCoppia(QColor(0xF1F5F9), QColor(0x222D42)));
                tessera->setObjectName(QStringLiteral("tesseraAzione"));
                tessera->setProperty("chiave", chiave);
                tessera->setProperty("testo", t.etichetta);
                auto *v = new QVBoxLayout(tessera);
                v->setContentsMargins(4, 12, 4, 12);
                v->setSpacing(5);
                v->addWidget(new SimboloRiquadro(t.icona, 24, 24, 0, coloreFisso(t.ambra ? coloreAmbra : coloreBlu), {}), 0,
                             Qt::AlignHCenter);
                auto *etichetta = new EtichettaTema(t.etichetta, fontOm(12.5, 600),
                                                    coloreCoppia(QColor(0x334155), QColor(0xCBD5E1)));
                etichetta->setAllineamento(Qt::AlignHCenter);
                v->addWidget(etichetta);
                fila->addWidget(tessera, 1);
            }
            corpo->addLayout(fila);
        }

        if (!piano.righe.isEmpty()) {
            corpo->addSpacing(8);
            for (int k = 0; k < piano.righe.size(); ++k) {
                const RigaAzione &r = piano.righe[k];
                // Dividers go between rows, never above the first: three rows get two.
                if (k > 0)
                    corpo->addWidget(divisorePannello(coloreCoppia(QColor(0xE2E8F0), QColor(0x2A3548))));
                const QString chiave = r.chiave;
                const ColoriRiga c = coloriRiga(r.colore);
                OpzioniRigaPannello o;
                o.rosso = r.rosso;
                if (r.chevron)
                    o.fine = new SimboloRiquadro(QStringLiteral("assets/simboli/chevron_destra.svg"), 20, 20, 0,
                                                 coloreRuolo(Ruolo::tenue2), {});
                auto *riga = rigaPannello(r.icona, r.etichetta, c.icona, c.fondo, [f, chiave] { f->chiudi(chiave); }, o);
                riga->setObjectName(QStringLiteral("rigaAzione"));
                riga->setProperty("chiave", chiave);
                corpo->addWidget(riga);
            }
        }
    };
    const std::optional<QVariant> scelta = co_await pannelloTelefono(contesto, costruttore);
    // Nothing runs if the sheet was dismissed without a choice, if the screen has gone, or if the
    // session changed meanwhile, since the item was picked under the earlier one.
    if (!scelta || !schermo || app.api.sessione != sessione)
        co_return;
    const QString k = scelta->toString();
    QWidget *w = schermo;
    const QList<Nodo> uno{nodo};
    // The keys that pianoAzioni adds on its own need a branch here, as does any new one; without
    // it they would fall through to Azioni::esegui.
    if (k == QLatin1String("richiesta"))
        co_await altrove::mostraRichiestaDocumenti(w, app, nodo);
    else if (k == QLatin1String("codice"))
        co_await altrove::mostraCodiceCaricamento(w, app, nodo);
    else if (k == QLatin1String("zip"))
        co_await altrove::scaricaComeZip(w, app, uno);
    else if (k == QLatin1String("nas"))
        co_await altrove::copiaSulNas(w, app, uno);
    else if (k == QLatin1String("attivita"))
        co_await altrove::mostraAttivita(w, app, nodo);
    else if (k == QLatin1String("vedi"))
        co_await Azioni::apri(w, app, nodo);
    else if (k == QLatin1String("dettagli")) {
        StatoApp *a = &app;
        CostruttoreFoglio dettagli = [a, nodo](FoglioTelefono *f, QVBoxLayout *corpo) {
            f->setObjectName(QStringLiteral("foglioDettagli"));
            // The embedded form fills the sheet, which stands at 85 % of the window.
            const int alta = f->height() * 85 / 100 - 34;
            auto *contenuto = new PannelloDettagli(*a, nodo, true);
            // With a height of 800 the minimum is 800 * 85 / 100 - 34 = 646. Below 40 the result
            // turns negative, hence the clamp to zero.
            contenuto->setMinimumHeight(std::max(alta, 0));
            corpo->addWidget(contenuto);
        };
        (void)co_await pannelloTelefono(w, dettagli, 0.85);
    } else {
        // What is left are keys taken from the desktop menu's entries, such as "rinomina" or
        // "cestino", run by the same code that supplied them.
        co_await Azioni::esegui(w, app, nodo, k);
    }
}

} // namespace om

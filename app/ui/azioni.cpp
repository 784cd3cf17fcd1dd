/*
 * Builds the list of actions offered for a drive item and carries out the chosen one. Azioni::voci
 * gives each entry a text key, menu shows the entries and esegui maps the key back to a handler,
 * so both ends must use the same keys. Handlers that change something pack the work in a Passo,
 * which conEsegui runs through StatoApp::esegui inside conAvviso; downloads, uploads and openings
 * go to conAvviso directly, because their message depends on the outcome. installaAzioni ties the
 * home screen's hooks to the same handlers, and altrove forwards to functions of other modules.
 */
#include "app/ui/azioni.h"

#include "app/app_ombrivex.h"
#include "app/asincrono.h"
#include "app/errori.h"
#include "app/modelli_extra.h"
#include "app/sync/motore_sync.h"
#include "app/tema.h"
#include "app/ui/componenti.h"
#include "app/ui/condivisione_ui.h"
#include "app/ui/attivita.h"
#include "app/ui/impostazioni.h"
#include "app/ui/impostazioni_cliente.h"
#include "app/ui/nas_zip.h"
#include "app/ui/dialoghi.h"
#include "app/ui/sposta.h"
#include "app/ui/home.h"
#include "app/ui/lettore.h"
#include "app/ui/menu_sicuro.h"
#include "app/ui/scelta_file.h"

#include <QCoroSignal>

#include <QClipboard>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QStyleOptionMenuItem>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace om {

namespace {

// The one value of permesso that grants changes: modificabile compares with it, and any other text
// counts as no right to modify.
const QString modificare = QStringLiteral("modificare");

QString simbolo(const char *nome) { return QStringLiteral("assets/simboli/%1.svg").arg(QLatin1String(nome)); }

bool modificabile(const Nodo &n) { return n.permesso == modificare; }
// A folder is not view-only even when it cannot be downloaded: for folders the flag merely decides
// whether the zip entry is offered.
bool soloVisione(const Nodo &n) { return !n.cartella() && !n.scaricabile; }

VoceMenu voce(const char *chiave, const QString &etichetta, const char *icona, bool pericolo = false)
{
    return VoceMenu{QString::fromLatin1(chiave), etichetta, simbolo(icona), pericolo};
}
// An entry with nothing set stands for a separator; menu() recognises it through
// VoceMenu::divisore() and adds no action for it.
VoceMenu divisore() { return VoceMenu{}; }

// Used both to build the entries and to find the chosen app again in esegui, so an app is accepted
// under the same rule by which it was offered.
QList<AppSorella> appDi(const Nodo &nodo)
{
    // Folders and items of the Word drive open in no sibling application.
    if (nodo.cartella() || nodo.fonte == QLatin1String("word") || !Azioni::appPerNodo)
        return {};
    return Azioni::appPerNodo(nodo);
}

void aggiungiApp(QList<VoceMenu> &voci, const Nodo &nodo)
{
    // The key carries the app's identifier after a prefix, because the apps vary from item to item
    // and cannot each have a branch in esegui.
    for (const AppSorella &a : appDi(nodo)) {
        const char *icona = a.genere == AppSorella::Genere::scrittura ? "documento_modifica"
                            : a.genere == AppSorella::Genere::pdf   ? "pdf"
                                                                    : "pennello";
        voci.append(VoceMenu{QStringLiteral("omapp:") + a.identificatore, a.verbo + QLatin1Char(' ') + a.nome,
                             simbolo(icona), false});
    }
}

} // namespace

// Held in a variable, so the source of the apps can be replaced; appDi also accepts it being unset
// and then offers no app.
std::function<QList<AppSorella>(const Nodo &)> Azioni::appPerNodo = [](const Nodo &nodo) {
    QList<AppSorella> r;
    // The kind is carried over through its number, so the two Genere enumerations must keep the
    // same order: a value added to one in the middle would give the wrong kind, and with it the
    // wrong icon.
    for (const AppOmbrivex &a : AppOmbrivex::perNodo(nodo))
        r << AppSorella{a.identificatore, a.nome, a.verbo, AppSorella::Genere(int(a.genere))};
    return r;
};

namespace {

// The screen that started an action, and the session it started in. After a prompt the action
// goes on only while that screen is still there and the same session holds: an answer given after
// the user signed out (or another account signed in) does nothing.
struct Chiamante {
    // Becomes null by itself when the widget is deleted, which lets a handler notice after a wait
    // that its screen has gone.
    QPointer<QWidget> schermo;
    StatoApp *app;
    quint64 sessione;
    Chiamante(QWidget *w, StatoApp &a) : schermo(w), app(&a), sessione(a.api.sessione) {}
    // The widget is tested first: app is a plain pointer, and it is read only while the screen
    // that started the action still exists.
    bool presente() const { return schermo && app->api.sessione == sessione; }
};

} // namespace

// ---- entries -----------------------------------------------------------------------------------

QList<VoceMenu> Azioni::voci(const StatoApp &app, const Nodo &nodo)
{
    // The source is tested before the trash flag: Word and cloud items return early with short
    // lists of their own, so the restore and delete-for-ever entries are reached by the other
    // items alone. The order in which entries are appended is their order on screen.
    QList<VoceMenu> r;
    const bool cartella = nodo.cartella();
    const bool puoModificare = modificabile(nodo);

    if (nodo.fonte == QLatin1String("word")) {
        // The key is the same for folder, Word document and other file; just the label and icon
        // differ, since Azioni::apri tells a folder from a file by itself.
        r << voce("apri",
                  cartella                                      ? QStringLiteral("Apri")
                  : nodo.formato == QLatin1String("word")       ? QStringLiteral("Scarica come Word (.docx)")
                                                                : QStringLiteral("Apri / scarica"),
                  cartella ? "cartella" : "scarica");
        // A system item keeps nothing but the open entry, even with the right to modify.
        // cestinoScelti leaves such items out as well, so a multiple selection follows the same
        // rule.
        if (puoModificare && !nodo.sistema)
            r << divisore() << voce("rinomina", QStringLiteral("Rinomina"), "rinomina")
              << voce("cestino", QStringLiteral("Sposta nel cestino"), "cestino", true);
        return r;
    }

    // The delete entry shares the key of the trash entry but is labelled Elimina: cestino() words
    // its question differently for a cloud item, and eliminaUno then sends the deletion to the
    // cloud.
    if (nodo.fonte == QLatin1String("cloud")) {
        r << voce("apri", cartella ? QStringLiteral("Apri") : QStringLiteral("Apri / scarica"),
                  cartella ? "cartella" : "scarica");
        aggiungiApp(r, nodo);
        if (puoModificare)
            r << divisore() << voce("rinomina", QStringLiteral("Rinomina"), "rinomina")
              << voce("cestino", QStringLiteral("Elimina"), "cestino", true);
        return r;
    }

    // Until it is restored, an item in the trash can be neither opened nor shared nor moved from
    // here, whatever its permissions.
    if (nodo.nelCestino) {
        r << voce("ripristina", QStringLiteral("Ripristina"), "ripristina")
          << voce("definitivo", QStringLiteral("Elimina per sempre"), "elimina_per_sempre", true);
        return r;
    }

    // visione and cartella exclude each other, because soloVisione is false for folders. A
    // view-only file gets neither the sibling apps nor the link, even where the user may modify
    // it.
    const bool visione = soloVisione(nodo);
    const bool staff = app.staff();
    if (visione)
        r << voce("apri", QStringLiteral("Guarda (solo visione)"), "occhio");
    else if (cartella)
        r << voce("apri", QStringLiteral("Apri"), "cartella");
    else
        r << voce("apri", QStringLiteral("Apri / scarica"), "apri_finestra");
    if (!visione)
        aggiungiApp(r, nodo);
    // The entries below combine two conditions: sharing and document requests need both staff and
    // the right to modify, the upload code needs that right on a folder, and the NAS copy needs
    // staff alone.
    if (puoModificare && staff)
        r << voce("condividi", QStringLiteral("Condividi…"), "persona_piu");
    if (puoModificare && !visione)
        r << voce("link", QStringLiteral("Copia link"), "link");
    if (cartella && puoModificare && staff)
        r << voce("richiesta", QStringLiteral("Richiedi documenti…"), "appunti");
    if (cartella && puoModificare)
        r << voce("codice", QStringLiteral("Ricevi file con un codice…"), "tastierino");
    if (cartella && nodo.scaricabile)
        r << voce("zip", QStringLiteral("Scarica come zip"), "zip");
    if (staff)
        r << voce("nas", QStringLiteral("Copia sul NAS"), "server");
    r << voce("attivita", QStringLiteral("Attività"), "cronologia");
    // One key serves both directions: the label comes from the present mark, and the handler sets
    // the opposite.
    r << (nodo.preferito ? voce("preferito", QStringLiteral("Togli dai preferiti"), "stella_piena")
                         : voce("preferito", QStringLiteral("Aggiungi ai preferiti"), "stella"));
    r << voce("dettagli", QStringLiteral("Dettagli"), "informazioni");
    // Without a sync engine neither choice is offered. With a folder Foto marked online only and
    // Mare inside it, Foto is in the set and gets the first entry, while Mare gets none.
    if (cartella && app.motore) {
        // A folder inside one kept online only follows that folder: taking its own mark away
        // would change nothing, so it offers neither choice.
        if (app.motore->soloOnline.contains(nodo.id))
            r << voce("sulcomputer", QStringLiteral("Tieni anche sul computer"), "scarica");
        else if (!app.motore->eSoloOnline(nodo))
            r << voce("soloonline", QStringLiteral("Tieni solo online"), "nuvola_contorno");
    }
    // Tested again at the end so that the entries that rename, move or remove the item stay
    // together, after a separator and away from the everyday ones.
    if (puoModificare)
        r << divisore() << voce("rinomina", QStringLiteral("Rinomina"), "rinomina")
          << voce("sposta", QStringLiteral("Sposta in…"), "sposta")
          << voce("cestino", QStringLiteral("Sposta nel cestino"), "cestino", true);
    return r;
}

// ---- the menu ----------------------------------------------------------------------------------

namespace {

// A pop-up menu whose dangerous entries have their label in red. The theme's style sheet sets
// every entry's colour, over any palette: it draws the entries of the "default" kind in red.
class MenuAzioni : public QMenu
{
public:
    using QMenu::QMenu;

protected:
    void initStyleOption(QStyleOptionMenuItem *opzione, const QAction *azione) const override
    {
        QMenu::initStyleOption(opzione, azione);
        if (azione && azione->property("pericolo").toBool()) {
            // Set after the base call, which fills the whole option and would overwrite it. The
            // kind makes the style sheet's rule apply; the palette below gives the same red to a
            // style that takes its colours from there.
            opzione->menuItemType = QStyleOptionMenuItem::DefaultItem;
            const QColor rosso = OmColori::rossoTesto(this);
            for (const auto ruolo : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText, QPalette::HighlightedText})
                opzione->palette.setColor(ruolo, rosso);
        }
    }
};

} // namespace

// nodo is taken by value because this coroutine is suspended while the menu is open: a reference
// to an item of the caller's list might no longer hold when the choice arrives.
QCoro::Task<> Azioni::menu(QWidget *contesto, StatoApp &app, Nodo nodo, QPoint posizione)
{
    // Built before the first wait, so it records the session in which the menu was opened. schermo
    // below refers to its pointer, which lives in this coroutine's frame as long as the action
    // does.
    const Chiamante chi(contesto, app);
    const QPointer<QWidget> &schermo = chi.schermo;
    const QList<VoceMenu> elenco = voci(app, nodo);
    auto *m = new MenuAzioni(contesto);
    m->setObjectName(QStringLiteral("menuAzioni"));
    m->setAttribute(Qt::WA_DeleteOnClose);
    // The icons are rendered at the pixel ratio of the widget's screen so that they stay sharp;
    // without a widget the plain ratio is used.
    const qreal dpr = contesto ? contesto->devicePixelRatioF() : 1.0;
    const QColor tenue = OmColori::tenue(contesto);
    const QColor rosso(0xEF, 0x44, 0x44);
    for (const VoceMenu &v : elenco) {
        if (v.divisore()) {
            m->addSeparator();
            continue;
        }
        QAction *a = m->addAction(QIcon(immagineAsset(v.icona, QSize(18, 18), dpr, v.pericolo ? rosso : tenue)), v.etichetta);
        // The key travels in the action's data and comes back as the result of sceltaMenu. The
        // label takes no part in the dispatch, so its wording can change freely.
        a->setData(v.chiave);
        a->setProperty("pericolo", v.pericolo);
    }
    const std::optional<QVariant> scelta = co_await sceltaMenu(m, posizione);
    // Stays empty when the menu is closed without a choice, and esegui then returns at once.
    std::optional<QString> chiave;
    if (scelta)
        chiave = scelta->toString();
    // The screen that opened the menu was closed while it was open: the choice is dropped.
    if (!chi.presente())
        co_return;
    co_await esegui(schermo, app, std::move(nodo), std::move(chiave));
}

// ---- dispatch ----------------------------------------------------------------------------------

QCoro::Task<> Azioni::esegui(QWidget *contesto, StatoApp &app, Nodo nodo, std::optional<QString> chiave)
{
    if (!chiave)
        co_return;
    const QString k = *chiave;
    // These keys come from aggiungiApp. Dropping the six characters of the prefix leaves the
    // identifier: omapp:abc gives abc. The apps are listed again for the item, and if the chosen
    // one is no longer among them nothing happens.
    if (k.startsWith(QLatin1String("omapp:"))) {
        const QString id = k.mid(6);
        for (const AppSorella &a : appDi(nodo))
            if (a.identificatore == id) {
                co_await apriInApp(contesto, app, nodo, a);
                co_return;
            }
        co_return;
    }
    // The zip and NAS functions take a list because they also serve a selection; from this menu
    // the list holds the one item. A key that matches none of the branches below ends without
    // effect.
    const QList<Nodo> uno{nodo};
    if (k == QLatin1String("apri"))
        co_await apri(contesto, app, nodo);
    else if (k == QLatin1String("condividi"))
        co_await altrove::mostraCondivisione(contesto, app, nodo);
    else if (k == QLatin1String("link"))
        co_await copiaLink(contesto, app, nodo);
    else if (k == QLatin1String("preferito"))
        co_await preferito(contesto, app, nodo);
    else if (k == QLatin1String("dettagli"))
        app.seleziona(nodo);
    else if (k == QLatin1String("richiesta"))
        co_await altrove::mostraRichiestaDocumenti(contesto, app, nodo);
    else if (k == QLatin1String("codice"))
        co_await altrove::mostraCodiceCaricamento(contesto, app, nodo);
    else if (k == QLatin1String("zip"))
        co_await altrove::scaricaComeZip(contesto, app, uno);
    else if (k == QLatin1String("nas"))
        co_await altrove::copiaSulNas(contesto, app, uno);
    else if (k == QLatin1String("attivita"))
        co_await altrove::mostraAttivita(contesto, app, nodo);
    else if (k == QLatin1String("rinomina"))
        co_await rinomina(contesto, app, nodo);
    else if (k == QLatin1String("sposta"))
        co_await sposta(contesto, app, nodo);
    else if (k == QLatin1String("cestino"))
        co_await cestino(contesto, app, nodo);
    else if (k == QLatin1String("soloonline"))
        co_await soloOnline(contesto, app, nodo, true);
    else if (k == QLatin1String("sulcomputer"))
        co_await soloOnline(contesto, app, nodo, false);
    else if (k == QLatin1String("ripristina"))
        co_await ripristina(contesto, app, nodo);
    else if (k == QLatin1String("definitivo"))
        co_await eliminaPerSempre(contesto, app, nodo);
}

// ---- handlers ----------------------------------------------------------------------------------

namespace {

using Passo = std::function<QCoro::Task<>()>;

void errore(QWidget *contesto, const QString &testo) { avviso(contesto, testo, {.errore = true}); }

// `esegui` of the state around one operation, inside `conAvviso`.
QCoro::Task<> conEsegui(QWidget *contesto, StatoApp *app, Passo passo, QString testo)
{
    // The inner lambda captures nothing and gets its values as parameters, which a coroutine
    // copies into its own frame. Captures would stay in the lambda object instead, and a coroutine
    // resumed after that object is gone would read freed memory. The same shape returns in the
    // handlers below.
    Operazione op = [app, passo, testo]() -> QCoro::Task<std::optional<QString>> {
        return [](StatoApp *a, Passo p, QString t) -> QCoro::Task<std::optional<QString>> {
            const QString esito = co_await a->esegui(p, t);
            co_return std::optional<QString>(esito);
        }(app, passo, testo);
    };
    // Awaited, not just started, so op remains in this frame until the whole operation and its
    // notice are over.
    co_await conAvviso(contesto, op);
}

// Handles the items one after another with `passo`, each awaited before the next. The first
// failure ends the run: when some items were done before it, the listing is reloaded (as after
// any change) and the failure says how many of how many were done.
QCoro::Task<> unoPerUno(StatoApp *app, QList<Nodo> nodi, std::function<QCoro::Task<>(Nodo)> passo, QString cosa)
{
    int fatti = 0;
    for (const Nodo &n : nodi) {
        // C++ does not allow co_await inside a catch block, and the reload below has to be
        // awaited; the exception is therefore kept here and handled once the block is left.
        std::exception_ptr guasto;
        try {
            co_await passo(n);
        } catch (...) {
            guasto = std::current_exception();
        }
        if (guasto) {
            // Nothing was changed yet, so the original exception goes on with its own type and
            // text, and no reload is needed.
            if (fatti == 0)
                std::rethrow_exception(guasto);
            // Two items moved out of five before an error «Rete assente» give «Rete assente. 2 di
            // 5 elementi spostati.»
            const QString testo = testoParziale(messaggioErrore(guasto), fatti, int(nodi.size()), cosa);
            // A step that does nothing, passed through StatoApp::esegui for the sake of the reload
            // that follows it. It has to run before the throw, which ends the whole run.
            const Passo nulla = []() -> QCoro::Task<> { co_return; };
            const QString senzaTesto;
            (void)co_await app->esegui(nulla, senzaTesto);
            throw ErroreApi(testo);
        }
        ++fatti;
    }
}

QString nomeTra(const QString &nome) { return QStringLiteral("«") + nome + QStringLiteral("»"); }

bool inCloud(const Nodo &n) { return n.fonte == QLatin1String("cloud"); }
bool inWord(const Nodo &n) { return n.fonte == QLatin1String("word"); }

// Deletes one item where it lives; items of a linked cloud name the cloud of the view.
QCoro::Task<> eliminaUno(StatoApp *app, Nodo n)
{
    // The three branches lead to different results: a linked cloud is told to delete by path, the
    // Word drive and the main drive put the item in their trash. The caller's question has to
    // match, which is why cestino() tests the source too.
    if (inCloud(n)) {
        const qint64 cloud = app->vista.cloudId.value_or(0);
        const QString percorso = n.percorso.value_or(QString());
        const OpzioniOperazioneCloud opzioni{.cartella = n.cartella(), .nome = std::nullopt};
        (void)co_await app->api.cloudOperazione(cloud, QStringLiteral("elimina"), percorso, opzioni);
    } else if (inWord(n)) {
        // The shared pointer is copied, so the drive stays alive across the wait even if the state
        // lets go of it meanwhile.
        const auto word = app->driveWord;
        if (!word)
            throw ErroreApi(QStringLiteral("Il Drive di Word non è disponibile."));
        co_await word->cestina(n.percorso.value_or(QString()));
    } else {
        co_await app->api.elimina(n.id);
    }
}

// The one move request behind sposta, spostaScelti and spostaIn. The first two pass the folder and
// client of a chosen destination, the last a folder with no client.
QCoro::Task<> spostaUno(StatoApp *app, Nodo n, std::optional<qint64> parent, std::optional<qint64> cliente)
{
    (void)co_await app->api.sposta(n.id, parent, cliente);
}

QCoro::Task<QStringList> sceltaDiSistema(QWidget *contesto, bool cartella, QString account)
{
    OpzioniSceltaFile o;
    o.titolo = cartella ? QStringLiteral("Scegli la cartella da caricare") : QStringLiteral("Scegli i file da caricare");
    // Directory lets the user pick one folder, ExistingFiles several files that exist; both come
    // back as a list of paths, so caricaFile treats them alike.
    o.modo = cartella ? QFileDialog::Directory : QFileDialog::ExistingFiles;
    o.account = account;
    co_return co_await sceltaFile(contesto, o);
}

} // namespace

// caricaFile calls the picker through this variable and not directly, so another one can take its
// place.
std::function<QCoro::Task<QStringList>(QWidget *, bool, QString)> Azioni::scegliFile = sceltaDiSistema;

QString testoParziale(const QString &errore, int fatti, int totale, const QString &cosa)
{
    // The full stop is added only where it is missing: «Rete assente» and «Rete assente. » both
    // become «Rete assente.» before the count is appended.
    QString r = errore.trimmed();
    if (!r.isEmpty() && !r.endsWith(QLatin1Char('.')))
        r += QLatin1Char('.');
    return r + QLatin1Char(' ') + QString::number(fatti) + QStringLiteral(" di ") + QString::number(totale)
           + QLatin1Char(' ') + cosa + QLatin1Char('.');
}

QCoro::Task<> Azioni::nuovaCartella(QWidget *contesto, StatoApp &app)
{
    const Chiamante chi(contesto, app);
    const QPointer<QWidget> &schermo = chi.schermo;
    // Copied before the question, and used both for the checks here and for the choice of step
    // after it. The two chains then take the same branch even if the view changes while the user
    // types.
    const QString tipo = app.vista.tipo;
    std::optional<QString> cartellaWord;
    std::optional<Destinazione> dest;
    if (tipo == QLatin1String("cloud")) {
        // The right to create is tested before the name is asked, so nobody types a name for a
        // folder that would be refused afterwards.
        if (!app.puoCaricare()) {
            errore(contesto, QStringLiteral("Su questo cloud puoi solo vedere."));
            co_return;
        }
    } else if (tipo == QLatin1String("word")) {
        cartellaWord = app.destinazioneWord();
        if (!cartellaWord) {
            errore(contesto, QStringLiteral("Apri una cartella del Drive di Word in cui puoi creare."));
            co_return;
        }
    } else {
        dest = app.destinazione();
        if (!dest) {
            errore(contesto, QStringLiteral("Apri una cartella in cui hai il permesso di modificare."));
            co_return;
        }
    }
    const OpzioniTesto opzioni{.conferma = QStringLiteral("Crea"), .iniziale = std::nullopt, .password = false,
                               .suggerimento = QStringLiteral("Nome della cartella")};
    const QString titolo = QStringLiteral("Nuova cartella");
    const std::optional<QString> nome = co_await chiediTesto(contesto, titolo, opzioni);
    // Nothing is created when the question is cancelled, when the name is empty or when the screen
    // or session has gone. The view and the drive are read below this point, after the wait.
    if (!nome || nome->isEmpty() || !chi.presente())
        co_return;
    StatoApp *a = &app;
    const QString n = *nome;
    Passo passo;
    if (tipo == QLatin1String("cloud")) {
        const qint64 cloud = app.vista.cloudId.value_or(0);
        const QString percorso = app.vista.percorso;
        passo = [a, cloud, percorso, n]() -> QCoro::Task<> {
            return [](StatoApp *a, qint64 cloud, QString percorso, QString n) -> QCoro::Task<> {
                const OpzioniOperazioneCloud o{.cartella = false, .nome = n};
                (void)co_await a->api.cloudOperazione(cloud, QStringLiteral("cartella"), percorso, o);
            }(a, cloud, percorso, n);
        };
    } else if (tipo == QLatin1String("word")) {
        const auto word = app.driveWord;
        const QString in = *cartellaWord;
        // A missing drive is reported from inside the step and not before it, so it takes the same
        // path to the user as a failed request.
        passo = [word, in, n]() -> QCoro::Task<> {
            return [](std::shared_ptr<DriveWord> w, QString in, QString n) -> QCoro::Task<> {
                if (!w)
                    throw ErroreApi(QStringLiteral("Il Drive di Word non è disponibile."));
                (void)co_await w->creaCartella(in, n);
            }(word, in, n);
        };
    } else {
        // dest holds a value here: this branch is reached with the same tipo that made the check
        // above return when there was no destination.
        const OpzioniNuovaCartella dove{.cliente = dest->cliente, .parent = dest->parent};
        passo = [a, dove, n]() -> QCoro::Task<> {
            return [](StatoApp *a, OpzioniNuovaCartella d, QString n) -> QCoro::Task<> {
                (void)co_await a->api.creaCartella(n, d);
            }(a, dove, n);
        };
    }
    // The guarded pointer is passed from here on, not contesto, which was valid for certain just
    // up to the first wait.
    co_await conEsegui(schermo, a, passo, QStringLiteral("Cartella creata."));
}

namespace {

QCoro::Task<std::optional<QString>> caricaScelti(StatoApp *app, QStringList percorsi)
{
    // The coroutine ends with the text to show, or with none when there is nothing to add. The
    // errors are looked for among all the transfers of the state, not just those of this upload.
    const Trasferimenti fatti = co_await app->caricaFile(percorsi);
    for (const auto &t : app->trasferimenti)
        if (t->stato == QLatin1String("errore"))
            co_return std::nullopt; // the transfers show their own errors
    // A transfer that is neither done nor in error lowers this count: with 3 finished out of 5 the
    // text is «3 di 5 file caricati.», with none finished nothing is said.
    const auto completati = std::count_if(fatti.begin(), fatti.end(), [](const auto &t) { return t->stato == QLatin1String("fatto"); });
    if (completati < fatti.size()) {
        // Some wait in the retry queue or were cancelled: only what really completed is told.
        if (completati == 0)
            co_return std::nullopt;
        co_return QString::number(completati) + QStringLiteral(" di ") + QString::number(fatti.size())
            + QStringLiteral(" file caricati.");
    }
    // From here on the count is of the paths chosen, not of the transfers: one path gives the
    // plain sentence, however many transfers it led to.
    if (percorsi.size() == 1)
        co_return QStringLiteral("Caricamento completato.");
    co_return QString::number(percorsi.size()) + QStringLiteral(" elementi caricati.");
}

} // namespace

QCoro::Task<> Azioni::caricaFile(QWidget *contesto, StatoApp &app, OpzioniCaricaFile opzioni)
{
    const Chiamante chi(contesto, app);
    const QPointer<QWidget> &schermo = chi.schermo;
    if (!app.puoCaricare()) {
        errore(contesto, QStringLiteral("Apri una cartella in cui hai il permesso di modificare."));
        co_return;
    }
    QStringList percorsi;
    // Kept until after the check of screen and session, so that a picker failing for a user who
    // has signed out shows no message.
    std::exception_ptr guasto;
    try {
        percorsi = co_await scegliFile(contesto, opzioni.cartella, app.proprietario());
    } catch (...) {
        guasto = std::current_exception();
    }
    if (!chi.presente())
        co_return;
    if (guasto) {
        errore(schermo, QStringLiteral("Non riesco ad aprire la scelta dei file: ") + messaggioErrore(guasto));
        co_return;
    }
    // An empty list means that nothing was chosen, which is not an error and gets no notice.
    if (percorsi.isEmpty())
        co_return;
    StatoApp *a = &app;
    // A plain lambda that calls a coroutine, not a coroutine itself: the pointer and the paths are
    // copied into the frame of caricaScelti, so nothing depends on the lambda's life. conAvviso is
    // used directly because the text is known only at the end.
    Operazione op = [a, percorsi] { return caricaScelti(a, percorsi); };
    co_await conAvviso(schermo, op);
}

QCoro::Task<> Azioni::cestino(QWidget *contesto, StatoApp &app, Nodo nodo)
{
    const Chiamante chi(contesto, app);
    const QPointer<QWidget> &schermo = chi.schermo;
    const bool cartella = nodo.cartella();
    QString titolo, messaggio, etichetta, testo;
    // A cloud deletion is announced as a deletion, with the name of the cloud, because the item
    // does not go to the drive's own trash and ripristina cannot bring it back.
    if (inCloud(nodo)) {
        const auto cloud = app.cloudAperto();
        titolo = QStringLiteral("Eliminare «") + nodo.nome + QStringLiteral("»?");
        messaggio = (cartella ? QStringLiteral("La cartella e tutto quello che contiene vengono cancellati")
                              : QStringLiteral("Il file viene cancellato"))
                    + QStringLiteral(" da «") + (cloud ? cloud->nome : QStringLiteral("cloud"))
                    + QStringLiteral("». Alcuni servizi lo tengono nel loro cestino per qualche giorno.");
        etichetta = QStringLiteral("Elimina");
        testo = QStringLiteral("Eliminato.");
    } else {
        titolo = QStringLiteral("Spostare nel cestino?");
        // For a folder Foto the text reads «Foto» e tutto quello che contiene va nel cestino; for
        // a file the middle part is left out.
        messaggio = nomeTra(nodo.nome) + QLatin1Char(' ')
                    + (cartella ? QStringLiteral("e tutto quello che contiene ") : QString())
                    + QStringLiteral("va nel cestino. Puoi ripristinarlo finché non svuoti il cestino.");
        etichetta = QStringLiteral("Sposta nel cestino");
        testo = inWord(nodo) ? QStringLiteral("Spostato nel cestino del Drive di Word.") : QStringLiteral("Spostato nel cestino.");
    }
    const OpzioniConferma pericolo{.pericolo = true};
    // The wait for the answer can be long. After it both the answer and the caller are checked, so
    // a yes given for one session does not delete anything in the next.
    const bool si = co_await conferma(contesto, etichetta, messaggio, titolo, pericolo);
    if (!si || !chi.presente())
        co_return;
    StatoApp *a = &app;
    // The item is copied into the step, which runs after this line and must not depend on the list
    // it came from.
    const Passo passo = [a, nodo] { return eliminaUno(a, nodo); };
    co_await conEsegui(schermo, a, passo, testo);
}

QCoro::Task<> Azioni::cestinoScelti(QWidget *contesto, StatoApp &app)
{
    const Chiamante chi(contesto, app);
    const QPointer<QWidget> &schermo = chi.schermo;
    QList<Nodo> idonei;
    // The selection may mix items with different rights. Those that cannot be modified, belong to
    // the system or are already in the trash are dropped silently, and the question counts what is
    // left.
    for (const Nodo &n : app.elementiScelti())
        if (modificabile(n) && !n.sistema && !n.nelCestino)
            idonei << n;
    if (idonei.isEmpty())
        co_return;
    // A single item goes through cestino(), whose question names it and fits its source, instead
    // of speaking of one element in the plural.
    if (idonei.size() == 1) {
        co_await cestino(contesto, app, idonei.first());
        co_return;
    }
    const QString n = QString::number(idonei.size());
    const QString titolo = QStringLiteral("Spostare ") + n + QStringLiteral(" elementi nel cestino?");
    const QString messaggio = QStringLiteral("Puoi ripristinarli finché non svuoti il cestino.");
    const QString etichetta = QStringLiteral("Sposta nel cestino");
    const OpzioniConferma pericolo{.pericolo = true};
    const bool si = co_await conferma(contesto, etichetta, messaggio, titolo, pericolo);
    if (!si || !chi.presente())
        co_return;
    StatoApp *a = &app;
    // The items are fixed when the question is asked: a selection changed while it is open does
    // not alter what the answer applies to. unoPerUno takes the list and the function by value, so
    // both survive its waits.
    const Passo passo = [a, idonei] {
        const std::function<QCoro::Task<>(Nodo)> uno = [a](Nodo x) { return eliminaUno(a, std::move(x)); };
        return unoPerUno(a, idonei, uno, QStringLiteral("elementi spostati nel cestino"));
    };
    // This text counts all the items and is meant for a complete run; a run cut short throws out
    // of unoPerUno with its partial count instead.
    co_await conEsegui(schermo, a, passo, n + QStringLiteral(" elementi nel cestino."));
}

QCoro::Task<> Azioni::svuotaCestino(QWidget *contesto, StatoApp &app)
{
    const Chiamante chi(contesto, app);
    const QPointer<QWidget> &schermo = chi.schermo;
    const QString titolo = QStringLiteral("Svuotare il cestino?");
    const QString messaggio = QStringLiteral("Tutti gli elementi nel cestino verranno cancellati definitivamente.");
    const QString etichetta = QStringLiteral("Svuota");
    const OpzioniConferma pericolo{.pericolo = true};
    const bool si = co_await conferma(contesto, etichetta, messaggio, titolo, pericolo);
    if (!si || !chi.presente())
        co_return;
    StatoApp *a = &app;
    // The task of the request is handed back as it is: no result has to be discarded, so no
    // wrapping coroutine is needed.
    const Passo passo = [a] { return a->api.svuotaCestino(); };
    co_await conEsegui(schermo, a, passo, QStringLiteral("Cestino svuotato."));
}

QCoro::Task<> Azioni::eliminaPerSempre(QWidget *contesto, StatoApp &app, Nodo nodo)
{
    const Chiamante chi(contesto, app);
    const QPointer<QWidget> &schermo = chi.schermo;
    const QString titolo = QStringLiteral("Eliminare per sempre?");
    const QString messaggio = nomeTra(nodo.nome)
                              + QStringLiteral(" verrà cancellato definitivamente, con tutte le versioni. Non si può annullare.");
    const QString etichetta = QStringLiteral("Elimina");
    const OpzioniConferma pericolo{.pericolo = true};
    const bool si = co_await conferma(contesto, etichetta, messaggio, titolo, pericolo);
    if (!si || !chi.presente())
        co_return;
    StatoApp *a = &app;
    // The id is all the step needs, so the item itself is not kept. This handler always addresses
    // the main drive, since voci offers it for no Word or cloud item.
    const qint64 id = nodo.id;
    const Passo passo = [a, id] { return a->api.eliminaDefinitivo(id); };
    co_await conEsegui(schermo, a, passo, QStringLiteral("Eliminato."));
}

QCoro::Task<> Azioni::ripristina(QWidget *contesto, StatoApp &app, Nodo nodo)
{
    StatoApp *a = &app;
    const qint64 id = nodo.id;
    // Restoring loses nothing, so it asks no question. With no wait before conEsegui, contesto is
    // still the caller's widget and needs no Chiamante.
    const Passo passo = [a, id] { return a->api.ripristina(id); };
    co_await conEsegui(contesto, a, passo, QStringLiteral("Ripristinato."));
}

QCoro::Task<> Azioni::rinomina(QWidget *contesto, StatoApp &app, Nodo nodo)
{
    const Chiamante chi(contesto, app);
    const QPointer<QWidget> &schermo = chi.schermo;
    const QString titolo = QStringLiteral("Rinomina");
    OpzioniTesto opzioni;
    opzioni.iniziale = nodo.nome;
    // A folder's name has no extension: a dot in it is part of the name.
    opzioni.tuttoSelezionato = nodo.cartella();
    const std::optional<QString> nuovo = co_await chiediTesto(contesto, titolo, opzioni);
    // A name left as it was counts as no change, so neither a request nor a notice follows.
    if (!nuovo || nuovo->isEmpty() || *nuovo == nodo.nome || !chi.presente())
        co_return;
    StatoApp *a = &app;
    const QString nome = *nuovo;
    Passo passo;
    // The identity of the item depends on its source: in the Word drive percorso serves as its id,
    // in a cloud it is a path within the cloud of the view, and in the main drive the numeric id
    // is used.
    if (inWord(nodo)) {
        const auto word = app.driveWord;
        const QString id = nodo.percorso.value_or(QString());
        passo = [word, id, nome]() -> QCoro::Task<> {
            return [](std::shared_ptr<DriveWord> w, QString id, QString nome) -> QCoro::Task<> {
                if (!w)
                    throw ErroreApi(QStringLiteral("Il Drive di Word non è disponibile."));
                co_await w->rinomina(id, nome);
            }(word, id, nome);
        };
    } else if (inCloud(nodo)) {
        const qint64 cloud = app.vista.cloudId.value_or(0);
        const QString percorso = nodo.percorso.value_or(QString());
        passo = [a, cloud, percorso, nome]() -> QCoro::Task<> {
            return [](StatoApp *a, qint64 cloud, QString percorso, QString nome) -> QCoro::Task<> {
                const OpzioniOperazioneCloud o{.cartella = false, .nome = nome};
                (void)co_await a->api.cloudOperazione(cloud, QStringLiteral("rinomina"), percorso, o);
            }(a, cloud, percorso, nome);
        };
    } else {
        const qint64 id = nodo.id;
        // Written as a coroutine because the request returns a value, which is awaited and
        // discarded to fit Passo, whose task returns none.
        passo = [a, id, nome]() -> QCoro::Task<> {
            return [](StatoApp *a, qint64 id, QString nome) -> QCoro::Task<> {
                (void)co_await a->api.rinomina(id, nome);
            }(a, id, nome);
        };
    }
    co_await conEsegui(schermo, a, passo, QStringLiteral("Rinominato."));
}

QCoro::Task<> Azioni::sposta(QWidget *contesto, StatoApp &app, Nodo nodo)
{
    const Chiamante chi(contesto, app);
    const QPointer<QWidget> &schermo = chi.schermo;
    // The chooser gets the item to be moved along with the state. None means that the user gave
    // up, and the item stays where it is.
    const std::optional<Destinazione> dest = co_await altrove::scegliDestinazione(contesto, app, nodo);
    if (!dest || !chi.presente())
        co_return;
    StatoApp *a = &app;
    const Nodo n = nodo;
    const Destinazione d = *dest;
    const Passo passo = [a, n, d] { return spostaUno(a, n, d.parent, d.cliente); };
    co_await conEsegui(schermo, a, passo, QStringLiteral("Spostato."));
}

QCoro::Task<> Azioni::spostaScelti(QWidget *contesto, StatoApp &app)
{
    const Chiamante chi(contesto, app);
    const QPointer<QWidget> &schermo = chi.schermo;
    QList<Nodo> idonei;
    // Narrower than the filter of cestinoScelti: the source must be om, because spostaUno knows
    // just the numeric ids of the main drive.
    for (const Nodo &n : app.elementiScelti())
        if (modificabile(n) && n.fonte == QLatin1String("om"))
            idonei << n;
    if (idonei.isEmpty())
        co_return;
    // The chooser accepts one item, so the first stands for the selection; the destination it
    // returns is then applied to all of them.
    const std::optional<Destinazione> dest = co_await altrove::scegliDestinazione(contesto, app, idonei.first());
    if (!dest || !chi.presente())
        co_return;
    StatoApp *a = &app;
    const Destinazione d = *dest;
    const Passo passo = [a, idonei, d] {
        const std::function<QCoro::Task<>(Nodo)> uno = [a, d](Nodo x) { return spostaUno(a, std::move(x), d.parent, d.cliente); };
        return unoPerUno(a, idonei, uno, QStringLiteral("elementi spostati"));
    };
    // The chooser serves one and many alike, so the singular is settled here, in the closing text
    // alone.
    const QString testo = idonei.size() == 1 ? QStringLiteral("Spostato.")
                                             : QString::number(idonei.size()) + QStringLiteral(" elementi spostati.");
    co_await conEsegui(schermo, a, passo, testo);
}

QCoro::Task<> Azioni::spostaIn(QWidget *contesto, StatoApp &app, QList<Nodo> nodi, Nodo cartella)
{
    // The items go in by numeric id, so the target has to be a folder of the main drive that the
    // user may modify. Any other target is refused without a message.
    if (inCloud(cartella) || inWord(cartella) || !modificabile(cartella))
        co_return;
    QList<Nodo> idonei;
    // Leaves out the target itself, which cannot contain itself, and items already in it, whose
    // move would change nothing. Dragging three items of which one is already there moves two and
    // reports two.
    for (const Nodo &n : nodi)
        if (n.id != cartella.id && modificabile(n) && n.fonte == QLatin1String("om") && n.parentId != cartella.id)
            idonei << n;
    if (idonei.isEmpty())
        co_return;
    // One item a.pdf dropped on Foto gives «a.pdf» in «Foto».; three give 3 elementi in «Foto». No
    // question is asked, so this text tells the user where things went.
    const QString dove = QStringLiteral(" in «") + cartella.nome + QStringLiteral("».");
    const QString testo = idonei.size() == 1 ? nomeTra(idonei.first().nome) + dove
                                             : QString::number(idonei.size()) + QStringLiteral(" elementi") + dove;
    StatoApp *a = &app;
    const qint64 id = cartella.id;
    const Passo passo = [a, idonei, id] {
        // The client is left out: the id of the target folder is the whole destination here.
        const std::function<QCoro::Task<>(Nodo)> uno = [a, id](Nodo x) { return spostaUno(a, std::move(x), id, std::nullopt); };
        return unoPerUno(a, idonei, uno, QStringLiteral("elementi spostati"));
    };
    co_await conEsegui(contesto, a, passo, testo);
}

namespace {

QCoro::Task<std::optional<QString>> scaricaUnoPerUno(StatoApp *app, QList<Nodo> file)
{
    // A single file is opened after the download; with more of them opening is turned off, so a
    // large selection does not fill the screen with windows.
    const bool uno = file.size() == 1;
    int fatti = 0;
    std::optional<QString> nonAperto;
    for (const Nodo &n : file) {
        // A file that was saved but did not open is caught apart and still counts as done; any
        // other exception is kept as a failure and ends the loop.
        std::exception_ptr guasto;
        try {
            const OpzioniScarica o{.apri = uno, .versione = std::nullopt};
            (void)co_await app->scarica(n, o);
        } catch (const ScaricatoNonAperto &e) {
            nonAperto = e.messaggio; // saved; it only did not open
        } catch (...) {
            guasto = std::current_exception();
        }
        // Follows the rule of unoPerUno, but without the reload: downloading changes nothing in
        // the listing. Three files saved out of four end the error with «3 di 4 file scaricati.»
        if (guasto) {
            if (fatti == 0)
                std::rethrow_exception(guasto);
            throw ErroreApi(testoParziale(messaggioErrore(guasto), fatti, int(file.size()), QStringLiteral("file scaricati")));
        }
        ++fatti;
    }
    // None when the file opened, otherwise the message explaining that it was saved without
    // opening.
    if (uno)
        co_return nonAperto; // it opens by itself
    co_return QString::number(file.size()) + QStringLiteral(" file nella cartella Download.");
}

} // namespace

QCoro::Task<> Azioni::scaricaScelti(QWidget *contesto, StatoApp &app)
{
    QList<Nodo> file, scaricabili;
    // Two lists are kept to tell apart two reasons for having nothing to download: no file was
    // chosen at all, or those chosen are view-only.
    for (const Nodo &n : app.elementiScelti())
        if (!n.cartella()) {
            file << n;
            if (n.scaricabile)
                scaricabili << n;
        }
    // One downloadable file is enough to go on. With a folder, a view-only file and two ordinary
    // files selected, the two are downloaded and the others skipped without a message.
    if (scaricabili.isEmpty()) {
        errore(contesto, file.isEmpty()
                             ? QStringLiteral("Scegli almeno un file (le cartelle si aprono, non si scaricano).")
                             : QStringLiteral("Questo file è «solo visione»: puoi aprirlo nell'app ma non scaricarlo. "
                                              "Se ti serve una copia chiedi a Ombrivex."));
        co_return;
    }
    StatoApp *a = &app;
    Operazione op = [a, scaricabili] { return scaricaUnoPerUno(a, scaricabili); };
    co_await conAvviso(contesto, op);
}

QCoro::Task<> Azioni::preferito(QWidget *contesto, StatoApp &app, Nodo nodo)
{
    StatoApp *a = &app;
    const qint64 id = nodo.id;
    // The new value is worked out from the item as it was listed and sent explicitly, so repeating
    // the same request does not switch the mark back.
    const bool attivo = !nodo.preferito;
    const Passo passo = [a, id, attivo] { return a->api.preferito(id, attivo); };
    const QString testo = attivo ? QStringLiteral("Aggiunto ai preferiti.") : QStringLiteral("Tolto dai preferiti.");
    co_await conEsegui(contesto, a, passo, testo);
}

namespace {

QCoro::Task<std::optional<QString>> scaricaEApri(StatoApp *app, Nodo nodo)
{
    // Not opening is no failure, because the file is on disk: its message becomes the text to
    // show, while real download errors pass through to conAvviso.
    std::optional<QString> nonAperto;
    try {
        (void)co_await app->scarica(nodo);
    } catch (const ScaricatoNonAperto &e) {
        nonAperto = e.messaggio; // saved; it only did not open
    }
    co_return nonAperto;
}

QCoro::Task<std::optional<QString>> inApp(StatoApp *app, Nodo nodo, AppSorella riga)
{
    // The text is chosen after the copy has opened, and by permission: with the right to modify,
    // saved changes come back to the drive; without it the user is told to save under another
    // name.
    co_await altrove::apriCopiaInApp(*app, nodo, riga);
    if (modificabile(nodo))
        co_return QStringLiteral("Aperto in ") + riga.nome + QStringLiteral(": quando salvi, la nuova versione torna in Drive da sola.");
    co_return QStringLiteral("Aperto in ") + riga.nome + QStringLiteral(" (solo lettura: per salvare usa «Salva con nome»).");
}

} // namespace

QCoro::Task<> Azioni::copiaLink(QWidget *contesto, StatoApp &app, Nodo nodo)
{
    // Qualified from the global namespace because the member has the same name: an unqualified
    // call would find this function and call itself. It is not a coroutine and just hands the task
    // back.
    return ::om::copiaLink(contesto, app, std::move(nodo));
}

QCoro::Task<> Azioni::apri(QWidget *contesto, StatoApp &app, Nodo nodo)
{
    // Three ways out: a folder becomes the current view, a file that cannot be downloaded goes to
    // the built-in viewer, and any other file is downloaded and opened outside.
    if (nodo.cartella()) {
        co_await app.apriCartella(nodo);
        co_return;
    }
    if (!nodo.scaricabile) {
        // The viewer receives the items as currently filtered, besides the one to show, so it
        // works on the same list that the user sees.
        const QList<Nodo> elementi = app.elementiFiltrati();
        co_await altrove::apriLettore(contesto, app, nodo, elementi);
        co_return;
    }
    StatoApp *a = &app;
    // conAvviso is enough here: opening changes nothing in the drive, so the state's esegui and
    // its reload are not involved.
    Operazione op = [a, nodo] { return scaricaEApri(a, nodo); };
    co_await conAvviso(contesto, op);
}

QCoro::Task<> Azioni::apriInApp(QWidget *contesto, StatoApp &app, Nodo nodo, AppSorella riga)
{
    StatoApp *a = &app;
    // An app that is no longer installed makes apriCopiaInApp throw inside this operation, so the
    // error ends in conAvviso like any other.
    Operazione op = [a, nodo, riga] { return inApp(a, nodo, riga); };
    co_await conAvviso(contesto, op);
}

QCoro::Task<> Azioni::soloOnline(QWidget *contesto, StatoApp &app, Nodo nodo, bool soloOnline)
{
    const Chiamante chi(contesto, app);
    const QPointer<QWidget> &schermo = chi.schermo;
    // The shared pointer is copied to keep the engine alive across the wait below, even if the
    // state replaces or drops its own.
    const std::shared_ptr<MotoreSync> motore = app.motore;
    if (!motore)
        co_return;
    co_await motore->impostaSoloOnline(nodo.id, soloOnline);
    // The mark is already set at this point and just the notice remains, so the presence of the
    // widget is all that matters; the session is not compared.
    if (!schermo)
        co_return;
    // Still online only through a folder around it: say so rather than claim a download.
    if (!soloOnline && motore->eSoloOnline(nodo)) {
        avviso(schermo, nomeTra(nodo.nome) + QStringLiteral(" resta solo online: è dentro una cartella tenuta solo online."),
               {.errore = true});
        co_return;
    }
    // Both texts announce what the sync will do from now on, not something finished:
    // impostaSoloOnline sets the choice for the folder.
    avviso(schermo, nomeTra(nodo.nome)
                        + (soloOnline ? QStringLiteral(" resta solo online: le copie sul computer si liberano.")
                                      : QStringLiteral(" viene scaricata anche sul computer.")));
}

// ---- the home screen's hooks -------------------------------------------------------------------

void installaAzioni(AzioniHome &azioni, QWidget *contesto, StatoApp &app)
{
    // Used here for its guarded pointer alone: each hook gets a copy of it, and each handler
    // builds its own Chiamante when it starts, so the session noted is the one of the action and
    // not of the installation.
    const Chiamante chi(contesto, app);
    const QPointer<QWidget> &schermo = chi.schermo;
    StatoApp *a = &app;
    // Each hook acts on the home screen, which holds the state: a hook that outlives it does nothing.
    const auto vivo = [schermo] { return !schermo.isNull(); };
    // The hook is an ordinary function while the handler is a coroutine: avvia starts it without
    // waiting, and the item is copied into its frame because the reference ends with this call.
    azioni.apri = [schermo, a, vivo](const Nodo &n) {
        if (vivo())
            om::avvia(Azioni::apri(schermo, *a, n));
    };
    azioni.menu = [schermo, a, vivo](const Nodo &n, QPoint dove) {
        if (vivo())
            om::avvia(Azioni::menu(schermo, *a, n, dove));
    };
    azioni.spostaIn = [schermo, a, vivo](QList<Nodo> nodi, Nodo cartella) {
        if (vivo())
            om::avvia(Azioni::spostaIn(schermo, *a, std::move(nodi), std::move(cartella)));
    };
    azioni.rinomina = [schermo, a, vivo](const Nodo &n) {
        if (vivo())
            om::avvia(Azioni::rinomina(schermo, *a, n));
    };
    // The hooks for a selection carry no items: their handlers ask the state for the chosen ones
    // when they run.
    azioni.cestinoScelti = [schermo, a, vivo] {
        if (vivo())
            om::avvia(Azioni::cestinoScelti(schermo, *a));
    };
    azioni.nuovaCartella = [schermo, a, vivo] {
        if (vivo())
            om::avvia(Azioni::nuovaCartella(schermo, *a));
    };
    azioni.scegliECarica = [schermo, a, vivo](bool cartella) {
        if (vivo())
            om::avvia(Azioni::caricaFile(schermo, *a, OpzioniCaricaFile{.cartella = cartella}));
    };
    azioni.svuotaCestino = [schermo, a, vivo] {
        if (vivo())
            om::avvia(Azioni::svuotaCestino(schermo, *a));
    };
    azioni.scaricaScelti = [schermo, a, vivo] {
        if (vivo())
            om::avvia(Azioni::scaricaScelti(schermo, *a));
    };
    azioni.spostaScelti = [schermo, a, vivo] {
        if (vivo())
            om::avvia(Azioni::spostaScelti(schermo, *a));
    };
    // The list comes from the home screen and goes straight to the zip function, without esegui;
    // the menu entry for one item reaches the same function.
    azioni.scaricaComeZip = [schermo, a, vivo](QList<Nodo> nodi) {
        if (vivo())
            om::avvia(altrove::scaricaComeZip(schermo, *a, std::move(nodi)));
    };
    azioni.copiaSulNas = [schermo, a, vivo](QList<Nodo> nodi) {
        if (vivo())
            om::avvia(altrove::copiaSulNas(schermo, *a, std::move(nodi)));
    };
    azioni.mostraCondivisione = [schermo, a, vivo](Nodo n) {
        if (vivo())
            om::avvia(altrove::mostraCondivisione(schermo, *a, std::move(n)));
    };
    // No item is given here, unlike the menu entry, which passes the item whose activity is
    // wanted.
    azioni.mostraAttivita = [schermo, a, vivo] {
        if (vivo())
            om::avvia(altrove::mostraAttivita(schermo, *a, std::nullopt));
    };
    azioni.mostraImpostazioni = [schermo, a, vivo] {
        if (vivo())
            om::avvia(altrove::mostraImpostazioni(schermo, *a));
    };
    // The viewer's favourite and link entries are the same actions as everywhere else.
    azioniLettore().preferito = &Azioni::preferito;
    // Plain function pointers: the viewer passes its own widget and state with each call, so no
    // screen is captured and no check of vivo is needed. Installing again stores the same values.
    azioniLettore().copiaLink = &Azioni::copiaLink;
}

// ---- screens other modules build ----------------------------------------------------------------

namespace altrove {

QCoro::Task<> mostraCondivisione(QWidget *contesto, StatoApp &app, Nodo nodo)
{
    // The leading qualification matters in each forwarder here: the function in om has the same
    // name as the one in altrove, and must be named in full to be the one called.
    return ::om::mostraCondivisione(contesto, app, std::move(nodo));
}

QCoro::Task<> mostraRichiestaDocumenti(QWidget *contesto, StatoApp &app, Nodo nodo)
{
    return ::om::mostraRichiestaDocumenti(contesto, app, std::move(nodo));
}

QCoro::Task<> mostraCodiceCaricamento(QWidget *contesto, StatoApp &app, Nodo nodo)
{
    return ::om::mostraCodiceCaricamento(contesto, app, std::move(nodo));
}

QCoro::Task<> scaricaComeZip(QWidget *contesto, StatoApp &app, QList<Nodo> nodi)
{
    return ::om::scaricaComeZip(contesto, app, std::move(nodi));
}

QCoro::Task<> copiaSulNas(QWidget *contesto, StatoApp &app, QList<Nodo> nodi)
{
    return ::om::copiaSulNas(contesto, app, std::move(nodi));
}

QCoro::Task<> mostraAttivita(QWidget *contesto, StatoApp &app, std::optional<Nodo> nodo)
{
    // The third argument is left empty and the item goes in the fourth: the order must be kept, as
    // both can be absent.
    return ::om::mostraAttivita(contesto, app, std::nullopt, std::move(nodo));
}

QCoro::Task<> mostraImpostazioni(QWidget *contesto, StatoApp &app)
{
    return ::om::mostraImpostazioni(contesto, app);
}

QCoro::Task<> mostraImpostazioniCliente(QWidget *contesto, StatoApp &app, qint64 cliente, QString nome)
{
    return ::om::mostraImpostazioniCliente(contesto, app, cliente, std::move(nome));
}

QCoro::Task<> apriLettore(QWidget *contesto, StatoApp &app, Nodo nodo, QList<Nodo> elementi)
{
    co_await om::apriLettore(contesto, app, std::move(nodo), std::move(elementi));
}

QCoro::Task<std::optional<Destinazione>> scegliDestinazione(QWidget *contesto, StatoApp &app, Nodo nodo)
{
    return ::om::scegliDestinazione(contesto, app, std::move(nodo));
}

QCoro::Task<> apriCopiaInApp(StatoApp &app, Nodo nodo, AppSorella riga)
{
    // A menu row holds just the identifier, name, verb and kind, so the full app is looked up
    // again here. It may have been removed since the menu was built, and then the error names it.
    const auto a = AppOmbrivex::perIdentificatore(riga.identificatore);
    if (!a)
        throw ErroreApi(riga.nome + QStringLiteral(" non è installata."));
    // Awaited here, not handed back, because the test above has to be able to throw inside the
    // task and because the app found is needed until the opening has ended.
    co_await ModificaInApp::apri(app, std::move(nodo), *a);
}

} // namespace altrove

} // namespace om

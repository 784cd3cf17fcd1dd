#pragma once

// The one place that decides which actions an item offers and what each action does. Every screen
// that shows items speaks the same vocabulary of action keys: `Azioni::voci` decides the entries of
// an item, `Azioni::menu` shows them, `Azioni::esegui` runs the action of a key, and the handlers
// below do the work.
//
// Every handler takes the calling screen (`contesto`) and the application state first, and
// completes when the whole action is over. After each prompt the action goes on only while the
// calling screen still exists; a cancelled prompt ends it silently. Actions on several items handle
// them one after another and stop at the first failure.

#include "app/stato.h"

#include <QCoroTask>

#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace om {

struct AzioniHome;

// One entry of an item's menu, or a divider (no key).
struct VoceMenu {
    QString chiave;
    QString etichetta;
    QString icona; // asset path of a one-colour symbol
    bool pericolo = false;

    bool divisore() const { return chiave.isEmpty(); }
};

// One of the maker's sibling applications that can open an item, as the menus show it.
struct AppSorella {
    enum class Genere { scrittura, pdf, foto };
    QString identificatore;
    QString nome;  // "Ombrivex Word"
    QString verbo; // "Modifica in", "Apri in"
    Genere genere = Genere::foto;
};

struct OpzioniCaricaFile {
    bool cartella = false; // one folder instead of several files
};

class Azioni
{
public:
    Azioni() = delete;

    // ---- entries and dispatch ----
    // The entries and dividers of the item's menu, in display order. Reads only.
    static QList<VoceMenu> voci(const StatoApp &app, const Nodo &nodo);
    // Shows the item's entries as a pop-up menu at `posizione` (global coordinates), then runs the
    // chosen one while the calling screen still exists.
    static QCoro::Task<> menu(QWidget *contesto, StatoApp &app, Nodo nodo, QPoint posizione);
    // Runs the action of `chiave` on the item; none, or a key it does not know, does nothing.
    static QCoro::Task<> esegui(QWidget *contesto, StatoApp &app, Nodo nodo, std::optional<QString> chiave);

    // ---- handlers ----
    static QCoro::Task<> nuovaCartella(QWidget *contesto, StatoApp &app);
    static QCoro::Task<> caricaFile(QWidget *contesto, StatoApp &app, OpzioniCaricaFile opzioni = {});
    static QCoro::Task<> cestino(QWidget *contesto, StatoApp &app, Nodo nodo);
    static QCoro::Task<> cestinoScelti(QWidget *contesto, StatoApp &app);
    static QCoro::Task<> svuotaCestino(QWidget *contesto, StatoApp &app);
    static QCoro::Task<> eliminaPerSempre(QWidget *contesto, StatoApp &app, Nodo nodo);
    static QCoro::Task<> ripristina(QWidget *contesto, StatoApp &app, Nodo nodo);
    static QCoro::Task<> rinomina(QWidget *contesto, StatoApp &app, Nodo nodo);
    static QCoro::Task<> sposta(QWidget *contesto, StatoApp &app, Nodo nodo);
    static QCoro::Task<> spostaScelti(QWidget *contesto, StatoApp &app);
    static QCoro::Task<> spostaIn(QWidget *contesto, StatoApp &app, QList<Nodo> nodi, Nodo cartella);
    static QCoro::Task<> scaricaScelti(QWidget *contesto, StatoApp &app);
    static QCoro::Task<> preferito(QWidget *contesto, StatoApp &app, Nodo nodo);
    static QCoro::Task<> copiaLink(QWidget *contesto, StatoApp &app, Nodo nodo);
    static QCoro::Task<> apri(QWidget *contesto, StatoApp &app, Nodo nodo);
    static QCoro::Task<> apriInApp(QWidget *contesto, StatoApp &app, Nodo nodo, AppSorella riga);
    // The keys "soloonline" (`soloOnline` true) and "sulcomputer": only while folder sync runs.
    static QCoro::Task<> soloOnline(QWidget *contesto, StatoApp &app, Nodo nodo, bool soloOnline);

    // ---- what others fill in ----
    // The sibling applications installed here that open the item, in their table's order
    // (AppOmbrivex::perNodo); tests replace it.
    static std::function<QList<AppSorella>(const Nodo &)> appPerNodo;
    // The system's file or folder picker for an account (its owner key): the chosen local paths,
    // empty when nothing was chosen; fails when the picker cannot open. Tests replace it.
    static std::function<QCoro::Task<QStringList>(QWidget *contesto, bool cartella, QString account)> scegliFile;
};

// The service's texts when a selection stops part way: how many of how many were done.
QString testoParziale(const QString &errore, int fatti, int totale, const QString &cosa);

// Puts the item actions into the home screen's hooks (the menu, the row's menu button, opening,
// renaming, the selection bar, the title buttons, the keyboard shortcuts and drag and drop) and
// into the viewer's favourite and link entries.
void installaAzioni(AzioniHome &azioni, QWidget *contesto, StatoApp &app);

// ---- screens other modules build ----------------------------------------------------------------
// Each stands for the entry point of a screen that another module owns. Those not built yet say
// in the message bar that the screen is not available; pointing one at the real entry point is a
// one-line change. `apriLettore` already opens the built-in viewer.
namespace altrove {
QCoro::Task<> mostraCondivisione(QWidget *contesto, StatoApp &app, Nodo nodo);
QCoro::Task<> mostraRichiestaDocumenti(QWidget *contesto, StatoApp &app, Nodo nodo);
QCoro::Task<> mostraCodiceCaricamento(QWidget *contesto, StatoApp &app, Nodo nodo);
QCoro::Task<> scaricaComeZip(QWidget *contesto, StatoApp &app, QList<Nodo> nodi);
QCoro::Task<> copiaSulNas(QWidget *contesto, StatoApp &app, QList<Nodo> nodi);
QCoro::Task<> mostraAttivita(QWidget *contesto, StatoApp &app, std::optional<Nodo> nodo);
QCoro::Task<> mostraImpostazioni(QWidget *contesto, StatoApp &app);
QCoro::Task<> mostraImpostazioniCliente(QWidget *contesto, StatoApp &app, qint64 cliente, QString nome);
QCoro::Task<> apriLettore(QWidget *contesto, StatoApp &app, Nodo nodo, QList<Nodo> elementi);
// The move dialog: the chosen destination, none when cancelled.
QCoro::Task<std::optional<Destinazione>> scegliDestinazione(QWidget *contesto, StatoApp &app, Nodo nodo);
// In-app editing: makes the local copy, opens it in the sibling application and watches it.
QCoro::Task<> apriCopiaInApp(StatoApp &app, Nodo nodo, AppSorella riga);
} // namespace altrove

} // namespace om

#pragma once

// The built-in viewer: a full-window page over the main window that shows one file at a time
// without handing it to the system. It exists for view-only items (their content must not leave
// the application), and pages on through the photos of the listing it was opened from.
//
// Before an item is shown its content is fetched into one of two caches inside this user's
// private folder of the system's temporary folder: "anteprime" (copies of downloadable items,
// kept with a size cap) and "solo_visione" (copies of view-only items, wiped whenever no viewer is
// open any more and at every start). In both each running copy of the application has a folder
// of its own, which its account's sign-out or expired session clears; what a copy that ended left
// goes at the next start.
//
// The decisions (kind of viewer, menu entries, cache names, texts) are plain functions; the
// widgets in lettore_viste.h only show them.

#include "app/modelli.h"

#include <QCoroTask>

#include <QDateTime>
#include <QList>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace om {

class StatoApp;

// ---- decisions ---------------------------------------------------------------------------------

// The extension the viewer goes by: "docx" for a word document of the Word drive, else the
// item's own (Nodo::estensione).
QString estensioneLettore(const Nodo &nodo);

// The kind of viewer of an item: "foto", "pdf", "video", "audio", "testo", "office" or "altro".
QString tipoLettore(const Nodo &nodo);

// Text kinds show in a monospaced font, except plain text and Markdown.
bool testoMonospazio(const Nodo &nodo);

// What a viewer opened on `nodo` from the listing `elementi` holds: for a photo, every photo
// file of the listing in its order (when the item is among them, by id and origin); otherwise
// the item alone. `indice` is the position of the item, 0 when it is not found.
struct ElencoLettore {
    QList<Nodo> nodi;
    int indice = 0;
};
ElencoLettore elencoLettore(const Nodo &nodo, const QList<Nodo> &elementi);

// One entry of the viewer's menu "Altro": its action key and its label.
struct VoceLettore {
    QString chiave; // "apricon", "preferito", "link", "dettagli"
    QString etichetta;
    bool operator==(const VoceLettore &) const = default;
};
QList<VoceLettore> vociLettore(const Nodo &nodo);

// The line under the title: for a PDF whose page count is known "Pagina 3 di 12"; otherwise the
// size and the time of the last change joined by " · " (each only when known).
QString sottotitoloLettore(const Nodo &nodo, std::optional<int> pagina, std::optional<int> pagine,
                           const QDateTime &ora = QDateTime::currentDateTime());

// "3 di 12".
QString contatoreGalleria(int indice, int totale);

// The search counter, "2/7"; empty while there are no matches.
QString contatoreRicerca(std::optional<int> corrente, int totale);

// The text to search for as typed: none (the search is cleared) below two characters.
std::optional<QString> testoDaCercare(const QString &campo);

// The loader's line while a fetch reports progress: "42% · 1,2 MB di 2,9 MB".
QString testoAvanzamento(double progresso, qint64 dimensione);

// A media time: "1:15", "59:59", "1:02:05"; parts of a second are dropped.
QString testoTempo(qint64 millisecondi);

// ---- preview cache -----------------------------------------------------------------------------

// A stable hash of a text, the same in every run: the first 63 bits of its SHA-256, in decimal.
QString hashCache(const QString &testo);

// The key of an item's cached copy: origin, hash of its path (of the linked cloud's id and the
// path for an item of a linked cloud; of the id for a drive item), version and size.
QString chiaveCache(const Nodo &nodo, std::optional<qint64> cloudId);

// The item's name as it is cached: ".docx" added for a word document of the Word drive, and
// every "/", "\", ":" and NUL made "_".
QString nomePulito(const Nodo &nodo);

// The cached file's name: key, "_" and the clean name, shortened (extension kept, never inside a
// character) so that the name with the fetch's ".parte" suffix stays within 255 bytes.
QString nomeInCache(const Nodo &nodo, std::optional<qint64> cloudId);

// This running copy's two cache folders, inside "anteprime" and "solo_visione"; empty when they
// cannot be had (the private folder cannot be made private, for one).
QString cartellaAnteprime();
QString cartellaSoloVisione();

// The size cap of "anteprime": after a fetch the least recently used copies go until the folder
// is within it. Tests shrink it.
struct LimitiCache {
    qint64 anteprime = qint64(1) << 30;
};
LimitiCache &limitiCache();

// How many viewer pages exist now.
int lettoriAperti();

// The item's cached copy, fetched when there is none: a drive item in its preview form (with
// `avanzamento` called with the fraction fetched), a Word-drive item through the Word drive, an
// item of a linked cloud through the service (its cloud: `cloudId`, else the current view's).
// Two calls for one copy share one fetch. Fails with ErroreApi.
QCoro::Task<QString> fileInCache(StatoApp &app, Nodo nodo, std::optional<qint64> cloudId,
                                 std::function<void(double)> avanzamento = {});

// Deletes this running copy's folder of view-only copies with everything in it, and what copies
// that have ended left beside it in both caches; the folders of copies that still run stay.
// Never fails.
QCoro::Task<> pulisciAnteprimeSoloVisione();

// Deletes this running copy's kept and view-only copies: the account that fetched them signed
// out or its session expired. Never fails.
void pulisciCopieLettore();

// Selects Qt's FFmpeg media backend unless the environment names another: the application calls
// it at start, and the media view again before its first player is made.
void preparaMultimedia();

// ---- entry point -------------------------------------------------------------------------------

// Opens the viewer on `nodo` over the window of `contesto`; `elementi` is the listing it was
// chosen from (StatoApp::elementiFiltrati). Completes when the viewer is closed.
QCoro::Task<> apriLettore(QWidget *contesto, StatoApp &app, Nodo nodo, QList<Nodo> elementi);

// ---- what the viewer asks of others ------------------------------------------------------------

// The item actions the viewer's menu runs, and the system's "open with". Each starts as a plain
// version of its own; the item actions install theirs (Azioni::preferito, Azioni::copiaLink, the
// details panel) over it.
struct AzioniLettore {
    std::function<QCoro::Task<>(QWidget *contesto, StatoApp &app, Nodo nodo)> preferito;
    std::function<QCoro::Task<>(QWidget *contesto, StatoApp &app, Nodo nodo)> copiaLink;
    // The details of the item, for the sheet "Dettagli e versioni".
    std::function<QWidget *(StatoApp &app, const Nodo &nodo)> pannelloDettagli;
    // Hands a local file to the desktop's "open with" chooser; `ancora` is the button's rectangle
    // on screen, when it is shown. Fails with ErroreApi.
    std::function<QCoro::Task<>(QString file, std::optional<QRect> ancora)> apriCon;
};
AzioniLettore &azioniLettore();

// The desktop's "open with" chooser through the desktop portal (org.freedesktop.portal.OpenURI,
// asking), else the file's default application. Fails with ErroreApi.
QCoro::Task<> apriConSistema(QString file, std::optional<QRect> ancora);

} // namespace om

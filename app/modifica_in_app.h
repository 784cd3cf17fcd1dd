#pragma once

// Editing a file of the drive in one of the maker's sibling applications: a local copy in
// "In modifica" under the application-support folder, opened in the application and watched every
// 3 seconds; a saved change that has stayed put for 4 seconds goes back to the service as a new
// version, with a back-off after failures.
//
// The open edits are kept in "In modifica/aperti.json" (owner-only) and taken up again at the next
// start, so that a change saved while the application was closed is still uploaded and a
// leftover copy is never overwritten by a fresh download.
//
// An edit belongs to the account that opened it, as a queued upload does: it goes up only while
// that account is signed in, on a client that keeps that session's token, and waits while
// another account is signed in.

#include "app/api.h"
#include "app/modelli.h"

#include <QCoroTask>

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace om {

class StatoApp;
struct AppOmbrivex;

// One file being edited.
struct InModifica {
    QString chiave;
    QString chi; // owner key of the account that opened it ("admin:1", "cliente:2")
    Nodo nodo;
    QString copia;
    std::optional<qint64> cloudId;
    QDateTime modificato;
    qint64 dimensione = 0;
    std::optional<QDateTime> cambiatoIl;
    bool inCarica = false;
    QDateTime ultimoUso;
    std::optional<QDateTime> riprovaDopo;
    int tentativi = 0;
    bool attesaAvvisata = false; // told once that it waits for its own account
    std::shared_ptr<RipresaCaricamento> ripresa = std::make_shared<RipresaCaricamento>();
};

class ModificaInApp
{
public:
    ModificaInApp() = delete;

    // Makes or reuses the local copy, opens it in `applicazione` and starts watching it.
    static QCoro::Task<> apri(StatoApp &app, Nodo nodo, AppOmbrivex applicazione);
    // True while an edited copy has a change waiting or an upload running.
    static bool inSospeso();
    // Sends the waiting changes of the account signed in now, after a sign-in.
    static void riprova(StatoApp &app);
    static QCoro::Task<> riprovaTutte(StatoApp &app);
    // Takes up the edits of the previous run from the state file and starts watching them.
    static void riprendi(StatoApp &app);
    // One tick of the watch.
    static QCoro::Task<> controlla(StatoApp &app);

    // The key of an item: "om_" and its id; for a linked cloud "cloud_", the cloud's id, "_" and
    // the SHA-256 of the item's whole path.
    static QString chiave(const Nodo &nodo, std::optional<qint64> cloudId);
    // "In modifica" in the application-support folder.
    static QString cartella();
    // The delay after the n-th failure in a row (n from 1): 30 s doubled each time, at most 600 s.
    static std::chrono::seconds attesaDopo(int tentativi);

    // What tests replace: the clock, the launcher (none when the application started, else the
    // error text) and the notifications.
    static inline std::function<QDateTime()> ora = [] { return QDateTime::currentDateTimeUtc(); };
    static std::function<QCoro::Task<std::optional<QString>>(AppOmbrivex, QString copia)> lancia;
    static std::function<void(QString titolo, QString testo)> notifica;
    static inline std::chrono::milliseconds intervallo = std::chrono::seconds(3);

    // The entries in memory (tests read them).
    static QHash<QString, std::shared_ptr<InModifica>> &aperti();
    // Forgets every entry and stops the watch, as the end of the process does.
    static void dimentica();

private:
    static QCoro::Task<> _carica(StatoApp *app, std::shared_ptr<InModifica> voce);
    static void _salva();
    static void _avviaOrologio(StatoApp &app);
    static QCoro::Task<> _scaricaCopia(StatoApp *app, std::shared_ptr<InModifica> voce);
};

} // namespace om

#pragma once

// Sync scenarios against the test service, for tables and for model tests: a tree on the service,
// a tree in the local folder and the engine's state, a pass of the real engine, and then what the
// engine asked of the service and what the local folder and the state hold.
//
// Trees and changes are lists of lines written with the paths of the local folder: names joined
// with "/"; for a client account (the default) its own space is the root and "Condivisi con me/"
// holds what another client shares with it; for staff, "Spazio di Ombrivex/" is the team space and
// "Clienti/<name>/" a client's space.
//   "Documenti/"             a folder (its missing parents too)
//   "Documenti/a.txt=testo"  a file with its content; on the service a new version when it exists
//   "-Documenti/a.txt"       deleted; on the service moved into the trash
//   "Documenti/a.txt>b.txt"  moved or renamed to the path after ">"
//   "Documenti/a.txt!"       on the service only: the file becomes view-only
// On the service the path is made of the service's names; locally of the names on disk. A top item
// under "Condivisi con me/" is created in the space of client 102 and shared with client 101 for
// changes ("...!vedere" at creation shares it for viewing only).
//
// Local files written by a scenario get modification times one second apart, an hour in the past:
// every write is a change the engine can see, and none is younger than the engine's two seconds.

#include "aiuti.h"

#include "app/stato.h"
#include "app/sync/motore_sync.h"

#include "drive_modello.h"

#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace om::prova {

// The engine as a scenario drives it: its protected steps reachable, and its hashing counted.
class MotoreDiProva : public MotoreSync
{
public:
    using MotoreSync::MotoreSync;
    using MotoreSync::conflitto;
    using MotoreSync::percorsiLocali;

    // Files hashed by the passes, as relative paths, in order.
    QStringList improntati;
    // Local passes begun.
    int passiLocali = 0;
    // Off: the local pass is counted but does nothing, for tests of what comes before it.
    bool passoLocale = true;

protected:
    QCoro::Task<QString> impronta(QString file) override;
    QCoro::Task<> scansioneLocale() override;
};

class ScenarioSync
{
public:
    enum class Account {
        cliente, // client 101, its own space at the root
        staff,   // staff user 1, the team space and the client spaces chosen with `clienti`
    };

    // Private data, settings and home folders of the test process below `cartella`; once, from
    // initTestCase, before any scenario.
    static void preparaAmbiente(const QString &cartella);
    // Whether the engines of the scenarios run their local pass.
    static inline bool conPassoLocale = true;

    explicit ScenarioSync(Account account = Account::cliente);
    ~ScenarioSync();
    ScenarioSync(const ScenarioSync &) = delete;
    ScenarioSync &operator=(const ScenarioSync &) = delete;

    Servizio &servizio() { return **_servizio; }
    StatoApp &app() { return *_app; }
    MotoreDiProva &motore() { return *_motore; }
    QString radice() const;
    QString assoluto(const QString &rel) const;

    // ---- before the engine starts ----
    // Staff: the client spaces to sync (the preference the engine reads at its start).
    void clienti(const QList<qint64> &ids);

    // ---- the service ----
    void server(const QStringList &modifiche);
    // The id of the service's item at a path; 0 when there is none.
    qint64 id(const QString &percorso);
    // The path of a service item, as the lines write it.
    QString percorsoServer(qint64 id);
    // Everything the account sees on the service, in the notation above ("p!" for a view-only file).
    QStringList alberoServer();
    // Holds the answers to an action until `rilascia` (or the end of the scenario).
    void trattieni(const std::string &azione);
    void rilascia();

    // ---- the local folder ----
    void locale(const QStringList &modifiche);
    // Every folder and file below the root, hidden ones included, sorted.
    QStringList alberoLocale() const;

    // ---- the engine ----
    // Builds the engine and starts it, which runs its first pass.
    void avvia();
    // The same without waiting: the start runs until it waits (on a held answer, say).
    QCoro::Task<> inizia();
    // One run to its end.
    void passata();
    // Stops the engine and starts a new one on the same state file and folder.
    void riavvia();
    // The entries of the state: "p/" for a folder, "p@v" for a file and the version it holds.
    QStringList voci() const;
    // What does not hold together: two entries on one path, a file in step whose content is not
    // the one its entry records, a partial or intermediate file left behind. Empty when all is well.
    QStringList incoerenze();

    // ---- what happened ----
    // The requests since the last `svuota`: the action without "drive/", and the item's path (for
    // an id) or the name sent; "cambiamenti" alone.
    QStringList richieste();
    // Forgets the requests, the activity lines, the hashed files and the notifications.
    void svuota();
    // The notifications shown, "title: text".
    QStringList notifiche;

private:
    struct Posto {
        std::optional<long long> cliente;
        QStringList nomi;
        bool condiviso = false;
    };
    Posto posto(const QString &percorso) const;
    NodoProva *trova(const QString &percorso);
    NodoProva &assicuraCartella(const Posto &p, int quanti, const std::string &condivisione);
    void tocca(NodoProva &n);
    void scriviLocale(const QString &rel, const QByteArray &dati);

    Account _account;
    std::unique_ptr<ServizioDiProva> _servizio;
    std::unique_ptr<QTemporaryDir> _cartella;
    std::unique_ptr<StatoApp> _app;
    std::shared_ptr<MotoreDiProva> _motore;
    std::shared_ptr<std::atomic<bool>> _trattenuto;
    qint64 _orologio = 0; // seconds since the epoch of the next local write
};

} // namespace om::prova

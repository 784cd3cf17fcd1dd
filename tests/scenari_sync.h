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
//   "^Documenti/a.txt=testo" locally only: new content of the same size, the modification time
//                            put back (cp -p, rsync -t, touch -r); only the change time moves
//   "Documenti#000"          locally only: the permissions become the octal number after "#"
//   "Progetti -> ../codice"  locally only: a symbolic link to the path after " -> "
// Locally, a path that begins with "../" names a place beside the synced folder, outside it.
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

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace om::prova {

// The content of a file, empty when it cannot be read.
QByteArray leggi(const QString &file);

// The folders that bring a path of `base` bytes to within `corto` bytes of the system's 4,095:
// "/" and 200 "p"s for each long folder, then "/" and a last folder of "q"s, then "/f.txt".
// Returned with the leading "/" and the file's name.
QString codaAlLimite(qsizetype base, qsizetype corto);

// Everything below `cartella`, sorted, as "path=content", "path/" for a folder and, for a symbolic
// link, "path -> target" (or "path@" without `destinazioni`); a path for which `salta` is true is
// left out (its content is still walked, so `salta` says also what lies below it).
QStringList descriviCartella(const QString &cartella, const std::function<bool(const QString &rel)> &salta = {},
                             bool destinazioni = true);

// The rest of a scope runs as the unprivileged user "nobody" when the tests run as root, so that
// permissions apply to the engine as they do to a user; the folders given (with what is in them)
// become that user's first. Ends with the scope. `possibile` false, with `perche`, when it cannot
// be done (then the permissions of the folder do not hold for this process).
class SenzaPrivilegi
{
public:
    explicit SenzaPrivilegi(const QStringList &cartelle);
    ~SenzaPrivilegi();
    SenzaPrivilegi(const SenzaPrivilegi &) = delete;
    SenzaPrivilegi &operator=(const SenzaPrivilegi &) = delete;

    bool possibile = true;
    QString perche;
    // Whether this process now runs as "nobody" (it was root).
    bool ceduti() const { return _ceduti; }

private:
    bool _ceduti = false;
    std::vector<gid_t> _gruppi;
};

// Root again for the rest of a scope inside SenzaPrivilegi, to look at what the user may not;
// nothing when the process did not give its privileges up.
class ComeRoot
{
public:
    ComeRoot();
    ~ComeRoot();
    ComeRoot(const ComeRoot &) = delete;
    ComeRoot &operator=(const ComeRoot &) = delete;

private:
    uid_t _uid = 0;
    gid_t _gid = 0;
};

// The engine as a scenario drives it: its protected steps reachable, and its hashing counted.
class MotoreDiProva : public MotoreSync
{
public:
    using MotoreSync::MotoreSync;
    using MotoreSync::conflitto;
    using MotoreSync::percorsiLocali;
    using MotoreSync::salvaStato;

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
    // The folder given to preparaAmbiente.
    static QString ambiente();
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
    // The same for everything beside the synced folder, outside it ("../" paths), with the
    // permissions of each item: what the engine must never touch.
    QStringList alberoFuori() const;

    // ---- the engine ----
    // Builds the engine and starts it, which runs its first pass.
    void avvia();
    // The same without waiting: the start runs until it waits (on a held answer, say).
    QCoro::Task<> inizia();
    // One run to its end.
    void passata();
    // Stops the engine and starts a new one on the same state file and folder.
    void riavvia();

    // ---- the engine in a process of its own ----
    // A program whose scenarios kill the engine begins its main with this: in the process that
    // `passataUccisa` starts it runs the engine and gives the exit code; elsewhere it gives none.
    static std::optional<int> motoreSeparato(int argc, char **argv);
    // Where that process is killed, as a crash would end it.
    struct Uccisione {
        enum class Tipo {
            risposta, // once the service has done the request that `dopo` requests of `azione` precede
            rinomina, // right after its rename number `dopo` + 1 (downloads landing, state writes...)
        };
        Tipo tipo = Tipo::risposta;
        std::string azione;
        // rinomina: only the renames whose target path ends so are counted (all when empty)
        std::string verso;
        int dopo = 0;
    };
    // Stops this engine (when one was started) and runs one pass in another process, killed as `u` says while the service
    // here goes on; then starts this engine again on the folder and state left, which runs its
    // first pass. True when the process was killed, false when its pass ended first. The
    // notifications of that process join `notifiche`.
    bool passataUccisa(const Uccisione &u);
    // Another account signed in on this computer after this one (a client when this one is staff,
    // staff otherwise), with its own engine built on the folder setting as it is now and started.
    // The service's own items of that account are the same as this one's.
    MotoreDiProva &altroAccount();
    // Stops the other account's engine and forgets it.
    void chiudiAltroAccount();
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
    // The components of a local line's path below the folder that holds the root.
    QStringList parti(const QString &rel) const;

    Account _account;
    std::unique_ptr<ServizioDiProva> _servizio;
    std::unique_ptr<StatoApp> _altraApp;
    std::shared_ptr<MotoreDiProva> _altroMotore;
    std::unique_ptr<QTemporaryDir> _cartella;
    std::unique_ptr<StatoApp> _app;
    std::shared_ptr<MotoreDiProva> _motore;
    std::shared_ptr<std::atomic<bool>> _trattenuto;
    qint64 _orologio = 0; // seconds since the epoch of the next local write
};

} // namespace om::prova

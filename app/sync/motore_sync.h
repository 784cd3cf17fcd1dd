#pragma once

// The folder sync engine: when Finder mode is not available, one local folder per space kept in
// step with the service. The application state builds one engine per signed-in session, starts
// it, wakes it after each of its operations and stops it for good at sign-out; screens read its
// fields and call its operations, and update on `cambiato()`. The engine never opens a dialog.

#include "app/api.h"
#include "app/modelli.h"
#include "app/sync/file_locali.h"
#include "app/sync/regole_sync.h"
#include "app/sync/stato_salvato.h"

#include <QCoroTask>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFuture>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace om {

class StatoApp;
class OsservatoreCartella;

enum class StatoSync {
    fermo,       // not yet run
    aggiornato,  // the last run ended cleanly, or the engine resumed
    errore,      // the last run failed
    inPausa,     // paused by the user
    sincronizza, // a pass is working
};

// "StatoSync." followed by the value's name.
QString testoStatoSync(StatoSync stato);

// What `impostaSpazi` changes; each field only when given.
struct OpzioniSpazi {
    std::optional<QString> cartella;
    std::optional<QSet<qint64>> clienti;
    std::optional<bool> team;
};

// Completes once, when a run ends; `ferma` and a later engine wait on it.
class FineCorsa : public QObject
{
    Q_OBJECT

public:
    bool finita = false;
    void concludi();

signals:
    void conclusa();
};

class MotoreSync : public QObject, public std::enable_shared_from_this<MotoreSync>
{
    Q_OBJECT

public:
    // Sets the fields below and starts nothing. `app` is read at the moment of use (user, staff
    // test, spaces, service client), never copied.
    explicit MotoreSync(StatoApp *app, QObject *genitore = nullptr);
    ~MotoreSync() override;

    // ---- what the screens read ----
    StatoSync stato = StatoSync::fermo;
    QString messaggio = QStringLiteral("In avvio…");
    // The failure that ended the last run; none after a clean run.
    std::optional<QString> errore;
    // End of the last run that finished without error, local time.
    std::optional<QDateTime> ultimaSincronizzazione;
    bool pausa = false;
    // Activity lines, newest first, at most 8.
    QStringList recenti;
    // The local sync root, an absolute path; empty until `avvia`.
    QString radice;
    // Client spaces synced (staff accounts) and whether the staff space is.
    QSet<qint64> clienti;
    bool team = true;
    // Items kept online only.
    QSet<qint64> soloOnline;
    // Some folders below the root could not be watched (the system's limit): changes there are
    // seen by the periodic wake-up only. The clean-run status says so.
    bool osservazioneLimitata = false;
    // The root is watched as it is now; without, changes are seen by the periodic wake-up only,
    // and the clean-run status says so.
    bool osservata() const;

    // ---- what the passes keep ----
    QSet<QString> esclusi;            // relative paths the local scan skips; rebuilt by every pass
    qint64 seq = 0;                   // last change read from the service
    MappaTracciata<qint64, NodoSalvato> nodi; // the engine's copy of every server item it knows
    MappaTracciata<qint64, Voce> voci; // one entry per item present in the local folder
    QSet<qint64> caricati;            // items this engine uploaded; never cleared
    QHash<QString, std::shared_ptr<RipresaCaricamento>> riprese; // unfinished uploads by relative path
    QSet<QString> nonCaricabili;      // local paths already reported as names the service cannot take
    // Copies set out of the way until their item's turn; in the state file until back in view.
    QList<FuoriStrada> fuoriStrada;
    // Uploads sent and not yet answered; in the state file until their answer comes.
    QList<CaricamentoAperto> caricamenti;
    // What the last pass passed over (links, folders and files it may not read), by relative path.
    QSet<QString> saltati;

    // ---- the run loop's own state ----
    bool inCorso = false;  // a run is executing
    bool ancora = false;   // one more pass was asked for during the running pass
    bool fermato = false;  // `ferma` was called; never reset
    bool avvisato = false; // the failure notification of the current streak was shown

    // ---- timing, replaceable by tests ----
    std::chrono::milliseconds intervalloOrologio{30000}; // periodic wake-up
    std::chrono::milliseconds intervalloRitardo{3000};   // quiet period after file-system activity
    std::chrono::milliseconds attesaFerma{120000};       // longest wait of `ferma` for the running run
    std::optional<int> massimoOsservate;                 // stands in for the system's watch limit
    // Shows a local notification without waiting; the default uses the desktop's service.
    std::function<void(QString titolo, QString testo)> notifica;

    // ---- operations ----
    // Reads the settings and the state file, prepares the root, starts the watch and the timer,
    // and runs a first pass. Once per engine.
    QCoro::Task<> avvia();
    // Asks for a pass now. Returns at once when stopped, paused or signed out, or when a run is
    // executing (that run then does one more pass); otherwise when the run it starts ends. Never
    // fails: a failed run shows in the fields.
    QCoro::Task<> sveglia();
    // Stops for good; returns when the running run has ended, or after `attesaFerma`, with the
    // changes journal folded into the state file. Nothing is written to the state file after it
    // returns.
    QCoro::Task<> ferma();
    QCoro::Task<> impostaPausa(bool attiva);
    // Applies and stores each setting given, forgets the local entries, writes the state file and
    // runs a pass. A folder that cannot be created fails, its preference already written.
    QCoro::Task<> impostaSpazi(OpzioniSpazi opzioni);
    QCoro::Task<> impostaSoloOnline(qint64 id, bool attivo);
    // Whether the item or one of its ancestors is kept online only.
    bool eSoloOnline(const NodoSalvato &nodo) const;

    // A failure that skips one item instead of ending the pass: an ErroreApi with status 403,
    // 404, 409, 413, 422 or 507.
    static bool saltabile(std::exception_ptr guasto);
    // Whether a local failure skips one item (see guastoDiUnElemento) rather than ending the pass;
    // the state file that cannot be written always ends it.
    static bool diUnElemento(std::exception_ptr guasto);

    // The state file of this engine, named when it started (empty before).
    QString fileStato() const { return _fileStato; }

    // The hidden file in the root that names the account the folder belongs to.
    static const QString fileProprietario;

    // For tests: told, from whichever thread takes it, of each step that puts something on the
    // disk, in order: "scaricato " + the relative path once a download is in place, "disco" once
    // the downloads are flushed, "stato" and "giornale" once the state file or a journal line is.
    static inline std::function<void(const QString &passo)> passoSuDisco;

signals:
    void cambiato();

protected:
    // ---- one pass ----
    // The pass: the safety stop, the download phase, then the local pass between two writes of
    // the state file. Returns early when stopped or paused; fails with the error that ended it.
    QCoro::Task<> giro();
    // The safety stop: refuses the pass when the root or the folder of a synced space went
    // missing, or when nothing of what was synced in a space is left (an unplugged disk leaves
    // its mount point empty). The pass asks it at its start and again before the local pass.
    QCoro::Task<> controllaCartelle();
    // The change feed, the plan, the freeing of items that left and the downloads. False when it
    // ended early (stopped, paused, or the spaces or the folder changed meanwhile): the local pass
    // and its writes are skipped then.
    virtual QCoro::Task<bool> faseDownload();
    // The local pass: moves and renames, deletions, new folders and uploads. The pass asks
    // `controllaCartelle` right before it; the deletions ask it again right before they are sent.
    virtual QCoro::Task<> scansioneLocale();

    // ---- shared by the passes ----
    // Shows a progress message: `sincronizza` with the text, and notifies.
    void progresso(const QString &testo);
    // Adds an activity line; it shows with the next notification.
    void annota(const QString &riga);
    // Saves the state: what changed since the last save as one line of the changes journal, or the
    // whole file when much changed (and with `intero` always, when anything is in the journal).
    // Either is on disk when it returns; a failure goes to the caller. Nothing happens once
    // `ferma` returned. Downloads placed since the last save reach the disk before the save does,
    // so that no record says "in step" for a file whose data a power cut could lose. `aGruppi`, for
    // the record of a download: within a second of the last save, or while one is being written,
    // nothing is written now and the changes go with the next save (at the latest the first such
    // record a second later, or the whole file at the end of the pass). An engine killed before
    // that leaves files whose content is their items', which the next pass takes over by it.
    QCoro::Task<> salvaStato(bool intero = false, bool aGruppi = false);
    // The layout of the local folder as the settings and the signed-in user are now.
    Disposizione disposizione() const;
    QList<RadiceSpazio> radiciSpazi() const { return disposizione().radiciSpazi(); }
    std::optional<QString> percorso(const NodoSalvato &nodo) const { return disposizione().percorso(nodo); }
    QString assoluto(const QString &rel) const { return om::assoluto(radice, rel); }
    // The local item at a relative path: a folder when asked for one or when a folder is there,
    // a file otherwise.
    struct Entita {
        QString percorso;
        bool cartella = false;
        // Whether an item of its kind is there; a symbolic link counts as what it points to, so
        // that a link never passes for a local deletion.
        bool esiste() const;
    };
    Entita entita(const QString &rel, bool cartella = false) const;
    // Sets a local file aside as a conflict copy in its folder, never over an existing name;
    // gives the copy's path.
    // `comeNome`, when given, names the copy in place of the file's own name.
    QCoro::Task<QString> conflitto(QString file, QString comeNome = {});
    // Removes a folder that holds only junk; every failure is ignored.
    QCoro::Task<> togliCartellaSeVuota(QString cartella);
    // The local path of every synced item, each used by one item only (see `percorsiLocali` in
    // regole_sync.h). The plan of every pass is made of these paths.
    QHash<qint64, QString> percorsiLocali() const;
    // The safety stop for one space: fails when the root, or the folder of a space that holds
    // entries, is missing; with `crea`, makes the folders of a space that has none yet. At the
    // start of a pass (`inizio`) it also fails when none of the space's synced items is on disk and
    // the root shows what an unplugged disk leaves (its record gone, or another device), and it
    // notes an item that is there. Asked again during the pass (before every change on disk and
    // every request), it fails when that item and every other synced one of the space went since:
    // a disk unplugged in the middle of a pass stops it too.
    void verificaSpazio(const RadiceSpazio &spazio, bool crea, bool inizio = false);
    // Whether the root shows what an unplugged disk leaves: its record gone, or the root on another
    // device than when the state was written.
    bool scollegato() const;
    // The SHA-256 of a local file; every hash of the passes goes through here.
    virtual QCoro::Task<QString> impronta(QString file);
    // The safety stop asked again right before a request that changes the service on behalf of the
    // local item at `rel`: a root or space folder gone meanwhile (a disk unplugged, a folder
    // removed while an answer was awaited) stops the pass before anything more is sent.
    void primaDiInviare(const QString &rel);
    // Whether the work at `rel` is passed over because a symbolic link, or a folder that cannot be
    // listed or entered, stands on its path (`ancheUltimo`: at `rel` itself too); said once in the
    // activity. Gives the obstacle.
    std::optional<Ostacolo> passatoOltre(const QString &rel, bool ancheUltimo);
    // Records what is passed over in this pass, and says it in the activity the first time.
    void segnalaSaltato(const Ostacolo &ostacolo);
    // The same for a file that cannot be read.
    void segnalaIlleggibile(const QString &rel);
    // The same for an item whose own step failed in a way that belongs to it alone (see
    // guastoDiUnElemento): "Saltato «rel»: " and the reason.
    void segnalaElemento(const QString &rel, const QString &motivo);
    // Whether a download to `rel` would pass the system's limit for a path, with the files beside
    // the target that it makes.
    bool arrivoTroppoLungo(const QString &rel) const;
    // Why an item of a synced space can never be on this disk: the path of the first name on its
    // way that cannot be one, or its own path past the system's limit, and the reason. None when
    // it can.
    std::optional<std::pair<QString, QString>> maiSulDisco(const NodoSalvato &nodo, const Disposizione &d) const;

    // A file whose time is ahead of the clock: the milliseconds it must still stay as it is (size,
    // modification and change time) before it is taken as written; 0 once it stayed so for 2 s.
    qint64 attesaFuturo(const QString &rel, qint64 ms, qint64 dimensione, qint64 cambio);
    // The service client of the signed-in session; fails once the application state is gone.
    DriveApi &api() const;
    bool staff() const;

private:
    // The local pass (passo_locale.cpp) works on the fields and helpers above.
    friend class PassoLocale;

    // ---- the download phase (fase_download.cpp) ----
    struct Piano;
    QCoro::Task<> leggiNovita(bool primo);
    // The SHA-256 of a local file about to be compared with the service's: none when the file
    // cannot be read (said once in the activity) or the settings changed while it was read.
    QCoro::Task<std::optional<QString>> improntaDaConfrontare(QString percorso, QString rel);
    Piano pianifica();
    // The items the plan keeps, with their paths and `esclusi`, and the order of their turns.
    void tieniEOrdina(Piano &piano, const QHash<qint64, QString> &percorsi);
    QCoro::Task<> liberaUsciti(Piano &piano);
    // Each answers whether the item is handled further in this pass.
    QCoro::Task<bool> seguiSpostamento(NodoSalvato nodo, QString rel, Piano &piano);
    QCoro::Task<bool> liberaPercorso(QString rel, qint64 id, Piano &piano);
    // Brings every copy set out of the way back in view; a failure keeps that record for the next
    // try. Writes the state file when anything changed.
    QCoro::Task<> rimettiFuoriStrada();
    void dimenticaPerseSottoIntermedi();
    // The account the root folder belongs to, recorded by the first account that syncs it; a pass
    // of any other account stops here before it reads or sends anything.
    QCoro::Task<> verificaProprietario();
    QCoro::Task<> preparaCartella(NodoSalvato nodo, QString rel, Piano &piano);
    QCoro::Task<> aggiornaFile(NodoSalvato nodo, QString rel, Piano &piano);
    QCoro::Task<> scaricaFile(NodoSalvato nodo, QString rel, Piano &piano);
    // Sends the request of the next download the pass will make, when the next items of the order
    // plainly lead to one (a small new file with nothing at its path), so that it travels while
    // the engine finishes the file just placed and looks at the next one.
    void anticipaProssimo(const Piano &piano);
    // A file without an entry whose path is free: the local file of an upload whose answer was
    // lost, when the service made this item of it under another name, takes the item's path; while
    // that file cannot be looked at, the item waits.
    // When the file left its recorded path before the answer came, the item's entry is made at the
    // item's path and the local pass moves the item to where the file went.
    enum class Ripresa { nessuna, presa, attende };
    QCoro::Task<Ripresa> riprendiCaricamento(NodoSalvato nodo, QString rel);
    // Where the file of an open upload went after it left its recorded path: a new local file (one
    // no entry holds), or one anywhere inside a new folder, with the upload's size and SHA-256.
    // None when its content is on no new path.
    QCoro::Task<std::optional<QString>> doveECaricamento(CaricamentoAperto caricamento);
    // An upload of this engine whose answer was lost, its file written again or replaced at its
    // path since: the item is taken for that path, and the local pass sends what is there now as
    // its next version, rather than the user's own edit going aside as a conflict copy.
    bool caricamentoRiscritto(const NodoSalvato &nodo, const QString &rel);
    // The entry of the item an open upload `c` made, at `rel`.
    static Voce voceCaricata(const NodoSalvato &nodo, const QString &rel, const CaricamentoAperto &c);
    // The local file at `rel`, whose content `hash` is the item's, becomes its copy.
    void prendi(const NodoSalvato &nodo, const QString &rel, const QString &hash);
    // Before a change on disk at `rel`: the safety stop for its space, and its parent folders.
    void pronto(const QString &rel, const Piano &piano);
    void spostaVoci(const QString &da, const QString &a);
    // The entries at `rel` or below it, found through the entries' index by path: a look that
    // every download makes must not walk every entry.
    QList<qint64> vociIn(const QString &rel);
    void scostaAssenti(const QString &rel, qint64 id);
    QString intermedio(const QString &rel) const;

    QString _fileDaUtente() const;
    QString _chiaveCartellaAccount() const;
    void _leggiPreferenze();
    QCoro::Task<> leggiStato();
    void osservaCartella();
    void _fermaOsservazione();
    bool _accountAttivo() const;
    void _finePassata(std::exception_ptr guasto);
    QString _messaggioRiuscito() const;

    QPointer<StatoApp> _app;
    QTimer *_orologio = nullptr;
    QTimer *_ritardo = nullptr;
    std::unique_ptr<OsservatoreCartella> _osservatore;
    std::shared_ptr<FineCorsa> _completamento;
    std::optional<QFuture<void>> _scrittura;
    // Since when the state was last written to the disk.
    QElapsedTimer _sincronizzato;
    // Whether every download placed so far is on the disk; the next save puts them there first.
    bool _scaricatiSulDisco = true;
    // What the state file and its journal last received. The maps' own records say which of their
    // keys changed since; a save with nothing changed writes nothing.
    struct Salvato {
        QString file;
        QString radice;
        qint64 seq = 0;
        QList<FuoriStrada> fuoriStrada;
        QList<CaricamentoAperto> caricamenti;
        std::optional<qint64> dispositivo;
        // The state file's fingerprint and size, and the bytes its journal holds (0: none).
        QByteArray base;
        qint64 byte = 0;
        qint64 giornale = 0;
    };
    std::optional<Salvato> _salvato;
    // The entries by path, brought up to date from the keys the map says changed since.
    std::multimap<QString, qint64> _perPercorso;
    QHash<qint64, QString> _percorsoDi;
    bool _indiceValido = false;
    // The device the root was on when the state was last written.
    std::optional<qint64> _dispositivo;
    // The local paths as last worked out, with what they were worked out from: the maps share
    // their data with the engine's until either changes, so a pass with nothing new reuses them.
    struct PercorsiCalcolati {
        bool staff = false;
        qint64 utente = 0;
        bool team = true;
        QSet<qint64> clienti;
        QList<Spazio> spazi;
        QMap<qint64, NodoSalvato> nodi;
        QMap<qint64, Voce> voci;
        QHash<qint64, QString> percorsi;
    };
    mutable std::optional<PercorsiCalcolati> _percorsiCalcolati;
    // The same for what the plan of a pass keeps and in which order.
    struct PianoCalcolato {
        QHash<qint64, QString> percorsi;
        QMap<qint64, NodoSalvato> nodi;
        QSet<qint64> soloOnline;
        QHash<qint64, QString> daTenere;
        QList<qint64> ordine;
        QSet<QString> esclusi;
        // Per place in `ordine`, whether that file was in step with the entries `vociInPasso`.
        QList<bool> inPasso;
        QMap<qint64, Voce> vociInPasso;
        bool inPassoValido = false;
        // Items of the synced spaces left out for their names: where, and why.
        QList<std::pair<QString, QString>> perNome;
    };
    std::optional<PianoCalcolato> _pianoCalcolato;
    // The account and state file fixed by `avvia`: a stopped engine never writes another
    // account's state, whatever the application state holds meanwhile.
    std::optional<std::pair<QString, qint64>> _account;
    QString _fileStato;
    // Counts the changes of `impostaSpazi`: a pass that sees it move stops placing files.
    quint64 _impostazioni = 0;
    // Per space, an entry that the safety stop last found on disk.
    QHash<QString, qint64> _testimoni;
    // Per absolute path, the root and the space folders as the pass found them at its start (device
    // and inode), and the root's record when the pass had made sure of it: what is there later in
    // the pass must still be those, or the folder went (and a download may have made it again).
    QHash<QString, std::pair<qint64, qint64>> _identita;
    std::optional<QString> _marcaAllInizio;
    // What was passed over and already said in the activity; said again once it was back in view.
    QSet<QString> _segnalati;
    // Files seen with a time ahead of the clock: as they were and since when they stayed so.
    struct Futuro {
        qint64 ms = 0;
        qint64 dimensione = 0;
        qint64 cambio = 0;
        std::chrono::steady_clock::time_point da;
    };
    QHash<QString, Futuro> _futuri;
    // A root found in another account's state file, and the refusal said for it: that file is read
    // once, not at every wake-up.
    std::optional<std::pair<QString, QString>> _rifiutoDaAltroStato;
    bool _avviato = false;
    bool _chiuso = false; // `ferma` returned
    // The request sent ahead by anticipaProssimo; dropped (and stopped) at the end of the pass.
    std::optional<DriveApi::ScaricamentoAvviato> _anticipo;
};

} // namespace om

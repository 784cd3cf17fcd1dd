#pragma once

// The single observable state of the application: the session and its renewal, the view and its
// listing, the selection, the transfers and the retry queue, and the choice between Finder mode
// and folder sync. Screens hold it and update on `cambiato()`.

#include "app/api.h"
#include "app/drive_word.h"
#include "app/modelli.h"

#include <QCoroTask>

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace om {

class MotoreSync;

// What the browser shows.
struct Vista {
    QString tipo = QStringLiteral("cartella");
    std::optional<qint64> clienteId;
    std::optional<qint64> cartella;
    std::optional<QString> cerca;
    std::optional<QString> cartellaWord;
    std::optional<qint64> cloudId;
    QString percorso;

    bool stessa(const Vista &altra) const;
};

// Where a new or moved drive item goes: the root of a client's space, a folder, or (neither)
// the user's own space.
struct Destinazione {
    std::optional<qint64> cliente;
    std::optional<qint64> parent;
};

// One upload or download of the transfer list.
struct Trasferimento {
    QString nome;
    bool caricamento = false;
    qint64 fatti = 0;
    qint64 totale = 0;
    QString stato = QStringLiteral("in_corso"); // "in_corso", "in_sospeso", "fatto", "errore", "annullato"
    std::optional<QString> messaggio;
    bool annullato = false;
};

// One entry of the retry queue: the transfer that waits, the account that queued it and the
// same upload call again.
struct DaRiprovare {
    std::shared_ptr<Trasferimento> trasferimento;
    QString chi;
    std::function<QCoro::Task<>()> azione;
};

struct OpzioniCollega {
    QString nome;
    std::optional<QString> portale;
};

struct OpzioniSeleziona {
    bool aggiungi = false;
    bool intervallo = false;
};

// The expiry of a JWT-shaped token, in local time; none when it cannot be read.
std::optional<QDateTime> scadenzaJwt(const std::optional<QString> &token);

// A synthetic id of 30 bits for items of linked clouds and of the Word drive.
qint64 idSintetico(const QString &testo);

// Whether a failure of an upload may go away by itself (network, time-out, 401, 408, 429, 5xx).
bool transitorio(std::exception_ptr guasto);

class StatoApp : public QObject
{
    Q_OBJECT

public:
    // The one state of the process, created on first use.
    static StatoApp &comune();

    explicit StatoApp(QNetworkAccessManager *client = nullptr, QObject *genitore = nullptr);
    ~StatoApp() override;

    DriveApi api;
    std::optional<Utente> utente;
    QList<Spazio> spazi;
    bool pronto = false;
    QString tipo = QStringLiteral("console");
    std::optional<QString> portale;
    std::shared_ptr<DriveWord> driveWord;
    QList<Nodo> cartelleWord;
    QHash<qint64, NodoWord> nodiWord;
    QList<CloudCollegato> cloud;
    bool titolare = false;
    std::optional<QString> avvisoAccesso;
    std::optional<QFuture<std::optional<bool>>> rinnovo;
    QTimer *orologioRinnovo = nullptr;
    QTimer *orologioRiprova = nullptr;
    bool chiusuraInCorso = false;
    std::optional<QString> chiScaduto;

    Vista vista;
    QList<Vista> storia;
    std::optional<Elenco> elenco;
    bool caricamento = false;
    std::optional<QString> errore;
    std::optional<Nodo> ancora;
    bool griglia = false;
    QString filtro = QStringLiteral("tutti");
    QString ordine = QStringLiteral("nome");
    bool crescente = true;
    QSet<qint64> scelti;
    QString permessoCloud = QStringLiteral("vedere");

    QList<std::shared_ptr<Trasferimento>> trasferimenti;
    QList<DaRiprovare> daRiprovare;
    bool riprovaInCorso = false;

    std::shared_ptr<MotoreSync> motore;
    bool fileProviderAttivo = false;
    bool fileProviderAbilitato = true;
    QTimer *orologioNovita = nullptr;
    qint64 seq = 0;
    bool seqNoto = false;
    bool reimportFatto = false;

    // The wall clock, replaceable by tests.
    std::function<QDateTime()> ora = [] { return QDateTime::currentDateTime(); };

    bool staff() const { return utente && utente->staff(); }
    bool soloWord() const { return tipo == QLatin1String("sodalis"); }

    // ---- session ----
    QCoro::Task<> avvia();
    QCoro::Task<> collega(QString email, QString tipo, std::optional<QString> token, OpzioniCollega opzioni = {});
    QCoro::Task<> esci();
    // Stops what the state runs (timers, the Finder change poll, the sync engine, waited for)
    // without touching the session: the application is quitting, the next start goes on from it.
    QCoro::Task<> ferma();
    void chiudiAvvisoAccesso();
    QCoro::Task<> caricaCloud();

    // ---- views, navigation and listing ----
    QCoro::Task<> apri(Vista nuova, bool conStoria = true);
    QCoro::Task<> indietro();
    QCoro::Task<> apriCartella(Nodo cartella);
    QCoro::Task<> apriSpazioCliente(ClienteBreve cliente);
    QCoro::Task<bool> togliSpazioCliente(qint64 clienteId);
    QCoro::Task<> ricarica(bool silenziosa = false);

    QString titoloVista() const;
    QList<Nodo> elementiFiltrati() const;
    QList<Nodo> elementiScelti() const;
    std::optional<CloudCollegato> cloudAperto() const;
    bool puoCaricare() const;
    std::optional<Destinazione> destinazione() const;
    std::optional<QString> destinazioneWord() const;
    std::optional<NodoWord> nodoWord(const Nodo &n) const;

    void seleziona(const std::optional<Nodo> &nodo, OpzioniSeleziona opzioni = {});
    void selezionaTutti();
    void impostaOrdine(const QString &chiave);
    void impostaFiltro(const QString &filtro);
    void impostaGriglia(bool griglia);

    // Runs an item action, then reloads silently and wakes whatever keeps the computer in step.
    QCoro::Task<QString> esegui(std::function<QCoro::Task<>()> operazione, QString messaggio = {});

    // ---- Finder mode ----
    // Asks the host whether the user has the extension switched on (only in Finder mode); a
    // change is signalled, and switching it back on signals the extension.
    QCoro::Task<> controllaFileProvider();

    // ---- transfers and the retry queue ----
    bool lavoroInSospeso() const;
    void pulisciTrasferimenti();

    // Intervals of the periodic work; tests shorten them.
    std::chrono::milliseconds intervalloRinnovo{600000};
    std::chrono::milliseconds intervalloRiprova{60000};
    std::chrono::milliseconds intervalloNovita{60000};

signals:
    void cambiato();

private:
    QString _chi() const;
    Vista _vistaIniziale() const;
    // False when the session changed hands while it waited: nothing of it is applied after that.
    QCoro::Task<bool> _caricaProfilo(Json record);
    QCoro::Task<> _caricaCartelleWord();
    QCoro::Task<> _salvaSessione();
    void _avviaOrologi();
    void _fermaOrologi();
    QFuture<std::optional<bool>> _rinnova();
    QCoro::Task<std::optional<bool>> _rinnovaCompito();
    QCoro::Task<> _guidaRinnovo(std::shared_ptr<QPromise<std::optional<bool>>> promessa);
    QCoro::Task<std::optional<bool>> _faiRinnovo();
    QCoro::Task<> _rinnovaSeServe();
    void _sessioneFinita();
    QCoro::Task<> _chiudiSessioneScaduta();
    void _svuotaSessione();
    // A new session generation: whatever is still in flight for the previous one (a renewal, a
    // background load, a listing) applies nothing when it comes back.
    void _nuovaSessione();
    // What a sign-in that did not complete, or a profile refused at start-up, must not leave
    // behind: its user, Word-drive client and folders, spaces and change sequence.
    void _lasciaAccessoFallito(qint64 seqPrima, bool seqNotoPrima);

    QCoro::Task<Elenco> _carica(Vista v);
    QCoro::Task<Elenco> _elencoCloud(Vista v);
    QCoro::Task<Elenco> _elencoWord(Vista v);
    Nodo _daWord(const NodoWord &w);

    QCoro::Task<> _avviaSync();
    QCoro::Task<> _attivaFinder();
    QCoro::Task<> _avviaSyncCartella();
    QCoro::Task<> _configuraFinder();
    QCoro::Task<> _novitaEControllo();
    QCoro::Task<> _controllaNovita();
    QCoro::Task<> _reimportaSoloVisione();

    void _metteInAttesa(std::shared_ptr<Trasferimento> t, std::exception_ptr guasto, std::function<QCoro::Task<>()> azione);
    QCoro::Task<> _riprovaSospesi();

    // Finder mode: one activation at a time; a choice asked for meanwhile is made once it ends,
    // for the session of then. One change poll at a time per session.
    bool _attivazioneInCorso = false;
    std::optional<quint64> _sceltaRimandata;
    std::optional<quint64> _novitaInCorso;

    quint64 _generazione = 0;        // of the view: changes with every apri
    quint64 _generazioneElenco = 0;  // of the view whose listing was applied last
};

} // namespace om

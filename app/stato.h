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
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <iterator>
#include <memory>
#include <optional>

namespace om {

class MotoreSync;
class ModificaInApp;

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
    QString chi; // owner key of the account that started it
};

using Trasferimenti = QList<std::shared_ptr<Trasferimento>>;

// One entry of the retry queue: the transfer that waits, the account whose upload it is and the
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

struct OpzioniScarica {
    bool apri = true;                // open the file with the system once it is there
    std::optional<qint64> versione;  // an earlier version of a drive file
};

// A download that finished and was saved while nothing on the computer opens that kind of file:
// the transfer is done, and the message says where the file is and, apart, that it did not open.
// Callers that report it show it as the outcome, not as a failure.
class ScaricatoNonAperto : public ErroreApi
{
public:
    explicit ScaricatoNonAperto(const QString &file);
    QString file;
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

// A name from the service made into one safe component of a local path: no "/", no NUL, none of
// the characters other systems refuse, not "", "." or "..", at most 255 bytes.
QString componenteSicuro(const QString &nome);

// The name a download takes: `nome` while `occupato` says no file has it, else the name without
// its extension followed by " (2)", " (3)", ... and the extension.
QString nomeLibero(const QString &nome, const std::function<bool(const QString &)> &occupato);

// The local file name of a downloaded item: its name, with ".docx" for a Word-drive document
// that lacks it, made safe for the disk.
QString nomeDaScaricare(const Nodo &nodo);

// The items of a listing in the order the screens show them: the listing's own storage, shared,
// and the positions to read it in. A sort or a filter makes a new order over the same items;
// copying the whole copies neither.
class ElementiMostrati
{
public:
    // One item shown: its position in the listing, and its id kept beside it, so that going
    // through the ids does not visit every item.
    struct Posto {
        qint64 id;
        int indice;
    };

    ElementiMostrati() = default;
    // Every item of `elementi`, in its order.
    ElementiMostrati(QList<Nodo> elementi);
    // The items of `elementi` at the positions of `ordine`, in that order.
    ElementiMostrati(QList<Nodo> elementi, QList<Posto> ordine);

    qsizetype size() const { return _ordine.size(); }
    bool isEmpty() const { return _ordine.isEmpty(); }
    const Nodo &at(qsizetype k) const { return _elementi.at(_ordine.at(k).indice); }
    qint64 id(qsizetype k) const { return _ordine.at(k).id; }
    const Nodo &operator[](qsizetype k) const { return at(k); }
    const Nodo &first() const { return at(0); }
    // Whether both read the same storage; and in the same order.
    bool stessaSorgente(const ElementiMostrati &altri) const { return _elementi.constData() == altri._elementi.constData(); }
    bool stessi(const ElementiMostrati &altri) const
    {
        return stessaSorgente(altri) && _ordine.constData() == altri._ordine.constData() && size() == altri.size();
    }
    // Whether it reads exactly this storage.
    bool legge(const QList<Nodo> &elementi) const
    {
        return _elementi.constData() == elementi.constData() && _elementi.size() == elementi.size();
    }
    // The items as a list of their own.
    QList<Nodo> lista() const;

    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Nodo;
        using difference_type = qsizetype;
        using pointer = const Nodo *;
        using reference = const Nodo &;
        const_iterator() = default;
        const_iterator(const ElementiMostrati *e, qsizetype k) : _e(e), _k(k) {}
        const Nodo &operator*() const { return _e->at(_k); }
        const Nodo *operator->() const { return &_e->at(_k); }
        const_iterator &operator++()
        {
            ++_k;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator prima = *this;
            ++_k;
            return prima;
        }
        bool operator==(const const_iterator &altro) const { return _k == altro._k; }

    private:
        const ElementiMostrati *_e = nullptr;
        qsizetype _k = 0;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    QList<Nodo> _elementi;
    QList<Posto> _ordine;
};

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
    // Counts what changed the storage used (an operation through `esegui`, finished uploads): the
    // storage reading of the screens follows it.
    quint64 modificheSpazio = 0;
    bool pronto = false;
    QString tipo = QStringLiteral("console");
    std::optional<QString> portale;
    std::shared_ptr<DriveWord> driveWord;
    QList<Nodo> cartelleWord;
    QHash<qint64, NodoWord> nodiWord;
    QList<CloudCollegato> cloud;
    bool titolare = false;
    // Why the account's cloud list could not be loaded, until a load succeeds.
    std::optional<QString> erroreCloud;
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

    // The signed-in account's transfers, newest first: the only ones the screens show and act on.
    // Those of other accounts wait aside and come back when their account signs in again.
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

    // The items whose name or content matches `testo`, without touching the view or the
    // listing: the Word drive for a Sodalis session, else the service's search.
    QCoro::Task<QList<Nodo>> cercaSenzaVista(QString testo);

    QString titoloVista() const;
    // The items of the listing after filter and sort, worked out again only when the listing,
    // the filter or the order changed: change signals come for many other reasons (transfers,
    // the sync engine, the selection), and a listing of many thousand items is not sorted again
    // for them.
    ElementiMostrati elementiMostrati() const;
    // The same as a list of its own.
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
    // Uploads local files and folders into the current view (a drive folder or space, a
    // linked-cloud folder, a Word-drive folder), each file as a transfer of the list, then
    // reloads the listing silently. Fails before anything starts when the view takes no upload,
    // and ends early when a folder cannot be created or read. Gives the transfers it made, in
    // the order made, so that the caller reports what really completed.
    QCoro::Task<Trasferimenti> caricaFile(QStringList percorsi);
    // Downloads an item to a free name in the Downloads folder and gives the local file.
    QCoro::Task<QString> scarica(Nodo nodo, OpzioniScarica opzioni = {});
    // Whether a transfer runs or waits, or a retry is queued, of any account: quitting the
    // program or installing an update would cut them all.
    bool lavoroInSospeso() const;
    // The same for the signed-in account's own entries only, which are all its sign-out leaves
    // behind: another account's queued work stays queued for it, and is none of this one's business.
    bool lavoroInSospesoProprio() const;
    // The signed-in account's owner key ("admin:1"), empty when nobody is signed in.
    QString proprietario() const { return _chi(); }
    void pulisciTrasferimenti();
    // The local folder of the drive: the Finder location in Finder mode, the sync root with
    // folder sync, none otherwise.
    std::optional<QString> cartellaComputer() const;
    // Shows a local path selected in the file manager.
    static QCoro::Task<> mostraNelFinder(QString percorso);
    // Opens a local path, or a local file, with its default application.
    static QCoro::Task<> apriPercorso(QString percorso);
    static QCoro::Task<> apriFileLocale(QString file);
    // Shows a desktop notification; tests replace it.
    std::function<void(QString titolo, QString testo)> notifica;

    // Intervals of the periodic work; tests shorten them.
    std::chrono::milliseconds intervalloRinnovo{600000};
    std::chrono::milliseconds intervalloRiprova{60000};
    std::chrono::milliseconds intervalloNovita{60000};

signals:
    void cambiato();

private:
    // In-app edits are bound to their account like queued uploads: they use its owner key and
    // its session-bound client.
    friend class ModificaInApp;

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
    // Forgets the linked clouds of the account that loaded them (and what the Finder
    // configuration holds of them).
    void _togliCloud();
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

    void _metteInAttesa(std::shared_ptr<Trasferimento> t, std::exception_ptr guasto,
                        std::function<QCoro::Task<>()> azione, QString chi);
    QCoro::Task<> _riprovaSospesi();
    // Uploads one local path; each adds the transfers it makes to `fatti`.
    QCoro::Task<> _caricaUno(QString file, std::optional<qint64> parent, std::optional<qint64> cliente,
                             std::shared_ptr<Trasferimenti> fatti);
    QCoro::Task<> _caricaCartella(QString cartella, std::optional<qint64> parent, std::optional<qint64> cliente,
                                  std::shared_ptr<Trasferimenti> fatti, quint64 sessione);
    QCoro::Task<> _caricaCloud(QString file, qint64 cloudId, QString percorso, std::shared_ptr<Trasferimenti> fatti);
    QCoro::Task<> _caricaWord(QString percorso, QString cartella, std::shared_ptr<DriveWord> word,
                              std::shared_ptr<Trasferimenti> fatti, quint64 sessione);
    std::shared_ptr<Trasferimento> _nuovoTrasferimento(const QString &nome, bool caricamento, qint64 totale);
    // Runs the first attempt of an upload that may wait in the retry queue.
    QCoro::Task<> _primoTentativo(std::shared_ptr<Trasferimento> t, std::function<QCoro::Task<>()> azione,
                                  QString chi, bool notificaErrore);
    // What a failed attempt leaves: true when the transfer (still) waits in the queue.
    bool _dopoGuasto(const std::shared_ptr<Trasferimento> &t, std::exception_ptr guasto,
                     const std::function<QCoro::Task<>()> &azione, const QString &chi, quint64 sessione,
                     bool notificaErrore);
    // A service client that keeps this session's token: an upload that outlives its session
    // never sends the token of the account signed in after it.
    std::shared_ptr<DriveApi> _clienteDiSessione(const QString &chi);
    static QCoro::Task<> _inviaDrive(QPointer<StatoApp> app, std::shared_ptr<Trasferimento> t, QString file,
                                     std::shared_ptr<RipresaCaricamento> ripresa, std::optional<qint64> parent,
                                     std::optional<qint64> cliente, QString chi);
    static QCoro::Task<> _inviaCloud(QPointer<StatoApp> app, std::shared_ptr<Trasferimento> t, QString file,
                                     qint64 cloudId, QString percorso, QString chi);
    // Signals a change for a progress report, at most once per thousandth of the total.
    void _avanzamento(Trasferimento &t, qint64 fatti, std::optional<qint64> totale);
    // Makes `trasferimenti` the entries of the account `chi` (none: nobody signed in) and sets
    // every other account's aside, each keeping its order.
    void _trasferimentiDi(const QString &chi);
    Trasferimenti _trasferimentiAltrui;
    // Local targets of the downloads in flight: two downloads never share one.
    QSet<QString> _destinazioniInUso;

    // Finder mode: one activation at a time; a choice asked for meanwhile is made once it ends,
    // for the session of then. One change poll at a time per session.
    bool _attivazioneInCorso = false;
    std::optional<quint64> _sceltaRimandata;
    std::optional<quint64> _novitaInCorso;

    ElementiMostrati _ordina() const;
    // The last result of elementiMostrati and what it was worked out for (the listing by its
    // storage, which the result keeps alive: a new listing can never sit at the same address).
    struct Mostrati {
        bool haElenco = false;
        QString filtro;
        QString ordine;
        bool crescente = true;
        ElementiMostrati elementi;
    };
    mutable std::optional<Mostrati> _mostrati;

    QString _chiCloud;               // owner key of the account whose clouds `cloud` holds
    quint64 _generazione = 0;        // of the view: changes with every apri
    quint64 _generazioneElenco = 0;  // of the view whose listing was applied last
};

} // namespace om

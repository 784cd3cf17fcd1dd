#pragma once

#include "app/errori.h"
#include "app/json.h"
#include "app/modelli.h"
#include "app/rete.h"
#include "app/scrittura_flusso.h"

#include <QCoroTask>

#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace om {

using namespace std::chrono_literals;

// The application's version texts, sent in the user agent and by push registration;
// leggiVersioneApp() replaces them once at start-up.
inline QString versioneApp = QStringLiteral("1.2.1");
inline QString buildApp = QStringLiteral("0");

// Reads the version and build number from the platform; empty values and failures leave the
// previous texts in place.
void leggiVersioneApp();

// The ErroreApi a transfer shows for any failure.
ErroreApi erroreRete(std::exception_ptr guasto);

// The address of one action of the service's action endpoint, with its query after "path".
QUrl indirizzoAzione(const QString &path, const Query &query = {});

// The body of the many actions that take just the item's "id".
inline Json corpoConId(qint64 id)
{
    Json b = Json::object();
    b["id"] = id;
    return b;
}

// Throws the ErroreApi a request shows for a transport failure before its answer; a cancelled
// request passes on as it is.
[[noreturn]] void lanciaErroreRichiesta(const ErroreRete &guasto);

// What the account's profile gives: the service's part size for uploads, the current change
// sequence number, the spaces and the account itself.
struct Profilo {
    qint64 blocco = 8388608;
    qint64 seq = 0;
    QList<Spazio> spazi;
    Utente utente;
};

// One page of the change feed: the items changed after the sequence asked for (deleted and
// trashed ones included), whether nothing else is waiting, and the sequence to ask from next.
struct PaginaCambiamenti {
    QList<Nodo> cambiamenti;
    bool completo = false;
    qint64 seq = 0;
};

// What to list: the kind of view ("cartella", "recenti", "preferiti", "condivisi", "cestino",
// "cerca"), the folder, the client whose space root is listed, and the search text.
struct OpzioniElenco {
    QString vista = QStringLiteral("cartella");
    std::optional<qint64> cartella;
    std::optional<qint64> cliente;
    std::optional<QString> cerca;
};

// Where a new folder goes: a folder, the root of a client's space, or (neither) the account's own.
struct OpzioniNuovaCartella {
    std::optional<qint64> cliente;
    std::optional<qint64> parent;
};

// The linked clouds the account sees, and whether the user is the account holder who may manage
// them.
struct ListaCloudCollegati {
    QList<CloudCollegato> cloud;
    bool titolare = false;
};

// The kinds of cloud that can be linked, and the OAuth redirect address the service uses.
struct CatalogoCloud {
    QString redirect;
    QList<TipoCloud> tipi;
};

// A saved link: its id, and whether it still waits for an OAuth authorisation in the browser.
struct CloudSalvato {
    qint64 id = 0;
    bool oauth = false;
};

// One folder of a linked cloud: the cloud's name, the user's permission on it ("vedere" or
// "modificare") and the entries exactly as the service describes them.
struct CartellaCloud {
    QString nome;
    QString permesso;
    QList<Json> voci;
};

// A link to save: the form's fields (field name -> typed text, in the form's order), the link to
// change (none: a new one), the name the user gives it and the kind of cloud.
struct CloudDaSalvare {
    QList<std::pair<QString, QString>> campi;
    std::optional<qint64> id;
    QString nome;
    QString tipo;
};

// The assignment of a cloud to a client: the folder the client sees as its root (empty: the
// cloud's root), the permission, or removal of the assignment instead.
struct OpzioniAssegnaCloud {
    QString cartella;
    QString permesso = QStringLiteral("vedere");
    bool togli = false;
};

// An operation inside a linked cloud: whether the item at the path is a folder (deletions), and
// the new or created name (renames, new folders).
struct OpzioniOperazioneCloud {
    bool cartella = false;
    std::optional<QString> nome;
};

// ---- uploads and downloads ----

// Where an upload stands between attempts: the caller keeps it (in memory only) and passes the
// same object to every attempt of the same upload, so that a new attempt goes on from the first
// part the service does not have yet, or straight to the finish.
struct RipresaCaricamento {
    std::optional<QString> caricamento; // the service's id of the open upload
    qint64 blocco = 8388608;            // part size; the service's value once an upload is open
    qint64 indice = 0;                  // the next part to send
    bool inviato = false;               // every part is out; only the finish is missing
    int tentativiFine = 0;              // failed finish attempts since the last reset
    std::optional<QString> sha256;      // the file's fingerprint when the upload was opened
    qint64 dimensione = 0;              // its size then
    std::optional<QString> nome;        // the name it was opened under

    // Ready for a new upload; the part size, fingerprint, size and name stay.
    void azzera();
};

struct OpzioniCaricamento {
    std::function<bool()> annullato;    // true once the user has asked to stop
    Avanzamento avanzamento;
    std::optional<qint64> cliente;      // the client whose space receives the file
    std::optional<QString> nome;        // default: the file's base name
    std::optional<qint64> parent;       // the folder that receives the file
    std::optional<qint64> sostituisci;  // the item that gets the file as a new version
};

struct OpzioniScaricamento {
    bool anteprima = false;             // the service's preview instead of the content
    Avanzamento avanzamento;
    std::optional<qint64> versione;     // an earlier version
    std::function<bool()> annullato;    // true once the user has asked to stop
    QString base;                       // below it no link is followed (OpzioniFlusso::base)
};

// Limits and waits of transfers. The values are those the service is built for; tests shorten
// them. A part is sent again after 1, 2 and 3 times `passoRiprova`.
struct TempiTrasferimento {
    std::chrono::milliseconds passoRiprova = 2s;
    std::chrono::milliseconds parte = 300s;
    std::chrono::milliseconds fine = 1800s;
    std::chrono::milliseconds fineCloud = 21600s;
    std::chrono::milliseconds intestazioni = 60s;
    std::chrono::milliseconds intestazioniCloud = 90s;
    std::chrono::milliseconds inattivita = 60s; // no body bytes for this long stops a download
    std::chrono::milliseconds corpoErrore = 60s; // the whole error body of a download
    // The most a preview that comes without a length may bring, when the item itself is smaller:
    // the service's preview of a document may be larger than the document.
    qint64 anteprimaMassima = qint64(512) << 20;
};
inline TempiTrasferimento tempiTrasferimento;

// The client of the service's one action endpoint.
class DriveApi
{
public:
    explicit DriveApi(QNetworkAccessManager *client);
    DriveApi(const DriveApi &) = delete;
    DriveApi &operator=(const DriveApi &) = delete;
    ~DriveApi();

    // The session's bearer token; none when signed out.
    std::optional<QString> token;
    QNetworkAccessManager *client;
    // Renewal: true when a new token is now in `token`, false when refused (the session is over),
    // none when the service could not be reached.
    std::function<QCoro::Task<std::optional<bool>>()> rinnova;
    std::function<void()> sessioneFinita;
    // The renewal in flight, shared by every request that meets a 401 while it runs, and the
    // promise behind it, through which a change of session releases the requests waiting on it.
    std::optional<QFuture<std::optional<bool>>> inRinnovo;
    std::shared_ptr<QPromise<std::optional<bool>>> promessaRinnovo;
    // The token whose renewal the service refused: a 401 for it that comes back after the
    // refusal ends the session again instead of asking for a second renewal.
    std::optional<QString> tokenRespinto;
    // The generation of the session, which changes whenever the session changes hands (sign-in,
    // sign-out, expiry) and never on a renewal. A request belongs to the session it started in:
    // when that session has ended by the time its 401 or its renewal comes back, the 401 stands,
    // with no renewal, no retry and no end of the session that holds the token now.
    quint64 sessione = 0;
    // Starts a new generation; the renewal in flight is left to the session that started it.
    void nuovaSessione();
    // Tells work that outlives a wait whether this client still exists.
    std::weak_ptr<DriveApi *> vivo() const { return _vivo; }

    // Sends one action and gives the answer's `data` object; fails with ErroreApi.
    QCoro::Task<Json> chiama(QString path, std::optional<Json> body = std::nullopt,
                             std::chrono::milliseconds timeout = 60s);

    // ---- drive item actions ----
    QCoro::Task<Elenco> elenco(OpzioniElenco opzioni = {});
    QCoro::Task<Dettaglio> dettaglio(qint64 id);
    QCoro::Task<Nodo> creaCartella(QString nome, OpzioniNuovaCartella dove = {});
    QCoro::Task<Nodo> rinomina(qint64 id, QString nome);
    // No parent and no client: the root of the account's own space.
    QCoro::Task<Nodo> sposta(qint64 id, std::optional<qint64> parent, std::optional<qint64> cliente = std::nullopt);
    QCoro::Task<> elimina(qint64 id);
    QCoro::Task<> eliminaDefinitivo(qint64 id);
    QCoro::Task<> ripristina(qint64 id);
    QCoro::Task<> svuotaCestino();
    QCoro::Task<> preferito(qint64 id, bool attivo);
    // A public link that allows downloads and forbids uploads; gives its address.
    QCoro::Task<QString> creaLink(qint64 id);
    // `campi` is a JSON object; its keys are sent in their order after "link_id".
    QCoro::Task<> modificaLink(qint64 linkId, Json campi);
    QCoro::Task<> revocaLink(qint64 linkId);
    QCoro::Task<> condividi(qint64 id, qint64 clienteId, QString permesso);
    QCoro::Task<> rimuoviCondivisione(qint64 id, qint64 clienteId);
    QCoro::Task<> ripristinaVersione(qint64 id, qint64 versione);
    QCoro::Task<PaginaCambiamenti> cambiamenti(qint64 dal);
    QCoro::Task<QList<ClienteBreve>> clienti(QString cerca);
    QCoro::Task<Profilo> io();
    // Sign-out at the service; never fails.
    QCoro::Task<> esci(bool staff);

    // ---- linked-cloud actions ----
    QCoro::Task<ListaCloudCollegati> cloudElenco();
    QCoro::Task<CatalogoCloud> cloudTipi();
    QCoro::Task<CloudSalvato> cloudSalva(CloudDaSalvare dati);
    // How many entries the cloud's main folder holds.
    QCoro::Task<qint64> cloudProva(qint64 id);
    // The address the user opens in the browser to authorise the link.
    QCoro::Task<QString> cloudOauth(qint64 id);
    QCoro::Task<> cloudTogli(qint64 id);
    QCoro::Task<QList<AssegnazioneCloud>> cloudAssegnazioni(qint64 id);
    QCoro::Task<> cloudAssegna(qint64 id, qint64 clienteId, OpzioniAssegnaCloud opzioni = {});
    // `percorso` as the service writes paths in the entries; the empty text is the root.
    QCoro::Task<CartellaCloud> cloudLista(qint64 id, QString percorso);
    // `azione`: "elimina", "rinomina" or "cartella" (a new folder inside `percorso`); gives the data.
    QCoro::Task<Json> cloudOperazione(qint64 id, QString azione, QString percorso, OpzioniOperazioneCloud opzioni = {});

    // ---- uploads and downloads ----
    // SHA-256 of the file's bytes, 64 lower-case hex digits; read as a stream off the UI thread.
    QCoro::Task<QString> impronta(QString file);
    // Sends the file in parts and gives the new item (or the new version of `sostituisci`).
    // `ripresa` carries the upload from one attempt to the next.
    QCoro::Task<Nodo> carica(QString file, std::shared_ptr<RipresaCaricamento> ripresa, OpzioniCaricamento opzioni = {});
    // Uploads into the folder `cartella` of the linked cloud `id`; no resume.
    QCoro::Task<> cloudCarica(qint64 id, QString cartella, QString file, Avanzamento avanzamento = {});
    // Downloads item `id` into `file` and gives `file`; `dimensione` is the size the caller expects.
    QCoro::Task<QString> scarica(qint64 id, QString file, qint64 dimensione, OpzioniScaricamento opzioni = {});
    // The request of a download of item `id` (its content now), sent ahead while the caller
    // finishes other work; scaricaAvviato() takes it over for the same item, or sends its own
    // request when this one is of another item or session. Dropped, the request is stopped.
    struct ScaricamentoAvviato {
        qint64 id = 0;
        // Watched, not owned outright: a session that ends takes its client and the client's
        // replies with it, maybe before this is dropped.
        QPointer<QNetworkReply> risposta;
        std::optional<QString> token;
        quint64 sessione = 0;

        ScaricamentoAvviato() = default;
        ScaricamentoAvviato(qint64 i, ReplyPtr r, std::optional<QString> t, quint64 s)
            : id(i), risposta(r.release()), token(std::move(t)), sessione(s)
        {
        }
        ScaricamentoAvviato(ScaricamentoAvviato &&altro) noexcept { *this = std::move(altro); }
        ScaricamentoAvviato &operator=(ScaricamentoAvviato &&altro) noexcept;
        ~ScaricamentoAvviato();
        // The reply, now the caller's; none when it is gone.
        ReplyPtr prendi();
    };
    ScaricamentoAvviato avviaScarica(qint64 id);
    // scarica() on the request sent ahead, when it is the one for `id`. No earlier version, no preview.
    QCoro::Task<QString> scaricaAvviato(ScaricamentoAvviato avviato, qint64 id, QString file, qint64 dimensione,
                                        OpzioniScaricamento opzioni);
    QCoro::Task<QString> cloudScarica(qint64 id, QString percorso, QString file, Avanzamento avanzamento = {});
    // Posts an action whose answer is a file, not the JSON envelope, and streams it into `file`
    // like a download: `attesa` for the answer to begin, `inattivita` between two pieces. No
    // renewal after a 401 here (see ApiExtra::scaricaGrezzo); the caller holds the target's turn.
    QCoro::Task<QString> scaricaFileAzione(QString path, Json corpo, QString file, std::chrono::milliseconds attesa,
                                           std::chrono::milliseconds inattivita);

private:
    // uploads and downloads
    QCoro::Task<RispostaHttp> postBinario(QUrl indirizzo, QByteArray byte);
    QCoro::Task<std::optional<qint64>> _inviaParte(QString azione, QString caricamento, qint64 indice, QByteArray byte,
                                                   std::optional<qint64> bloccoPerSalti, qint64 dimensione);
    QCoro::Task<std::optional<Nodo>> giaCaricato(RipresaCaricamento ripresa, std::optional<qint64> parent,
                                                 std::optional<qint64> cliente, std::optional<qint64> sostituisci);
    // `avviata`: the request for `indirizzo` already sent, with the token and session of now.
    QCoro::Task<ReplyPtr> getStream(QUrl indirizzo, std::chrono::milliseconds attesa, ReplyPtr avviata);
    QNetworkRequest richiestaFlusso(const QUrl &indirizzo) const;
    QCoro::Task<QString> scaricaDa(ReplyPtr avviata, qint64 id, QString file, qint64 dimensione, OpzioniScaricamento opzioni);
    QCoro::Task<> erroreDownload(ReplyPtr risposta);
    QCoro::Task<QString> scriviFlusso(ReplyPtr risposta, QString file, OpzioniFlusso opzioni);

    QCoro::Task<Json> _richiesta(QString path, Json body, std::chrono::milliseconds timeout);
    Json risposta(int stato, const QByteArray &corpo) const;
    // The same for a body already parsed (discarded when it was not JSON); its data is moved out.
    Json risposta(int stato, Json j) const;
    QUrl uri(const QString &path, const Query &query = {}) const;
    Intestazioni intestazioni() const;
    QCoro::Task<bool> dopo401(std::optional<QString> tokenUsato, quint64 sessioneUsata);

    std::shared_ptr<DriveApi *> _vivo;
};

} // namespace om

#pragma once

// The records of the sharing and administration actions (ApiExtra). They read the service's JSON
// in the lenient dialect of letturaEstesa: reals are cut to integers (never past 64 bits), flags
// are true for true, 1, "1" and "true". A key read as a text, list or object that has another
// type makes the whole reading fail with ErroreTipo.

#include "app/json.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace om {

// ---- links ----

// What a link of an item is for. One rule for every screen: a link that carries a document
// request is a request; else one that reads as an upload code and allows uploads is an upload
// code; anything else is a public link.
enum class GenereLink { pubblico, codice, richiesta };

// The kind of one link entry as the service describes it ("drive/nodo", "drive/condivisioni").
GenereLink genereLink(const Json &voce);

// An upload code: a link of a folder that only allows uploading, reached through a short code
// of 8 letters and digits on the drive web site.
struct CodiceCaricamento {
    qint64 id = 0;
    QString codice;                 // upper case
    QString url;                    // "url_breve", or the upload-code page followed by the code
    std::optional<QString> scadeIl; // the last valid day as the service writes it
    bool scaduto = false;
    qint64 aperture = 0;            // how many times the code was used

    // The code read from one link entry; none when the entry is no upload code.
    static std::optional<CodiceCaricamento> da(const Json &voce);

    // "ABCD EFGH" for a code of exactly 8 characters; any other code unchanged.
    QString aGruppi() const;
};

// The address of the upload-code page: the drive web server followed by "/l/".
QString paginaCodici();

// A public link as the sharing screens need it, beyond what the item's detail says.
struct LinkEsteso {
    qint64 id = 0;
    QString url;
    bool otpAperto = false;          // the e-mail code reaches any address that asks for it
    std::optional<Json> richiesta;   // the document request the link carries
    std::optional<QString> scadeIl;  // an empty text stays empty
    GenereLink genere = GenereLink::pubblico;

    static LinkEsteso da(const Json &voce);
};

// The recipients of a link's e-mail code as the user types them (addresses, a name with its
// address in angle brackets, and domains written with a leading "@", separated by commas) made
// into the list the service takes, each as typed. The empty text gives the empty list: the code
// reaches any address.
QStringList destinatariOtp(const QString &testo);

// ---- shares with clients ----

struct CondivisioneEstesa {
    qint64 clienteId = 0;
    bool scaricabile = false;
    std::optional<QString> scadeIl;
    std::optional<qint64> referenteId;
    std::optional<QString> referenteNome;

    static CondivisioneEstesa da(const Json &voce);
};

// A contact person of a client.
struct Referente {
    qint64 id = 0;
    QString nome;
    QString email;

    static Referente da(const Json &voce);
};

// The shares, links and contact persons of one item.
struct CondivisioniNodo {
    QList<CondivisioneEstesa> condivisioni;
    QList<LinkEsteso> link;
    QMap<qint64, QList<Referente>> referenti; // client id -> its contact persons

    // The service lacks the extended action: shares and contacts were read from the item's
    // detail, which tells neither download rights, expiries nor contacts. What those fields hold
    // is a default, not the service's answer.
    bool ripiego = false;
    // The links could not be read at all: the empty list is not the service's answer.
    bool linkMancanti = false;
};

// ---- document requests ----

struct FileAtteso {
    std::optional<qint64> fileId; // the uploaded file, once it arrived
    QString nome;
    bool ricevuto = false;
};

struct StatoRichiesta {
    QList<FileAtteso> attesi;
    QList<Json> caricati; // objects, each with at least "nome"

    static StatoRichiesta da(const Json &dati);

    // Expected files received so far.
    qint64 ricevuti() const;
    // Every expected file arrived; false when none is expected.
    bool completa() const;
};

struct LinkRichiesta {
    qint64 id = 0;
    QString url;
};

// ---- administration ----

// The storage use of the account or of one client.
struct InfoSpazio {
    qint64 usato = 0;
    qint64 quota = 0;
    double percentuale = 0;
    bool quasiPieno = false;

    // None when the service sets no quota.
    static std::optional<InfoSpazio> da(const Json &dati);
};

struct OpzioniCliente {
    bool doppioFattore = false; // the client's sign-in asks for the e-mailed code
    bool scaricabile = false;   // the client may download
};

// One permission of one staff operator on one client, or (no client) on every client.
struct RuoloStaff {
    qint64 id = 0;
    qint64 adminId = 0;
    QString adminNome;
    std::optional<qint64> clienteId;
    QString clienteNome;
    QString permesso = QStringLiteral("vedere"); // "nessuno", "vedere" or "modificare"

    static RuoloStaff da(const Json &voce);
};

struct OperatoreStaff {
    qint64 id = 0;
    QString nome;
};

struct ElencoRuoli {
    QList<OperatoreStaff> operatori; // the account holder is never among them
    QList<RuoloStaff> ruoli;

    static ElencoRuoli da(const Json &dati);
};

// One entry of the activity log.
struct EventoDrive {
    std::optional<QDateTime> quando;
    QString tipo;
    QString nome;     // the item's name
    QString chi;
    QString dettagli; // a value that is not text comes as its JSON text

    static EventoDrive da(const Json &voce);
};

struct PaginaAttivita {
    QList<EventoDrive> eventi;
    qint64 totale = 0; // matching events in all pages

    static PaginaAttivita da(const Json &dati);
};

// The home NAS and its backup as the service reports them.
struct StatoNas {
    bool configurato = false;
    std::optional<bool> raggiungibile;
    QString nome = QStringLiteral("NAS di casa");
    std::optional<QString> errore;
    std::optional<QDateTime> ultimoBackup;
    std::optional<QString> riepilogo; // "in corso", or "12 copiati, 3 da finire"
    std::optional<qint64> byteCopiati;

    static StatoNas da(const Json &dati);
};

// A day as the service writes it: "2026-03-05".
QString giornoServizio(QDate giorno);

} // namespace om

#pragma once

// What the sharing screens show, decided from what the service said: the sharing dialog with its
// public-link card, the upload codes and the document requests. The widgets in condivisione_ui.h
// only draw these results; tests drive them with tables.
//
// Links are split everywhere by the one rule of `genereLink`: a link that carries a document
// request belongs to the requests, an upload code to the codes, only the rest is a public link.

#include "app/modelli.h"
#include "app/modelli_extra.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace om {

// ---- days ----

// A day as the service writes it ("2026-03-05") shown as day/month/year with the service's
// digits ("05/03/2026"); any text that is not three parts joined by "-" is shown as it came.
QString giornoDaServizio(const QString &testo);
// A day the user chose, without leading zeros: "5/3/2026".
QString giornoBreve(QDate giorno);

// ---- links ----

// An item's links split by kind, each list in the service's order.
struct LinkDivisi {
    QList<LinkPubblico> pubblici;
    QList<qint64> codici;
    QList<qint64> richieste;
};
// A link counts as a code or a request when its own entry says so, or when the extended entry
// with its id does (the item's detail of an older service may lack the request).
LinkDivisi dividiLink(const QList<LinkPubblico> &link, const CondivisioniNodo *estese);
// The public link the card shows: the first public link, none when there is none.
std::optional<LinkPubblico> linkCorrente(const Dettaglio &dettaglio, const CondivisioniNodo *estese);
// The folder's links that carry a document request, in order.
QList<LinkEsteso> linkRichieste(const CondivisioniNodo &estese);

// Puts `testo` on the clipboard and tells whether it is really there: an empty text, or one the
// clipboard did not take, copies nothing.
bool copiaNegliAppunti(const QString &testo);

// ---- sharing with clients ----

// "12 elementi" for a folder (0 without a count), the size for anything else.
QString sottotitoloElemento(const Nodo &nodo);
// The word for the staff that own the item: "Sodalis", "Cliente" or "Console".
QString nomeProprietario(const QString &tipoAccesso);
QString etichettaPermesso(const QString &permesso);

// The extended options of a client's share; none when not loaded, or when they were read from
// the item's detail by the fall-back (which knows no download rights, expiries or contacts).
std::optional<CondivisioneEstesa> estesaDi(const CondivisioniNodo *estese, qint64 clienteId);
// The name of the share's contact person, none when it has none that can be named.
std::optional<QString> nomeReferente(const CondivisioneEstesa &estesa, const CondivisioniNodo &estese);
// The line under a share's client name.
QString sottoCondivisione(qint64 clienteId, const CondivisioniNodo *estese);
// The label of the contact chip, none when the chip is not shown.
std::optional<QString> chipReferente(const CondivisioneEstesa &estesa, const CondivisioniNodo &estese);

// What the sharing dialog shows around the link card.
struct VistaCondivisione {
    bool clienti = false;          // the clients section with search and access lines
    bool richiediDocumenti = false;
    bool clienteSpazio = false;    // the line of the client whose space holds the item
    bool opzioniCondivisioni = false; // each share has its options box
};
VistaCondivisione vistaCondivisione(const Nodo &nodo, bool staff, const CondivisioniNodo *estese);

// ---- public link ----

enum class FormaLink { soloVisione, crea, attivo };

struct RigaOpzione {
    QString chiave; // "password", "otp", "scadenza", "download", "caricamento"
    QString etichetta;
    bool acceso = false;
};

struct VistaLink {
    FormaLink forma = FormaLink::crea;
    std::optional<LinkPubblico> link;
    QString testoCrea;                  // the sentence over "Crea link"
    QList<RigaOpzione> righe;
    std::optional<QString> destinatari; // the line under the e-mail code row
    bool avvisoAperto = false;          // the e-mail code reaches anyone who asks
    QList<AccessoLink> accessi;         // at most 5
    QString piede;
};
// `nodo` is the item as the caller passed it (its `scaricabile`), `dettaglio` the loaded detail.
VistaLink vistaLink(const Nodo &nodo, const Dettaglio &dettaglio, const CondivisioniNodo *estese, bool staff,
                    const QDateTime &ora = QDateTime::currentDateTime());
// Whether the e-mail code of the current link is open to any address.
bool otpAperto(const std::optional<LinkPubblico> &link, const CondivisioniNodo *estese);
// Why a typed list of the e-mail code's recipients cannot be sent: the first recipient that is
// neither an address (possibly with a name, "Anna Bianchi <anna@studio.it>") nor a domain written
// with a leading "@", named as typed. The empty text when the whole list can go.
QString rifiutoDestinatari(const QString &testo);

// ---- upload codes ----

QString testoScadenzaCodice(const std::optional<QDate> &scadenza);
// The line under an active code: "fino al 05/03/2026 · usato 2 volte".
QString sottoCodice(const CodiceCaricamento &codice);
// The text passed on with a code.
QString testoCodice(const CodiceCaricamento &codice, const QString &cartella);
// The e-mail that passes a code on, in place of the system share sheet.
QUrl mailtoCodice(const CodiceCaricamento &codice, const QString &cartella);

struct SezioneCodici {
    QString titolo;                  // empty: no section title
    QList<CodiceCaricamento> altri;  // the codes listed in rows
    bool nessuno = false;            // "Nessun codice attivo su questa cartella."
};
SezioneCodici sezioneCodici(const std::optional<QList<CodiceCaricamento>> &codici,
                            const std::optional<CodiceCaricamento> &grande);

// ---- document requests ----

// The expected names typed in the entry field (split at line breaks and ";", trimmed, empty ones
// dropped) added to `attesi` without repeats. None when the text holds no name: the field keeps
// its text.
std::optional<QStringList> aggiungiAttesi(const QStringList &attesi, const QString &testo);

struct PastigliaRichiesta {
    QString testo;
    bool completa = false;
};
PastigliaRichiesta pastigliaRichiesta(const StatoRichiesta &stato);
// "Caricati: a, b, …", empty when nothing was uploaded.
QString testoCaricati(const StatoRichiesta &stato);
QString titoloRichiesta(const LinkEsteso &link);
QString testoScadenzaRichiesta(const std::optional<QDate> &scadenza);
// What the user is told after a creation: the link is said copied only when it was.
QString messaggioRichiestaCreata(bool copiato);

} // namespace om

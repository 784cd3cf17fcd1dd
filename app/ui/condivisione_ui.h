#pragma once

// The sharing screens of one item: the sharing dialog (clients who have access and the public-link
// card), the upload codes of a folder and the document requests of a folder. Each loads what it
// shows when it opens, saves every change on the service at once and reloads; the decisions live
// in condivisione_logica.h.
//
// Entry points for the item actions: each takes the calling screen (the dialog lies over its
// window), the application state and the item, and completes when the dialog closes.

#include "app/api_extra.h"
#include "app/modelli.h"
#include "app/modelli_extra.h"
#include "app/ui/dialoghi.h"

#include <QCoroTask>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>

class QLineEdit;
class QPlainTextEdit;
class QScrollArea;
class QVBoxLayout;

namespace om {

class StatoApp;
class PulsanteOm;

// "condividi": who has access, invitations, shares' options and the public link.
QCoro::Task<> mostraCondivisione(QWidget *contesto, StatoApp &app, Nodo nodo);
// "codice": upload codes of a folder; any other item gets an error message and nothing opens.
QCoro::Task<> mostraCodiceCaricamento(QWidget *contesto, StatoApp &app, Nodo nodo);
// "richiesta": document requests of a folder.
QCoro::Task<> mostraRichiestaDocumenti(QWidget *contesto, StatoApp &app, Nodo nodo);
// "copia link": the item's first public link (never an upload code's or a request's), created
// when there is none, put on the clipboard.
QCoro::Task<> copiaLink(QWidget *contesto, StatoApp &app, Nodo nodo);

// A part of a dialog whose content is built anew from the dialog's state.
class ParteDinamica : public QWidget
{
public:
    explicit ParteDinamica(QWidget *parent = nullptr);
    QVBoxLayout *colonna() const { return _colonna; }
    void svuota();

private:
    QVBoxLayout *_colonna;
};

// ---- sharing dialog ----

class DialogoCondivisione : public DialogoOm
{
    Q_OBJECT
public:
    DialogoCondivisione(QWidget *contesto, StatoApp &app, Nodo nodo);

    QCoro::Task<> carica();
    // One action: busy, the operation (its text is the success message), reload, silent reload of
    // the listing; a failure goes to the message bar.
    QCoro::Task<> fai(Operazione operazione);

    // The actions, with what the user chose already asked.
    QCoro::Task<> invita(ClienteBreve cliente);
    QCoro::Task<> cambiaPermesso(qint64 clienteId, QString permesso);
    QCoro::Task<> togliAccesso(qint64 clienteId);
    QCoro::Task<> impostaDownload(qint64 clienteId, bool scaricabile);
    QCoro::Task<> impostaScadenza(qint64 clienteId, std::optional<QDate> giorno);
    QCoro::Task<> impostaReferente(qint64 clienteId, qint64 referenteId);
    QCoro::Task<> creaLink();
    void copiaUrl();
    // A password shorter than 4 characters sends nothing; none switches it off.
    QCoro::Task<> impostaPassword(std::optional<QString> password);
    // None switches the e-mail code off; a text (possibly empty) switches it on for those recipients.
    QCoro::Task<> impostaOtp(std::optional<QString> destinatari);
    QCoro::Task<> cambiaDestinatari(QString destinatari);
    QCoro::Task<> impostaScadenzaLink(std::optional<QDate> giorno);
    QCoro::Task<> impostaSwitchLink(QString chiave, bool acceso);
    QCoro::Task<> disattivaLink();

    const std::optional<Dettaglio> &dettaglio() const { return _dettaglio; }
    const std::optional<CondivisioniNodo> &estese() const { return _estese; }
    bool occupato() const { return _occupato; }
    // Starts the client search as if typed (the timer still waits).
    void cerca(const QString &testo);
    const QList<ClienteBreve> &risultati() const { return _risultati; }
    QTimer *timerRicerca() const { return _timerRicerca; }

private:
    void ricostruisci();
    void costruisciClienti();
    void costruisciLink();
    QWidget *opzioniCondivisione(const CondivisioneEstesa &estesa);
    QCoro::Task<> cercaOra(QString testo);
    QCoro::Task<> chiediSwitch(QString chiave, bool acceso);
    QCoro::Task<> chiediScadenza(qint64 clienteId);
    QCoro::Task<> chiediDestinatari();
    QCoro::Task<> operaLink(Json campi, std::optional<QString> messaggio);

    StatoApp &_app;
    Nodo _nodo;
    std::optional<Dettaglio> _dettaglio;
    std::optional<CondivisioniNodo> _estese;
    std::optional<QString> _errore;
    QList<ClienteBreve> _risultati;
    QTimer *_timerRicerca;
    QString _permessoInvito = QStringLiteral("vedere");
    bool _occupato = false;

    QLineEdit *_ricerca = nullptr;
    QWidget *_sezioneClienti = nullptr;
    ParteDinamica *_stato = nullptr;     // error or spinner
    ParteDinamica *_risultatiBox = nullptr;
    ParteDinamica *_accessi = nullptr;
    ParteDinamica *_link = nullptr;
    QWidget *_sceltaInvito = nullptr;
    PulsanteOm *_richiedi = nullptr;
};

// ---- upload codes ----

class DialogoCodici : public DialogoOm
{
    Q_OBJECT
public:
    DialogoCodici(QWidget *contesto, StatoApp &app, Nodo nodo);

    QCoro::Task<> carica();
    QCoro::Task<> crea();
    // Deactivates without asking (the button asks first).
    QCoro::Task<> disattiva(CodiceCaricamento codice);
    void copiaCodice(const CodiceCaricamento &codice);
    void copiaLinkCodice(const CodiceCaricamento &codice);
    void condividi(const CodiceCaricamento &codice);
    void mostraGrande(const CodiceCaricamento &codice);
    void setScadenza(std::optional<QDate> giorno);

    const std::optional<QList<CodiceCaricamento>> &codici() const { return _codici; }
    const std::optional<CodiceCaricamento> &grande() const { return _grande; }
    const std::optional<QString> &errore() const { return _errore; }

private:
    void ricostruisci();
    QWidget *modulo();
    QWidget *cartaGrande(const CodiceCaricamento &c);
    QWidget *rigaCodice(const CodiceCaricamento &c);
    QCoro::Task<> chiediDisattiva(CodiceCaricamento codice);
    QCoro::Task<> chiediScadenza();

    StatoApp &_app;
    Nodo _nodo;
    std::optional<QList<CodiceCaricamento>> _codici;
    std::optional<CodiceCaricamento> _grande;
    std::optional<QString> _errore;
    bool _occupato = false;
    std::optional<QDate> _scadenza;
    ParteDinamica *_contenuto = nullptr;
};

// ---- document requests ----

class DialogoRichieste : public DialogoOm
{
    Q_OBJECT
public:
    DialogoRichieste(QWidget *contesto, StatoApp &app, Nodo nodo);

    QCoro::Task<> carica();
    void aggiungiAtteso();
    QCoro::Task<> crea();
    QCoro::Task<> aggiorna(qint64 linkId);
    // Closes without asking (the button asks first).
    QCoro::Task<> revoca(qint64 linkId);
    void copia(const LinkEsteso &link);

    QLineEdit *campoTitolo() const { return _titolo; }
    QPlainTextEdit *campoMessaggio() const { return _messaggio; }
    QLineEdit *campoAtteso() const { return _atteso; }
    const QStringList &attesi() const { return _attesi; }
    void setScadenza(std::optional<QDate> giorno);
    void setChiedi(bool nome, bool email);
    const std::optional<QList<LinkEsteso>> &richieste() const { return _richieste; }
    const QMap<qint64, StatoRichiesta> &stati() const { return _stati; }
    bool moduloAperto() const { return _mostraModulo; }

private:
    void ricostruisci();
    void costruisciChip();
    QWidget *scheda(const LinkEsteso &link);
    QCoro::Task<> statoDi(qint64 linkId);
    QCoro::Task<> chiediRevoca(qint64 linkId);
    QCoro::Task<> chiediScadenza();

    StatoApp &_app;
    Nodo _nodo;
    std::optional<QList<LinkEsteso>> _richieste;
    QMap<qint64, StatoRichiesta> _stati;
    std::optional<QString> _errore;
    bool _mostraModulo = false;
    bool _occupato = false;
    QStringList _attesi;
    bool _chiediNome = true;
    bool _chiediEmail = true;
    std::optional<QDate> _scadenza;

    ParteDinamica *_schede = nullptr;
    QWidget *_modulo = nullptr;
    QLineEdit *_titolo = nullptr;
    QPlainTextEdit *_messaggio = nullptr;
    QLineEdit *_atteso = nullptr;
    ParteDinamica *_chip = nullptr;
    QWidget *_interruttoreNome = nullptr;
    QWidget *_interruttoreEmail = nullptr;
    EtichettaOm *_testoScadenza = nullptr;
    PulsanteOm *_togliScadenza = nullptr;
    PulsanteOm *_annulla = nullptr;
    PulsanteOm *_creaPulsante = nullptr;
    PulsanteOm *_nuova = nullptr;
};

} // namespace om

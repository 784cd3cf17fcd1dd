#pragma once

// The two dialogs of the linked clouds. The form adds a cloud or edits one: the user picks a kind
// among those the service offers (or the home-NAS preset), names it and fills the fields the
// service asks for; saving stores it on the service, then either sends the user to the browser to
// authorise it or tests it at once. The client-assignments dialog decides which clients see a
// cloud, from which folder and with which permission. Credentials typed into the form go only to
// the service: nothing of them is kept here.

#include "app/api.h"
#include "app/modelli.h"
#include "app/ui/dialoghi.h"

#include <QCoroTask>
#include <QHash>
#include <QPointer>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QTimer;
class QVBoxLayout;

namespace om {

class StatoApp;
class IconaCloud;
class PulsanteOm;
class EtichettaOm;

// ---- decisions ---------------------------------------------------------------------------------

// The address of the home NAS the preset fills in (HTTPS, port 5006, the host a build setting).
QString indirizzoNasCasa();

// The help text of an OAuth kind's registration box; empty for kinds without one.
QString aiutoOauth(const QString &tipo);

// Opens an address the service gave in the default browser. Only http and https are opened:
// anything else is refused with an ErroreApi, as is an address no browser takes.
void apriNelBrowser(const QString &indirizzo);

// What the form remembers of the cloud it saved, so that saving again after a failed test
// changes that cloud instead of making a second one.
struct CloudSalvatoQui {
    qint64 id = 0;
    QString tipo;
    bool nasCasa = false;
};
// The id a save sends: the edited cloud's; for a new cloud the one saved before with the same
// kind and the same preset; none otherwise.
std::optional<qint64> idDaSalvare(const std::optional<CloudCollegato> &esistente,
                                  const std::optional<CloudSalvatoQui> &salvato, const QString &tipo, bool nasCasa);

// ---- the form ----------------------------------------------------------------------------------

struct OpzioniNuovoCloud {
    std::optional<CloudCollegato> esistente;
    bool nasCasa = false;
};

// Shows the form and completes when it closes: the id of the cloud it saved, or none.
QCoro::Task<std::optional<qint64>> mostraNuovoCloud(QWidget *contesto, StatoApp &app, OpzioniNuovoCloud opzioni = {});

class DialogoNuovoCloud : public DialogoOm
{
    Q_OBJECT
public:
    DialogoNuovoCloud(QWidget *contesto, StatoApp &app, OpzioniNuovoCloud opzioni);

    QCoro::Task<> carica();
    // The user's moves, as the controls make them.
    void scegli(const TipoCloud &tipo);
    void scegliNasCasa();
    void indietro();
    QCoro::Task<> salva();

    const std::optional<QList<TipoCloud>> &tipi() const { return _tipi; }
    const std::optional<TipoCloud> &scelto() const { return _scelto; }
    const std::optional<QString> &errore() const { return _errore; }
    bool presetNas() const { return _presetNas; }
    bool salvando() const { return _salvando; }
    std::optional<qint64> idSalvato() const;
    QLineEdit *campoNome() const { return _nome; }
    // The text field of a kind's field, by its name.
    QLineEdit *campo(const QString &nome) const { return _campi.value(nome); }
    QString titolo() const;

private:
    void aggiorna();
    void costruisciGriglia();
    void costruisciModulo();

    StatoApp &_app;
    OpzioniNuovoCloud _opzioni;
    std::optional<QList<TipoCloud>> _tipi;
    QString _redirect;
    std::optional<TipoCloud> _scelto;
    bool _salvando = false;
    std::optional<QString> _errore;
    bool _presetNas = false;
    std::optional<CloudSalvatoQui> _salvato;

    IconaCloud *_icona = nullptr;
    EtichettaOm *_titolo = nullptr;
    QWidget *_attesa = nullptr;
    QWidget *_griglia = nullptr;
    QWidget *_scorri = nullptr;
    QWidget *_modulo = nullptr;
    QVBoxLayout *_colonnaModulo = nullptr;
    QLineEdit *_nome = nullptr;
    QHash<QString, QLineEdit *> _campi;
    EtichettaOm *_etichettaErrore = nullptr;
    PulsanteOm *_indietro = nullptr;
    PulsanteOm *_principale = nullptr;
};

// ---- client assignments ------------------------------------------------------------------------

// Shows who sees the cloud and lets the user add and remove clients; completes when it closes.
QCoro::Task<> mostraClientiCloud(QWidget *contesto, StatoApp &app, CloudCollegato cloud);

// The line under an assigned client's name: its folder ("Tutto il cloud" when empty) and what it
// may do.
QString rigaAssegnazione(const AssegnazioneCloud &a);

class DialogoClientiCloud : public DialogoOm
{
    Q_OBJECT
public:
    DialogoClientiCloud(QWidget *contesto, StatoApp &app, CloudCollegato cloud);

    QCoro::Task<> carica();
    // Starts the client search as if typed: the request leaves 300 ms after the last change.
    void cerca(const QString &testo);
    QCoro::Task<> assegna(ClienteBreve cliente);
    QCoro::Task<> togli(AssegnazioneCloud assegnazione);

    const std::optional<QList<AssegnazioneCloud>> &assegnazioni() const { return _assegnazioni; }
    const QList<ClienteBreve> &risultati() const { return _risultati; }
    QTimer *timerRicerca() const { return _attesaRicerca; }
    QLineEdit *campoCartella() const { return _cartella; }
    QComboBox *sceltaPermesso() const { return _permesso; }

private:
    QCoro::Task<> cercaOra(QString testo);
    void costruisciRisultati();
    void costruisciAssegnazioni();

    StatoApp &_app;
    CloudCollegato _cloud;
    std::optional<QList<AssegnazioneCloud>> _assegnazioni;
    QList<ClienteBreve> _risultati;
    QTimer *_attesaRicerca = nullptr;
    QLineEdit *_ricerca = nullptr;
    QLineEdit *_cartella = nullptr;
    QComboBox *_permesso = nullptr;
    QWidget *_scatolaRisultati = nullptr;
    QVBoxLayout *_righeRisultati = nullptr;
    QVBoxLayout *_righeAssegnazioni = nullptr;
};

} // namespace om

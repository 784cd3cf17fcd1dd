#pragma once

// Two dialogs for staff: one client's drive settings (may it download, does its sign-in need the
// e-mailed code) and the staff operators' access rules. Both save every change on the service at
// once and keep nothing locally; a switch never shows a value the service has not accepted.

#include "app/modelli.h"
#include "app/modelli_extra.h"
#include "app/ui/dialoghi.h"

#include <QCoroTask>

#include <optional>

class QComboBox;
class QVBoxLayout;

namespace om {

class StatoApp;
class PulsanteOm;
class EtichettaOm;
namespace amm {
class Interruttore;
}

// The permissions of a rule, in the order offered: value and label.
struct PermessoRuolo {
    QString valore;
    QString etichetta;
};
const QList<PermessoRuolo> &permessiRuolo();
// The permission a rule's drop-down shows: its own when it is one of the three, else "vedere".
QString permessoMostrato(const QString &permesso);
// The line under the operator's name: "Tutti i clienti", the client's name, or "Cliente 57".
QString clienteDiRuolo(const RuoloStaff &ruolo);

class DialogoImpostazioniCliente : public DialogoOm
{
    Q_OBJECT
public:
    DialogoImpostazioniCliente(QWidget *contesto, StatoApp &app, qint64 clienteId, QString nome);

    QCoro::Task<> carica();
    // One switch moved: sends both settings, the other as shown.
    QCoro::Task<> salva(std::optional<bool> scaricabile, std::optional<bool> doppioFattore);

    const std::optional<bool> &scaricabile() const { return _scaricabile; }
    const std::optional<bool> &doppioFattore() const { return _doppioFattore; }
    const std::optional<QString> &errore() const { return _errore; }
    bool salvando() const { return _salvando; }

private:
    void mostra();

    StatoApp &_app;
    qint64 _clienteId;
    QString _nome;
    std::optional<bool> _scaricabile;
    std::optional<bool> _doppioFattore;
    std::optional<QString> _errore;
    bool _salvando = false;

    EtichettaOm *_testoErrore;
    QWidget *_attesa;
    QWidget *_interruttori;
    amm::Interruttore *_download;
    amm::Interruttore *_dueFattori;
    EtichettaOm *_sottoDownload;
};

class DialogoRuoliStaff : public DialogoOm
{
    Q_OBJECT
public:
    DialogoRuoliStaff(QWidget *contesto, StatoApp &app);

    QCoro::Task<> carica();
    QCoro::Task<> aggiungi();
    QCoro::Task<> cambia(RuoloStaff ruolo, QString permesso);
    QCoro::Task<> togli(RuoloStaff ruolo);
    QCoro::Task<> scegliClienteRegola();

    void setOperatore(std::optional<qint64> id);
    void setPermesso(const QString &permesso);
    void setCliente(std::optional<ClienteBreve> cliente);

    const std::optional<QList<RuoloStaff>> &ruoli() const { return _ruoli; }
    const QList<OperatoreStaff> &operatori() const { return _operatori; }
    const std::optional<QString> &errore() const { return _errore; }
    bool occupato() const { return _occupato; }
    PulsanteOm *pulsanteAggiungi() const { return _aggiungi; }

private:
    QCoro::Task<> fai(Operazione operazione);
    void mostra();
    void mostraRegole();

    StatoApp &_app;
    std::optional<QList<RuoloStaff>> _ruoli;
    QList<OperatoreStaff> _operatori;
    std::optional<QString> _errore;
    std::optional<qint64> _operatoreId;
    std::optional<ClienteBreve> _cliente;
    QString _permesso = QStringLiteral("vedere");
    bool _occupato = false;

    QComboBox *_sceltaOperatore;
    QComboBox *_sceltaPermesso;
    PulsanteOm *_chipCliente;
    PulsanteOm *_aggiungi;
    EtichettaOm *_senzaOperatori;
    EtichettaOm *_testoErrore;
    QVBoxLayout *_regole;
};

// Shows one client's drive settings; completes when the dialog closes.
QCoro::Task<> mostraImpostazioniCliente(QWidget *contesto, StatoApp &app, qint64 clienteId, QString nome);
// Shows the staff roles; completes when the dialog closes.
QCoro::Task<> mostraRuoliStaff(QWidget *contesto, StatoApp &app);

} // namespace om

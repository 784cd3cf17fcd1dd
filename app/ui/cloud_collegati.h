#pragma once

// The linked clouds section: the account holder sees the clouds linked to the account with their
// state, authorises, tests, edits and removes them, chooses which clients see them, and adds new
// ones (the home NAS included). The list is the state's; the section loads nothing itself and
// follows the state's changes.

#include "app/modelli.h"
#include "app/tema.h"
#include "app/ui/dialoghi.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace om {

class StatoApp;

// ---- decisions ---------------------------------------------------------------------------------

// The kinds authorised in the browser, which get "Collega l'account".
bool cloudConOauth(const QString &tipo);

// What a cloud's card shows: the state pill and the line under the name.
struct CartaCloud {
    QString pastiglia;   // "Collegato", "Errore" or "Da collegare"
    Ruolo fondo;         // the pill's pair
    Ruolo testo;
    QString riga;
    bool rigaRossa = false;
};
CartaCloud cartaCloud(const CloudCollegato &c);

// The menu of a card: value and label of each entry, in order.
QList<std::pair<QString, QString>> vociMenuCloud(const CloudCollegato &c);

// ---- the section -------------------------------------------------------------------------------

class SezioneCloud : public QWidget
{
    Q_OBJECT
public:
    explicit SezioneCloud(StatoApp &app, QWidget *parent = nullptr);

    // A menu choice: "oauth", "prova", "clienti", "modifica" or "togli".
    QCoro::Task<> azione(CloudCollegato cloud, QString valore);
    // "Aggiungi un cloud" (false) and "NAS Synology di casa" (true).
    QCoro::Task<> aggiungi(bool nasCasa);

    // The id of the cloud an operation runs on.
    const std::optional<QString> &occupato() const { return _occupato; }

protected:
    void changeEvent(QEvent *evento) override;

private:
    void ricostruisci();
    QWidget *carta(const CloudCollegato &c);
    void apriMenu(QWidget *pulsante, const CloudCollegato &c);
    QCoro::Task<> fai(qint64 id, Operazione operazione);

    StatoApp &_app;
    std::optional<QString> _occupato;
    QString _firma; // what the cards were built from: they are rebuilt only when it changes
    QVBoxLayout *_carte = nullptr;
};

// The section for the settings panel, which shows it to the account holder (`StatoApp.titolare`)
// under its title "Cloud collegati".
QWidget *creaSezioneCloudCollegati(StatoApp &app, QWidget *genitore = nullptr);

} // namespace om

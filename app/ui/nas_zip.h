#pragma once

// The home NAS and the service's archives: the settings panel's "NAS di casa" section, copying
// chosen items to the NAS, and downloading chosen items as one ZIP archive made by the service.
// The server does the copying and the packing; the application never talks to the NAS.

#include "app/modelli.h"
#include "app/modelli_extra.h"
#include "app/json.h"
#include "app/tema.h"

#include <QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QVBoxLayout;

namespace om {

class StatoApp;
class EtichettaOm;
class PulsanteOm;
class PulsanteIcona;
class Pastiglia;

// ---- decisions ---------------------------------------------------------------------------------

// The items of the service's own storage that are not in the trash, in the order given.
QList<Nodo> idoneiNas(const QList<Nodo> &nodi);

// The archive's first name: one folder gives its name, made one safe path component, + ".zip";
// anything else "Drive 2026-03-05.zip".
QString nomeZip(const QList<Nodo> &idonei, QDate oggi);

// Reserves a free name for the archive in `cartella`: `nome`, else "Nome (2).zip", "Nome (3).zip",
// …, each claimed by creating the file exclusively, so that two downloads started together never
// pick the same one. Gives the reserved (empty) file; fails with ErroreApi when the folder cannot
// take a file.
QString riservaFileZip(const QString &cartella, const QString &nome);

// The copy's confirmation message and its result text.
QString messaggioCopiaNas(const QList<Nodo> &idonei);
QString esitoCopiaNas(const Json &risposta);

// What the section shows of a status.
struct PastigliaNas {
    QString testo;
    Ruolo sfondo;
    Ruolo colore;
};
std::optional<PastigliaNas> pastigliaNas(const std::optional<StatoNas> &stato, bool controllo);
// The status line and whether it is an error.
struct RigaNas {
    QString testo;
    bool errore = false;
};
RigaNas rigaNas(const std::optional<StatoNas> &stato, const std::optional<QString> &errore, bool controllo,
                const QDateTime &ora = QDateTime::currentDateTime());

// ---- entry points ------------------------------------------------------------------------------

// Staff copy the chosen items to the home NAS; completes when the copy has ended or was not
// started.
QCoro::Task<> copiaSulNas(QWidget *contesto, StatoApp &app, QList<Nodo> nodi);
// The service packs the chosen items into one archive, saved in the Downloads folder and shown in
// the file manager; completes when it is saved, or failed, or was not started.
QCoro::Task<> scaricaComeZip(QWidget *contesto, StatoApp &app, QList<Nodo> nodi);

// ---- the section -------------------------------------------------------------------------------

class SezioneNas : public QWidget
{
    Q_OBJECT
public:
    explicit SezioneNas(StatoApp &app, QWidget *parent = nullptr);

    QCoro::Task<> aggiorna();
    QCoro::Task<> backupOra();
    QCoro::Task<> collega();

    const std::optional<StatoNas> &stato() const { return _stato; }
    const std::optional<QString> &errore() const { return _errore; }
    bool controllo() const { return _controllo; }
    bool avvio() const { return _avvio; }

    // Opens the linked-cloud form with the home-NAS preset and gives the saved cloud's id, none
    // when nothing was saved. Set by the module of the linked clouds; unset, "Collega il NAS"
    // says the form is not available.
    static std::function<QCoro::Task<std::optional<qint64>>(QWidget *contesto, StatoApp &app)> nuovoCloudNas;

private:
    void mostra();

    StatoApp &_app;
    std::optional<StatoNas> _stato;
    std::optional<QString> _errore;
    bool _controllo = true;
    bool _avvio = false;

    EtichettaOm *_nome;
    QHBoxLayout *_riga;
    Pastiglia *_pastiglia;
    PulsanteIcona *_aggiorna;
    EtichettaOm *_linea;
    PulsanteOm *_collega;
    PulsanteOm *_backup;
    EtichettaOm *_nota;
};

} // namespace om

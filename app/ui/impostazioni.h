#pragma once

// The settings panel: one scrolling column with the account and its storage use, the app lock,
// the linked clouds, the Finder folder or the sync folder with launch at login, the activity
// log, the clients' drive settings, the staff roles, the home NAS and the product line. It keeps
// no state of its own: it shows the application state, the sync engine, the app lock and the
// launch-at-login entry, and follows their change notifications.

#include "app/ui/dialoghi.h"

#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace om {

class StatoApp;
class MotoreSync;
enum class StatoSync;

// ---- decisions ---------------------------------------------------------------------------------

// What decides which sections show.
struct CondizioniImpostazioni {
    QString tipo = QStringLiteral("console"); // the sign-in kind
    bool staff = false;
    bool titolare = false;
    bool fileProvider = false; // Finder mode is on
    bool motore = false;       // a sync engine exists
};
// The titles of the sections shown, in order ("Account", "Sicurezza", "Cloud collegati",
// "Cartella nel Finder", "Sincronizzazione", "Attività", "Clienti", "Ruoli dello staff",
// "NAS di casa").
QStringList sezioniImpostazioni(const CondizioniImpostazioni &c);

// The lock delays offered, in order, with their labels.
struct RitardoBlocco {
    int minuti;
    QString etichetta;
};
const QList<RitardoBlocco> &ritardiBlocco();

// The "Stato" row's text: the engine's error alone, else its message with the last check.
QString lineaStatoSync(const std::optional<QString> &errore, const QString &messaggio,
                       const std::optional<QDateTime> &ultima, const QDateTime &ora = QDateTime::currentDateTime());

// The label of a sign-in kind: "Sodalis", "Cliente", else "Console".
QString etichettaTipoAccesso(const QString &tipo);

// The set of synced client spaces after ticking (`spunta`) or clearing one: a new set from a copy
// of the engine's, which is never changed in place.
QSet<qint64> clientiDopo(const QSet<qint64> &attuali, qint64 clienteId, bool spunta);

// "Ombrivex Drive 1.0 · " and the service's domain (a build setting).
QString lineaProdotto();

// ---- the panel ---------------------------------------------------------------------------------

class PannelloImpostazioni : public DialogoOm
{
    Q_OBJECT
public:
    PannelloImpostazioni(QWidget *contesto, StatoApp &app);

    // The sections shown now, by title.
    QStringList sezioni() const;
    // The whole content made again from the services' state (done on their notifications).
    void ricostruisci();

    QCoro::Task<> esci();
    QCoro::Task<> scegliClienteImpostazioni();
    QCoro::Task<> cambiaCartella();
    QCoro::Task<> impostaAvvio(bool attivo);

    // ---- what other modules plug in ----
    // Builds the linked-clouds section in place (shown to the account holder); unset, that
    // section shows nothing. Called once each time the section appears; the panel owns the
    // widget and deletes it when the section goes.
    static std::function<QWidget *(StatoApp &app, QWidget *parent)> sezioneCloudCollegati;
    // Builds the quota banner at the top of the panel (created with its margin above it);
    // unset, nothing shows there.
    static std::function<QWidget *(StatoApp &app, QWidget *parent)> avvisoSpazio;

    // Whether the launch-at-login entry has answered: until it has, its answer may still make the
    // panel again.
    bool avvioLetto() const { return _avvio.has_value(); }

private:
    QWidget *sezione(const QString &titolo, QWidget *contenuto);
    QWidget *account();
    QWidget *sicurezza();
    QWidget *cartellaFinder();
    QWidget *sincronizzazione(MotoreSync &m);
    QWidget *rigaAvvio(const QString &testo);
    QString firma() const;
    void ricostruisciSicurezza();
    QCoro::Task<> chiediAvvio();

    StatoApp &_app;
    QVBoxLayout *_colonna = nullptr;
    QWidget *_chiudi = nullptr;
    QWidget *_contenuto = nullptr;
    QWidget *_avvisoSpazio = nullptr;
    QWidget *_cloud = nullptr;     // kept across rebuilds while the section shows
    QWidget *_nas = nullptr;       // likewise: it holds the NAS status it asked for
    QWidget *_sicurezza = nullptr; // the lock's section, rebuilt on the lock's notifications
    QString _firma;
    std::optional<bool> _avvio; // the launch-at-login entry as last answered
    bool _rimandato = false;
};

// Opens the settings panel; completes when it closes.
QCoro::Task<> mostraImpostazioni(QWidget *contesto, StatoApp &app);

} // namespace om

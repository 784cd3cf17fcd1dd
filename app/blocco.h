#pragma once

// The app lock: the application can lock itself behind the device's own authentication. The lock
// keeps two settings (on or off, and the idle minutes), notices activity and the application
// going to the background, and decides when the application is locked; `CoperturaBlocco`, around
// the home screen, feeds it activity and lays the lock screen or the privacy cover over the
// window. Every other window of the application is covered the same way while locked. Nothing
// secret is stored: the settings are two preferences and unlocking is the system's
// authentication alone.

#include <QCoroTask>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QTimer;

namespace om {

namespace piattaforma {
class Verifica;
}

// The moments of the application's life the lock follows.
enum class CicloVita {
    ripresa,  // in front and in use
    inattiva, // shown, another application has the focus
    nascosta, // no window of the application can be seen
    sospesa,  // the system suspended the application
    staccata, // the application has no window at all any more
};

// The life-cycle moment from what the desktop says: whether a window of the application can be
// seen (shown and not minimised) and Qt's application state.
CicloVita cicloDa(bool finestraVisibile, Qt::ApplicationState stato);

// A clock that goes on while the computer sleeps (CLOCK_BOOTTIME), in microseconds: time away
// must count a night with the lid closed.
using OrologioBlocco = std::function<std::chrono::microseconds()>;
std::chrono::microseconds oraConSonno();

// Elapsed whole minutes between two readings, the fraction dropped.
qint64 minutiInteri(std::chrono::microseconds da, std::chrono::microseconds a);

// What lies over a window: nothing, the lock screen, or the privacy cover.
enum class Velo { nessuno, blocco, copertura };
Velo veloPer(bool bloccata, bool coperta, bool attivo);

struct ImpostazioniBlocco {
    std::optional<bool> attivo;
    std::optional<int> minuti;
};

class BloccoApp : public QObject
{
    Q_OBJECT
public:
    // The one lock of the process, made on first use.
    static BloccoApp &comune();

    explicit BloccoApp(QObject *genitore = nullptr);
    ~BloccoApp() override;

    // ---- settings and state, read by the screens ----
    bool attivo = false;   // "blocco_attivo"
    int minuti = 5;        // "blocco_minuti"; 0: idleness never locks
    bool bloccata = false; // the lock screen covers everything
    bool coperta = false;  // the privacy cover is up (the application is in the background)
    std::optional<std::chrono::microseconds> assenteDa;
    bool osserva = false;   // following the life cycle
    bool inVerifica = false; // an authentication is running
    std::chrono::microseconds ultimaAttivita{};

    // ---- the conversation of the running authentication, for the screen that carries it ----
    // Why it runs ("sbloccare Ombrivex Drive").
    QString motivo;
    // The question the system waits to have answered, and whether the answer may be shown.
    std::optional<QString> domanda;
    bool domandaVisibile = false;
    // The last message of the system, or why the last authentication failed; `avvisoErrore` for
    // errors.
    QString avviso;
    bool avvisoErrore = false;

    // The clock and the idle check's period; tests replace them.
    OrologioBlocco ora = &oraConSonno;
    std::chrono::milliseconds periodo{15000};
    // Where the prompt of switching the lock on opens (the settings screen's window); the active
    // window when not set.
    QPointer<QWidget> contestoVerifica;

    // ---- operations ----
    // Reads the settings; with the lock on the application starts locked. Follows the life cycle
    // from then on and starts the idle check.
    QCoro::Task<> carica();
    // Changes either setting or both. Switching the lock on first asks for the device's
    // authentication, and changes nothing unless it succeeds.
    QCoro::Task<> imposta(ImpostazioniBlocco impostazioni);
    // Asks for the device's authentication and unlocks on success.
    QCoro::Task<> sblocca();
    // Locks now, when the lock is on.
    void blocca();
    // Records activity now.
    void attivita();
    // The idle check, every `periodo` while the lock is on and `minuti` is not 0: locks once the
    // whole minutes since the last activity reach `minuti`.
    void controllaInattivita();
    bool controlloAttivo() const;
    // The life-cycle callback.
    void cicloDiVita(CicloVita momento);

    // What the person typed on our screen: the answer to the question waiting, or, when no
    // authentication runs, the first secret answer of a new `sblocca`. Ignored while an
    // authentication runs without a question (a fingerprint reader waits, or the system is
    // refusing). The bytes are wiped.
    void invia(QByteArray &risposta);
    // Gives up the running authentication (the prompt's "Annulla").
    void annullaVerifica();
    // Whether the screen should take a typed answer now.
    bool accettaRisposta() const { return !inVerifica || domanda.has_value(); }

signals:
    void cambiato();

private:
    QCoro::Task<bool> _verifica(QString motivo, bool conRichiesta);
    void _avviaOrologio();
    void _osserva();

    QTimer *_orologio;
    QPointer<piattaforma::Verifica> _corrente;
    // A secret typed before the system asked for it.
    QByteArray _anticipata;
};

// The wrapper that the root view puts around the home screen: it reports every pointer and key
// activity of the application to the lock (keys still reach their controls), keeps the home
// screen from taking the focus while locked or covered, and lays the lock screen or the privacy
// cover over the whole window, dialogs lying over it included.
class CoperturaBlocco : public QWidget
{
    Q_OBJECT
public:
    explicit CoperturaBlocco(QWidget *contenuto, QWidget *genitore = nullptr, BloccoApp *blocco = nullptr);
    ~CoperturaBlocco() override;
    QWidget *contenuto() const { return _contenuto; }
    // What lies over the window now (none when nothing does).
    QWidget *velo() const;

protected:
    bool eventFilter(QObject *oggetto, QEvent *evento) override;
    bool event(QEvent *evento) override;

private:
    void aggiorna();

    BloccoApp &_blocco;
    QWidget *_contenuto;
    QPointer<QWidget> _velo;
};

// The dynamic property of a window's widget that says: this window's cover is decided by the
// root view (the home screen's wrapper, or nothing on the sign-in screen), not by the covering
// of the other windows.
inline constexpr char proprietaRadiceBlocco[] = "radiceBlocco";

} // namespace om

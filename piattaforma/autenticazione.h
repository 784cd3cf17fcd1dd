#pragma once

// Authenticating the person at the computer as the user of this session, for the app lock. On
// Linux this is PAM: the system's own stack decides (the user's password, a fingerprint reader,
// whatever the administrator configured), and our own screen carries the conversation: the
// questions the stack asks, the messages it shows, the answers the person types. Tests use the
// fake, and the real library under pam_wrapper.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace om::piattaforma {

// How one authentication ended.
struct EsitoAutenticazione {
    bool riuscita = false;
    // Why it did not succeed: an Italian sentence for the person; empty on success.
    QString messaggio;
};

// One authentication while it runs. Its signals come on the thread that started it, on a later
// turn of that thread's event loop, never from inside a call to it.
class Verifica : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Answers the question asked last. The bytes of `risposta` are overwritten and it is left
    // empty, whether or not a question was waiting.
    virtual void rispondi(QByteArray &risposta) = 0;
    // Gives up: a question still waiting is refused, and the end comes as a failure.
    virtual void annulla() = 0;

signals:
    // The stack asks for something: a secret (the password; `visibile` false) or a plain answer.
    void domanda(const QString &testo, bool visibile);
    // A message of the stack, to show as it is: information, or an error when `errore`.
    void messaggio(const QString &testo, bool errore);
    // The end; nothing more comes after it.
    void conclusa(const om::piattaforma::EsitoAutenticazione &esito);
};

// The facility: starts authentications.
class AutenticazioneDispositivo
{
public:
    virtual ~AutenticazioneDispositivo() = default;
    // Starts authenticating the user of this session. `motivo` says why ("sbloccare Ombrivex
    // Drive"); the stack itself never sees it, our screen shows it.
    virtual std::unique_ptr<Verifica> avvia(const QString &motivo) = 0;
};

// Linux: PAM with the service `servizio` ("ombrivex-drive", whose stack the repository ships;
// without it the system's default stack applies) for the user of the process's real user id.
// The stack runs on a thread of its own: a refusal takes about two seconds by design and the
// person must be able to use the screen meanwhile.
class AutenticazionePam : public AutenticazioneDispositivo
{
public:
    explicit AutenticazionePam(QString servizio = QStringLiteral("ombrivex-drive"));
    std::unique_ptr<Verifica> avvia(const QString &motivo) override;

    // The name of the user of the process's real user id; none when the system does not know it.
    static std::optional<QString> utente();

private:
    QString _servizio;
};

// For tests: asks for the password (or does not, as a fingerprint reader would), compares the
// answer with `password`, and says what it was asked. A verification can be held open until the
// test lets it end.
class AutenticazioneFinta : public AutenticazioneDispositivo
{
public:
    std::unique_ptr<Verifica> avvia(const QString &motivo) override;

    QByteArray password = "giusta";
    // False: no question; the outcome is `esitoSenzaDomanda`.
    bool chiedePassword = true;
    bool esitoSenzaDomanda = true;
    // Sent before the question, as information.
    QStringList messaggi;
    // Held: the outcome waits until `concludiTrattenute` (for tests of what happens meanwhile).
    bool trattieni = false;
    void concludiTrattenute();

    int avvii = 0;
    QStringList motivi;
    // The answers received, as given (tests check what reached the stack).
    QList<QByteArray> risposte;

private:
    friend class VerificaFinta;
    QList<QObject *> _trattenute;
};

// The process-wide facility (PAM unless a test replaced it). Returns the previous one.
std::shared_ptr<AutenticazioneDispositivo> autenticazione();
std::shared_ptr<AutenticazioneDispositivo> impostaAutenticazione(std::shared_ptr<AutenticazioneDispositivo> nuova);

// Overwrites the bytes of a buffer in a way the compiler keeps, then empties it.
void cancellaSegreto(QByteArray &segreto);

} // namespace om::piattaforma

Q_DECLARE_METATYPE(om::piattaforma::EsitoAutenticazione)

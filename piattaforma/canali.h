#pragma once

// Method channels between the host program and the application it runs in the same process.
// A channel is a name; a call carries a method name and one plain value and gets back exactly
// one answer: a value, an error (code, message, details) or "not implemented". Values cross as
// copies of plain kinds only: null, booleans, integers (qint64), reals (double), texts, lists
// (QVariantList) and maps with text keys (QVariantMap). Everything runs on the thread of the
// event loop that owns the messenger (the UI thread); answers and calls are always delivered
// later on that loop, never inside the call that sent them.

#include <QCoroTask>

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <stdexcept>

namespace om::piattaforma {

// The two ends of the messenger: the host that runs the application, and the application.
// A call sent from one end reaches the handler that the other end installed for the channel.
enum class Lato { ospite, applicazione };

// An error answer as the caller receives it.
class ErroreCanale : public std::runtime_error
{
public:
    ErroreCanale(QString codice, QString messaggio, QVariant dettagli = {});
    QString codice;
    QString messaggio;
    QVariant dettagli;
};

// The other end has no handler for the channel, or its handler does not serve the method.
class MetodoNonImplementato : public std::runtime_error
{
public:
    MetodoNonImplementato(QString canale, QString metodo);
    QString canale;
    QString metodo;
};

struct Chiamata {
    QString metodo;
    QVariant argomenti;
};

struct Risposta {
    enum class Tipo { valore, errore, nonImplementata };
    Tipo tipo = Tipo::nonImplementata;
    QVariant valore;
    QString codice;
    QString messaggio;
    QVariant dettagli;

    static Risposta conValore(QVariant v = {});
    static Risposta conErrore(QString codice, QString messaggio = {}, QVariant dettagli = {});
    static Risposta nonImplementata();
};

// The way a handler answers one call. Copies share the call; the first answer counts and later
// ones are dropped with a warning. A call whose every copy is dropped unanswered gets an error
// answer, so that no caller waits forever for a handler that forgot it.
class Rispondi
{
public:
    void operator()(Risposta r) const;
    void valore(QVariant v = {}) const { (*this)(Risposta::conValore(std::move(v))); }
    void errore(QString codice, QString messaggio = {}, QVariant dettagli = {}) const
    {
        (*this)(Risposta::conErrore(std::move(codice), std::move(messaggio), std::move(dettagli)));
    }
    void nonImplementata() const { (*this)(Risposta::nonImplementata()); }
    bool risposto() const;

    struct Stato;
    explicit Rispondi(std::shared_ptr<Stato> s) : _s(std::move(s)) {}

private:
    std::shared_ptr<Stato> _s;
};

using Gestore = std::function<void(const Chiamata &, const Rispondi &)>;
using AllaRisposta = std::function<void(const Risposta &)>;

// Turns a value into its plain form (int/uint/long into qint64, float into double, QStringList
// into a list, QVariantHash into a map); throws ErroreCanale "valore_non_supportato" for any
// other kind, an unsigned integer beyond qint64 included.
QVariant valoreSemplice(const QVariant &v);

class Messaggero : public QObject
{
    Q_OBJECT
public:
    explicit Messaggero(QObject *parent = nullptr);
    ~Messaggero() override;

    // Installs the handler of `lato` for `canale`, replacing any earlier one; an empty handler
    // removes it.
    void impostaGestore(Lato lato, const QString &canale, Gestore gestore);
    bool haGestore(Lato lato, const QString &canale) const;

    // Sends a call from `da` to the other end. The handler is looked up when the call is
    // delivered; the answer, if anyone wants it, comes on a later turn of the event loop.
    void invia(Lato da, const QString &canale, Chiamata chiamata, AllaRisposta allaRisposta = {});

private:
    struct Gestori;
    std::unique_ptr<Gestori> _g;
};

// The messenger of the process: the host installs its handlers on it, the application reaches
// them by channel name.
Messaggero &messaggero();

// One end of a named channel on a messenger. A small value: copying it copies the name.
class CanaleMetodi
{
public:
    explicit CanaleMetodi(QString nome, Lato lato = Lato::applicazione, Messaggero *m = &messaggero());

    const QString &nome() const { return _nome; }
    void impostaGestore(Gestore gestore) const;

    // Calls a method on the other end; `allaRisposta` may be empty when no answer is awaited.
    void invoca(const QString &metodo, const QVariant &argomenti = {}, AllaRisposta allaRisposta = {}) const;

    // Calls a method on the other end and waits for its answer: the value, or ErroreCanale, or
    // MetodoNonImplementato.
    QCoro::Task<QVariant> chiama(QString metodo, QVariant argomenti = {}) const;

private:
    QString _nome;
    Lato _lato;
    Messaggero *_m;
};

} // namespace om::piattaforma

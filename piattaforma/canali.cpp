/*
 * Carries named method calls between two sides of the same process and brings back one answer for
 * each. A call has its arguments reduced to a few plain types, is queued on the messenger's event
 * loop, and there meets the handler registered for the opposite side of that channel. The handler
 * answers at once or later through a shared state, which delivers the first answer on a later turn
 * and reports an error if everyone lets go of it unanswered. On top of this, a coroutine form
 * suspends the caller and turns the answer into a value or an exception.
 */
#include "piattaforma/canali.h"

#include <QCoreApplication>
#include <QHash>
#include <QMetaObject>
#include <QtDebug>

#include <coroutine>
#include <limits>
#include <optional>
#include <utility>

namespace om::piattaforma {

namespace {

std::string utf8(const QString &s)
{
    return s.toStdString();
}

// Handlers are stored under the side that receives, so a call sent by `ospite` is looked up under
// `applicazione`, and the reverse.
Lato altro(Lato l)
{
    return l == Lato::ospite ? Lato::applicazione : Lato::ospite;
}

} // namespace

// The base class is initialised first, so it reads the parameters before the members take them by
// move. With an empty message, what() gives the code.
ErroreCanale::ErroreCanale(QString codice_, QString messaggio_, QVariant dettagli_)
    : std::runtime_error(utf8(messaggio_.isEmpty() ? codice_ : messaggio_))
    , codice(std::move(codice_))
    , messaggio(std::move(messaggio_))
    , dettagli(std::move(dettagli_))
{
}

// Both names go into a single arg call: chained calls would treat a "%2" inside the first name as
// a placeholder.
MetodoNonImplementato::MetodoNonImplementato(QString canale_, QString metodo_)
    : std::runtime_error(utf8(QStringLiteral("Il metodo \"%1\" non è disponibile sul canale \"%2\".").arg(metodo_, canale_)))
    , canale(std::move(canale_))
    , metodo(std::move(metodo_))
{
}

Risposta Risposta::conValore(QVariant v)
{
    Risposta r;
    r.tipo = Tipo::valore;
    r.valore = std::move(v);
    return r;
}

Risposta Risposta::conErrore(QString codice, QString messaggio, QVariant dettagli)
{
    Risposta r;
    r.tipo = Tipo::errore;
    r.codice = std::move(codice);
    r.messaggio = std::move(messaggio);
    r.dettagli = std::move(dettagli);
    return r;
}

Risposta Risposta::nonImplementata()
{
    return Risposta{};
}

// Reduces a value to null, bool, qint64, double, QString, list or map, going down into lists and
// maps. An int 5 becomes a qint64 5, and a string list becomes a list of variants. Any other type
// throws `valore_non_supportato`, and one such element is enough to refuse the whole container.
QVariant valoreSemplice(const QVariant &v)
{
    if (!v.isValid())
        return {};
    switch (v.metaType().id()) {
    case QMetaType::Nullptr:
        return {};
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return QVariant::fromValue<qint64>(v.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong n = v.toULongLong();
        // Larger numbers would turn negative as qint64, so they leave the switch and reach the
        // throw: 9223372036854775807 passes, 9223372036854775808 does not.
        if (n > qulonglong(std::numeric_limits<qint64>::max()))
            break;
        return QVariant::fromValue<qint64>(qint64(n));
    }
    case QMetaType::Float:
    case QMetaType::Double:
        return v.toDouble();
    case QMetaType::QString:
        return v.toString();
    case QMetaType::QStringList: {
        QVariantList l;
        for (const auto &s : v.toStringList())
            l.append(s);
        return l;
    }
    case QMetaType::QVariantList: {
        QVariantList l;
        for (const auto &x : v.toList())
            l.append(valoreSemplice(x));
        return l;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        // Both kinds come out as a map, so the receiver has one type to handle, with its keys in
        // order.
        QVariantMap m;
        if (v.metaType().id() == QMetaType::QVariantMap) {
            const auto sorgente = v.toMap();
            for (auto it = sorgente.cbegin(); it != sorgente.cend(); ++it)
                m.insert(it.key(), valoreSemplice(it.value()));
        } else {
            const auto sorgente = v.toHash();
            for (auto it = sorgente.cbegin(); it != sorgente.cend(); ++it)
                m.insert(it.key(), valoreSemplice(it.value()));
        }
        return m;
    }
    default:
        break;
    }
    throw ErroreCanale(QStringLiteral("valore_non_supportato"),
                       QStringLiteral("Un valore di tipo %1 non può passare sul canale.")
                           .arg(QString::fromLatin1(v.metaType().name())));
}

// ---- answers ------------------------------------------------------------------------------------

struct Rispondi::Stato {
    QString canale;
    QString metodo;
    AllaRisposta allaRisposta;
    bool risposto = false;

    Stato(QString c, QString m, AllaRisposta a)
        : canale(std::move(c))
        , metodo(std::move(m))
        , allaRisposta(std::move(a))
    {
    }

    // Runs when the last copy of the answer object is gone. A handler that forgets to answer, or a
    // queued call that is discarded, thus still gives its caller an error.
    ~Stato()
    {
        if (!risposto)
            consegna(Risposta::conErrore(QStringLiteral("senza_risposta"),
                                         QStringLiteral("La piattaforma non ha risposto alla richiesta.")));
    }

    // The one way out for every answer. The flag is raised before anything else, so only the first
    // answer counts and later ones are just logged.
    void consegna(Risposta r)
    {
        if (risposto) {
            qWarning().noquote() << "Risposta ripetuta ignorata:" << canale << metodo;
            return;
        }
        risposto = true;
        try {
            r.valore = valoreSemplice(r.valore);
            r.dettagli = valoreSemplice(r.dettagli);
        } catch (const ErroreCanale &e) {
            // The answer becomes an error without details, since the details may be the very value
            // that could not pass.
            r = Risposta::conErrore(e.codice, e.messaggio);
        }
        auto *app = QCoreApplication::instance();
        // Without a callback the caller did not want the answer; without an application there is
        // no loop to deliver it.
        if (!allaRisposta || !app)
            return;
        // Always on a later turn of the loop: a caller never sees its answer inside its own call.
        QMetaObject::invokeMethod(
            app, [f = std::move(allaRisposta), r = std::move(r)] { f(r); }, Qt::QueuedConnection);
    }
};

// Copies share one state, so a handler may keep a copy and answer after it has returned.
void Rispondi::operator()(Risposta r) const
{
    _s->consegna(std::move(r));
}

bool Rispondi::risposto() const
{
    return _s->risposto;
}

// ---- messenger ----------------------------------------------------------------------------------

struct Messaggero::Gestori {
    QHash<QString, Gestore> lato[2];
    QHash<QString, Gestore> &di(Lato l) { return lato[l == Lato::ospite ? 0 : 1]; }
};

Messaggero::Messaggero(QObject *parent)
    : QObject(parent)
    , _g(std::make_unique<Gestori>())
{
}

// Defined here because the unique_ptr needs the complete Gestori to delete it.
Messaggero::~Messaggero() = default;

// A new handler takes the place of the earlier one for the same side and channel; an empty one
// removes it.
void Messaggero::impostaGestore(Lato lato, const QString &canale, Gestore gestore)
{
    if (gestore)
        _g->di(lato).insert(canale, std::move(gestore));
    else
        _g->di(lato).remove(canale);
}

bool Messaggero::haGestore(Lato lato, const QString &canale) const
{
    return _g->di(lato).contains(canale);
}

// Returns before the handler runs. The handler is looked up at delivery, so one registered after
// the call but before that turn of the loop still receives it.
void Messaggero::invia(Lato da, const QString &canale, Chiamata chiamata, AllaRisposta allaRisposta)
{
    auto stato = std::make_shared<Rispondi::Stato>(canale, chiamata.metodo, std::move(allaRisposta));
    QVariant argomenti;
    try {
        // Converted before queuing, so the handler only ever sees plain values. An unsupported
        // argument ends the call here, yet its error still arrives on a later turn like any other
        // answer.
        argomenti = valoreSemplice(chiamata.argomenti);
    } catch (const ErroreCanale &e) {
        stato->consegna(Risposta::conErrore(e.codice, e.messaggio));
        return;
    }
    // A call dropped with this messenger (the event is discarded) still answers through the
    // state's destructor.
    QMetaObject::invokeMethod(
        this,
        [this, verso = altro(da), canale, metodo = std::move(chiamata.metodo), argomenti = std::move(argomenti),
         stato = std::move(stato)] {
            // A copy: the handler may replace itself while it runs.
            const Gestore gestore = _g->di(verso).value(canale);
            if (!gestore) {
                stato->consegna(Risposta::nonImplementata());
                return;
            }
            // If the handler returns without answering and keeps no copy, the state goes away with
            // this event and its destructor answers.
            const Rispondi rispondi(stato);
            try {
                gestore(Chiamata{metodo, argomenti}, rispondi);
            } catch (const std::exception &e) {
                // A handler that throws after answering changes nothing: the caller already has
                // its answer. Otherwise the error carries the text of what() under the general
                // code.
                if (!rispondi.risposto())
                    rispondi.errore(QStringLiteral("errore"), QString::fromUtf8(e.what()));
            }
        },
        Qt::QueuedConnection);
}

// Created at first use, it belongs to the thread that asks for it first, and its handlers run
// there.
Q_GLOBAL_STATIC(Messaggero, messaggeroProcesso)

Messaggero &messaggero()
{
    return *messaggeroProcesso();
}

// ---- channel ------------------------------------------------------------------------------------

namespace {

// Suspends the calling coroutine until the answer arrives. Every call is answered exactly once
// (an abandoned call with an error), so the coroutine is always resumed.
struct AttesaRisposta {
    // Shared by the awaiting object and the callback: resuming may run the coroutine to its end
    // and destroy the awaiting object while the callback is still executing.
    struct Condiviso {
        std::optional<Risposta> risposta;
        std::coroutine_handle<> attesa;
    };

    Messaggero *m;
    Lato lato;
    QString canale;
    Chiamata chiamata;
    std::shared_ptr<Condiviso> c = std::make_shared<Condiviso>();

    AttesaRisposta(Messaggero *m_, Lato l, QString canale_, Chiamata ch)
        : m(m_)
        , lato(l)
        , canale(std::move(canale_))
        , chiamata(std::move(ch))
    {
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h)
    {
        // Stored before sending, so the callback finds a coroutine to resume. The answer is always
        // queued, so it cannot come while this function is still suspending.
        c->attesa = h;
        m->invia(lato, canale, std::move(chiamata), [c = c](const Risposta &r) {
            c->risposta = r;
            // The handle is taken out before resuming, so the coroutine cannot be resumed twice.
            if (auto h = std::exchange(c->attesa, {}))
                h.resume();
        });
    }
    // The callback stores the answer before resuming, so the optional is filled here.
    Risposta await_resume() { return std::move(*c->risposta); }
};

// Text and arguments are taken by value because the coroutine outlives the call that starts it;
// `canale` and `metodo` are needed again after the wait, for the exception. An error answer is
// thrown again as ErroreCanale with its code, message and details.
QCoro::Task<QVariant> chiamaSu(Messaggero *m, Lato lato, QString canale, QString metodo, QVariant argomenti)
{
    // Named, not a temporary inside the co_await: the compiler destroys such temporaries twice.
    AttesaRisposta attesa(m, lato, canale, Chiamata{metodo, std::move(argomenti)});
    const Risposta r = co_await attesa;
    switch (r.tipo) {
    case Risposta::Tipo::valore:
        co_return r.valore;
    case Risposta::Tipo::errore:
        throw ErroreCanale(r.codice, r.messaggio, r.dettagli);
    case Risposta::Tipo::nonImplementata:
        break;
    }
    throw MetodoNonImplementato(canale, metodo);
}

} // namespace

CanaleMetodi::CanaleMetodi(QString nome, Lato lato, Messaggero *m)
    : _nome(std::move(nome))
    , _lato(lato)
    , _m(m)
{
}

// The same `_lato` serves to register and to send, so a channel never calls its own handler: a
// channel on `ospite` reaches the one registered under the same name on `applicazione`.
void CanaleMetodi::impostaGestore(Gestore gestore) const
{
    _m->impostaGestore(_lato, _nome, std::move(gestore));
}

void CanaleMetodi::invoca(const QString &metodo, const QVariant &argomenti, AllaRisposta allaRisposta) const
{
    _m->invia(_lato, _nome, Chiamata{metodo, argomenti}, std::move(allaRisposta));
}

QCoro::Task<QVariant> CanaleMetodi::chiama(QString metodo, QVariant argomenti) const
{
    // Passes copies of the channel's name and side to a free function, so the pending call does
    // not need this channel object to stay alive; the messenger must.
    return chiamaSu(_m, _lato, _nome, std::move(metodo), std::move(argomenti));
}

} // namespace om::piattaforma

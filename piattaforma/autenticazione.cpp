/*
 * Runs the operating system's login check without blocking the interface and turns its outcome
 * into a sentence for the person. Each PAM verification starts a thread that goes through start,
 * authentication and account check; when the stack asks something, that thread posts the question
 * to the verification object's thread and sleeps until an answer or a cancellation arrives. The
 * two threads meet only in a shared, mutex-guarded state that outlives whichever side finishes
 * first. A scripted fake follows the same signals without threads, and the process-wide facility
 * can be swapped under a lock.
 */
#include "piattaforma/autenticazione.h"

#include <QDebug>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <security/pam_appl.h>

#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace om::piattaforma {

void cancellaSegreto(QByteArray &segreto)
{
    if (!segreto.isEmpty())
        explicit_bzero(segreto.data(), static_cast<size_t>(segreto.size()));
    segreto.clear();
}

namespace {

// Guards attuale(). Both are function-local statics, so they are built at first use and do not
// depend on the initialisation order of other source files.
std::mutex &chiave()
{
    static std::mutex m;
    return m;
}

std::shared_ptr<AutenticazioneDispositivo> &attuale()
{
    static std::shared_ptr<AutenticazioneDispositivo> a = std::make_shared<AutenticazionePam>();
    return a;
}

// ---- PAM --------------------------------------------------------------------------------------

// What the UI thread and the stack's thread share. The stack's thread reaches the verification
// object only by posting to it, and only while `destinatario` says it still exists.
struct Scambio {
    // Held for every access to the fields below once the stack's thread is running; `cv` is
    // notified after a change to `risposta` or `annullata`.
    std::mutex m;
    std::condition_variable cv;
    QObject *destinatario = nullptr;
    // True only while the stack's thread sleeps in chiedi; an answer that comes at another time is
    // not stored, so it cannot serve a later question.
    bool inAttesa = false;
    std::optional<QByteArray> risposta;
    bool annullata = false;
    // Set as the last act of the stack's thread, or at once when no thread is started. The
    // destructor reads it to choose between joining and detaching.
    bool finita = false;

    // Runs `f` with the verification on its own thread, unless the verification is gone by then.
    // `destinatario` is read under the lock only: the UI thread clears it when the object goes.
    template<typename F>
    void posta(F &&f)
    {
        // The lock stays held while posting: the destructor needs it to clear `destinatario`, so
        // the object cannot disappear between the check and the post. Calls already queued are
        // dropped by Qt when their receiver is destroyed.
        std::lock_guard l(m);
        if (!destinatario)
            return;
        auto *d = static_cast<Verifica *>(destinatario);
        QMetaObject::invokeMethod(d, [d, f = std::forward<F>(f)] { f(d); }, Qt::QueuedConnection);
    }
};

class VerificaPam;

// The question goes to the UI thread; this thread waits for the answer or for the end.
std::optional<QByteArray> chiedi(Scambio &s, const QString &testo, bool visibile);
void informa(Scambio &s, const QString &testo, bool errore);

// Wipes each answer before freeing it. Entries never filled are null thanks to calloc: with n = 3
// and a refusal at the second message, r[0] is wiped and freed while r[1] and r[2] are skipped.
void liberaRisposte(pam_response *r, int n)
{
    for (int i = 0; i < n; ++i) {
        if (r[i].resp) {
            explicit_bzero(r[i].resp, strlen(r[i].resp));
            free(r[i].resp);
        }
    }
    free(r);
}

// The callback PAM runs on the stack's thread, inside pam_authenticate or pam_acct_mgmt. It fills
// one response per message, in order, and hands the array over only when all went well; on failure
// it frees everything itself and leaves `*resp` untouched. C linkage because a C library calls it.
extern "C" int conversa(int n, const struct pam_message **msg, struct pam_response **resp, void *dati)
{
    auto *s = static_cast<Scambio *>(dati);
    if (n <= 0 || n > PAM_MAX_NUM_MSG || !resp)
        return PAM_CONV_ERR;
    auto *r = static_cast<pam_response *>(calloc(static_cast<size_t>(n), sizeof(pam_response)));
    if (!r)
        return PAM_BUF_ERR;
    for (int i = 0; i < n; ++i) {
        const QString testo = QString::fromLocal8Bit(msg[i]->msg ? msg[i]->msg : "");
        switch (msg[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
        case PAM_PROMPT_ECHO_ON: {
            std::optional<QByteArray> risposta = chiedi(*s, testo, msg[i]->msg_style == PAM_PROMPT_ECHO_ON);
            if (!risposta) {
                liberaRisposte(r, n);
                return PAM_CONV_ERR;
            }
            // The stack frees the answer itself; it must come from malloc.
            r[i].resp = static_cast<char *>(malloc(static_cast<size_t>(risposta->size()) + 1));
            if (r[i].resp) {
                memcpy(r[i].resp, risposta->constData(), static_cast<size_t>(risposta->size()));
                r[i].resp[risposta->size()] = '\0';
            }
            // The stack now has its own copy, so this one is wiped even when malloc failed; the
            // allocation is checked only afterwards for that reason.
            cancellaSegreto(*risposta);
            if (!r[i].resp) {
                liberaRisposte(r, n);
                return PAM_BUF_ERR;
            }
            break;
        }
        case PAM_ERROR_MSG:
        case PAM_TEXT_INFO:
            // Nothing to answer: the entry keeps its null `resp`, and the stack goes on without
            // waiting for the message to be shown.
            informa(*s, testo, msg[i]->msg_style == PAM_ERROR_MSG);
            break;
        default:
            liberaRisposte(r, n);
            return PAM_CONV_ERR;
        }
    }
    *resp = r;
    return PAM_SUCCESS;
}

// The person's sentence for how the stack ended. `fase`: which call answered `codice`.
enum class Fase { avvio, autenticazione, account };

// Success is tested before the cancellation, so a cancellation that arrives after the stack has
// accepted does not undo it. A failure of pam_start, or an authentication code not listed here,
// ends in the general sentence at the bottom.
EsitoAutenticazione esitoPam(Fase fase, int codice, bool annullata)
{
    if (codice == PAM_SUCCESS)
        return {true, {}};
    if (annullata)
        return {false, QStringLiteral("Verifica annullata.")};
    if (fase == Fase::account) {
        // The person proved who they are; a password that the system wants changed is the
        // system's business, not a reason to keep them out.
        if (codice == PAM_NEW_AUTHTOK_REQD)
            return {true, {}};
        return {false, QStringLiteral("Il sistema non consente l'accesso a questo account in questo momento.")};
    }
    if (fase == Fase::autenticazione) {
        switch (codice) {
        case PAM_AUTH_ERR:
        case PAM_CRED_INSUFFICIENT:
        case PAM_USER_UNKNOWN:
            return {false, QStringLiteral("Verifica non riuscita: riprova.")};
        case PAM_MAXTRIES:
            return {false, QStringLiteral("Troppi tentativi non riusciti: riprova più tardi.")};
        default:
            break;
        }
    }
    return {false, QStringLiteral("Non è stato possibile verificare la tua identità su questo dispositivo.")};
}

class VerificaPam : public Verifica
{
public:
    VerificaPam(const QByteArray &servizio, const std::optional<QByteArray> &utente)
        : _s(std::make_shared<Scambio>())
    {
        // Set before the thread starts, so its first question already finds a receiver.
        _s->destinatario = this;
        if (!utente) {
            // Deferred to the event loop so that the caller has time to connect to `conclusa`
            // after receiving the object.
            QTimer::singleShot(0, this, [this] {
                emit conclusa({false, QStringLiteral("Non è stato possibile sapere chi usa questo dispositivo.")});
            });
            _s->finita = true;
            return;
        }
        // The thread gets its own shared reference to the state and copies of the names, never
        // `this`, so it can go on after the object is destroyed.
        _filo = std::thread(&VerificaPam::lavora, _s, servizio, *utente);
    }

    ~VerificaPam() override
    {
        bool finita;
        {
            std::lock_guard l(_s->m);
            // From here on the stack's thread posts nothing more to this object, and a question
            // still waiting wakes up as refused.
            _s->destinatario = nullptr;
            _s->annullata = true;
            finita = _s->finita;
            if (_s->risposta)
                cancellaSegreto(*_s->risposta);
        }
        _s->cv.notify_all();
        if (!_filo.joinable())
            return;
        // A stack that is already done ends at once; one still busy (a fingerprint reader that
        // waits for a finger) sees the refusal at its next question and ends by itself.
        if (finita)
            _filo.join();
        else
            _filo.detach();
    }

    void rispondi(QByteArray &risposta) override
    {
        {
            std::lock_guard l(_s->m);
            // Only the first answer to a pending question is kept. It is built from pointer and
            // size to own its bytes: with Qt's implicit sharing, the wipe below would detach and
            // overwrite a fresh copy instead of the caller's bytes.
            if (_s->inAttesa && !_s->risposta && !_s->annullata)
                _s->risposta = QByteArray(risposta.constData(), risposta.size());
        }
        cancellaSegreto(risposta);
        _s->cv.notify_all();
    }

    // Only raises the flag and wakes the waiting question; `conclusa` still comes from lavora,
    // once the stack has returned.
    void annulla() override
    {
        {
            std::lock_guard l(_s->m);
            _s->annullata = true;
        }
        _s->cv.notify_all();
    }

private:
    // The body of the stack's thread. `s` is held by value because PAM gets the bare pointer
    // s.get() for its callbacks, and this reference keeps it valid until pam_end. `fase` advances
    // just before each call, so at the end it names the call that produced `codice`.
    static void lavora(std::shared_ptr<Scambio> s, QByteArray servizio, QByteArray utente)
    {
        const pam_conv conv{&conversa, s.get()};
        pam_handle_t *h = nullptr;
        Fase fase = Fase::avvio;
        int codice = pam_start(servizio.constData(), utente.constData(), &conv, &h);
        if (codice == PAM_SUCCESS) {
            fase = Fase::autenticazione;
            codice = pam_authenticate(h, PAM_DISALLOW_NULL_AUTHTOK);
            if (codice == PAM_SUCCESS) {
                fase = Fase::account;
                codice = pam_acct_mgmt(h, PAM_DISALLOW_NULL_AUTHTOK);
            }
        }
        // pam_strerror gets the handle, so this must come before pam_end; when there is no handle,
        // the name of the failed call is logged instead.
        if (codice != PAM_SUCCESS)
            qWarning().noquote() << "PAM:" << (h ? pam_strerror(h, codice) : "pam_start") << codice;
        if (h)
            pam_end(h, codice);
        bool annullata;
        {
            std::lock_guard l(s->m);
            annullata = s->annullata;
        }
        EsitoAutenticazione esito = esitoPam(fase, codice, annullata);
        // posta takes the lock itself and the mutex is not recursive, so this call stays outside
        // the locked sections. `finita` follows it: after that only the return is left, and a join
        // is short.
        s->posta([esito](Verifica *v) { emit v->conclusa(esito); });
        std::lock_guard l(s->m);
        s->finita = true;
    }

    std::shared_ptr<Scambio> _s;
    std::thread _filo;
};

// Runs on the stack's thread and blocks it until rispondi, annulla or the destructor wakes it. An
// empty optional means refusal, which conversa turns into a conversation error; an empty answer is
// still an answer.
std::optional<QByteArray> chiedi(Scambio &s, const QString &testo, bool visibile)
{
    std::unique_lock l(s.m);
    if (s.annullata || !s.destinatario)
        return std::nullopt;
    // Raised before the question is posted, otherwise a quick reply could be discarded by
    // rispondi.
    s.inAttesa = true;
    // Posted directly and not through posta, which would lock again the mutex already held here.
    // The wait below releases it.
    QMetaObject::invokeMethod(
        s.destinatario,
        [d = s.destinatario, testo, visibile] { emit static_cast<Verifica *>(d)->domanda(testo, visibile); },
        Qt::QueuedConnection);
    s.cv.wait(l, [&s] { return s.risposta.has_value() || s.annullata; });
    s.inAttesa = false;
    if (s.annullata) {
        if (s.risposta)
            cancellaSegreto(*s.risposta);
        s.risposta.reset();
        return std::nullopt;
    }
    std::optional<QByteArray> r = std::move(s.risposta);
    // A moved-from optional still holds a value; without the reset the next question would find it
    // and return at once.
    s.risposta.reset();
    return r;
}

void informa(Scambio &s, const QString &testo, bool errore)
{
    s.posta([testo, errore](Verifica *v) { emit v->messaggio(testo, errore); });
}

// ---- the fake ---------------------------------------------------------------------------------

} // namespace

// The fake verification works entirely on the caller's thread, with zero timers standing for the
// delay of a real stack. It keeps a bare pointer to its facility, also used in the destructor, so
// the facility must outlive it.
class VerificaFinta : public Verifica
{
public:
    VerificaFinta(AutenticazioneFinta *a) : _a(a)
    {
        QTimer::singleShot(0, this, [this] {
            for (const QString &m : _a->messaggi)
                emit messaggio(m, false);
            if (_a->chiedePassword) {
                _inAttesa = true;
                emit domanda(QStringLiteral("Password: "), false);
            } else {
                concludi(_a->esitoSenzaDomanda);
            }
        });
    }
    // Leaves the held list, so that concludiTrattenute cannot reach a destroyed object.
    ~VerificaFinta() override { _a->_trattenute.removeAll(this); }

    void rispondi(QByteArray &risposta) override
    {
        if (_inAttesa && !_finita) {
            _inAttesa = false;
            // Recorded and compared before the wipe below. With the default password, "giusta"
            // gives true and anything else false; the outcome follows on a later turn.
            _a->risposte.append(QByteArray(risposta.constData(), risposta.size()));
            const bool giusta = risposta == _a->password;
            QTimer::singleShot(0, this, [this, giusta] { concludi(giusta); });
        }
        cancellaSegreto(risposta);
    }

    void annulla() override
    {
        if (_finita)
            return;
        // Forgetting the held outcome makes a later rilascia do nothing, even though the object
        // may still be in the facility's list.
        _trattenuto.reset();
        _finita = true;
        QTimer::singleShot(0, this, [this] { emit conclusa({false, QStringLiteral("Verifica annullata.")}); });
    }

    void concludi(bool riuscita)
    {
        if (_finita)
            return;
        // The first call parks the outcome and returns; when rilascia calls again, `_trattenuto`
        // is already set and the outcome goes through.
        if (_a->trattieni && !_trattenuto) {
            _trattenuto = riuscita;
            _a->_trattenute.append(this);
            return;
        }
        _finita = true;
        if (riuscita)
            emit conclusa({true, {}});
        else
            emit conclusa({false, QStringLiteral("Verifica non riuscita: riprova.")});
    }

    void rilascia()
    {
        if (!_trattenuto)
            return;
        const bool r = *_trattenuto;
        _a->trattieni = false;
        concludi(r);
    }

private:
    AutenticazioneFinta *_a;
    bool _inAttesa = false;
    bool _finita = false;
    std::optional<bool> _trattenuto;
};

std::unique_ptr<Verifica> AutenticazioneFinta::avvia(const QString &motivo)
{
    ++avvii;
    motivi.append(motivo);
    return std::make_unique<VerificaFinta>(this);
}

void AutenticazioneFinta::concludiTrattenute()
{
    // Works on a copy because a `conclusa` handler may destroy its verification, whose destructor
    // edits the member list.
    const auto trattenute = _trattenute;
    _trattenute.clear();
    for (QObject *o : trattenute)
        static_cast<VerificaFinta *>(o)->rilascia();
    // Needed also when nothing was held, so that later verifications end normally.
    trattieni = false;
}

AutenticazionePam::AutenticazionePam(QString servizio) : _servizio(std::move(servizio)) {}

std::optional<QString> AutenticazionePam::utente()
{
    // The name, not $USER: the environment is whatever the process was started with.
    const long dimensione = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when it has no fixed limit; 16384 bytes are used then.
    std::vector<char> spazio(dimensione > 0 ? static_cast<size_t>(dimensione) : 16384);
    passwd voce{};
    passwd *trovato = nullptr;
    // A user id without an entry is not an error for getpwuid_r: it returns 0 and leaves `trovato`
    // null, so both are checked.
    if (getpwuid_r(getuid(), &voce, spazio.data(), spazio.size(), &trovato) != 0 || !trovato || !trovato->pw_name)
        return std::nullopt;
    // `pw_name` points into `spazio`; the conversion copies it before the buffer goes away.
    return QString::fromLocal8Bit(trovato->pw_name);
}

std::unique_ptr<Verifica> AutenticazionePam::avvia(const QString &)
{
    const std::optional<QString> chi = utente();
    // Stays empty when the user is unknown; the verification is created all the same and reports
    // the failure through `conclusa`.
    std::optional<QByteArray> nome;
    if (chi)
        nome = chi->toLocal8Bit();
    return std::make_unique<VerificaPam>(_servizio.toLocal8Bit(), nome);
}

std::shared_ptr<AutenticazioneDispositivo> autenticazione()
{
    // The caller receives a shared reference, so a facility replaced meanwhile stays alive as long
    // as it is in use.
    std::lock_guard l(chiave());
    return attuale();
}

std::shared_ptr<AutenticazioneDispositivo> impostaAutenticazione(std::shared_ptr<AutenticazioneDispositivo> nuova)
{
    std::lock_guard l(chiave());
    auto vecchia = std::move(attuale());
    attuale() = std::move(nuova);
    return vecchia;
}

} // namespace om::piattaforma

#include "app/drive_word.h"

#include "app/lettura.h"
#include "app/portale.h"
#include "app/rete.h"

#include <QCoroNetworkReply>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>

namespace om {

struct DriveWord::Stato {
    QString tipo;
    QString portale;
    std::optional<QString> gettone;
    qint64 scade = 0;
    Orologio orologio;
    TempiWord tempi;
};

using Stato = DriveWord::Stato;

// ---- items ----

NodoWord NodoWord::da(const Json &o)
{
    using namespace lettura;
    NodoWord n;
    n.id = testo(valore(o, "id"));
    n.nome = testo(valore(o, "nome"), QString());
    n.tipo = testo(valore(o, "tipo"), QStringLiteral("file"));
    n.formato = testo(valore(o, "formato"), QString());
    n.sistema = veroSoloSeVero(valore(o, "sistema"));
    n.modificatoIl = numeroOPredefinito(o, "modificato_il", 0);
    n.dimensione = numeroOPredefinito(o, "dimensione", 0);
    if (const Json *da = oggettoOAssente(o, "modificato_da"))
        n.modificatoDa = testo(valore(*da, "nome"), QString());
    if (const Json *p = oggettoOAssente(o, "permessi"))
        n.permessi = *p;
    return n;
}

bool NodoWord::puo(const char *diritto) const
{
    const auto it = permessi.find(diritto);
    return it != permessi.end() && it->is_boolean() && it->get<bool>();
}

namespace {

// ---- one request ----

struct Ricevuta {
    int stato = 0;
    QByteArray corpo;
};

struct Corpo {
    QByteArray dati;
    QByteArray tipo = "application/json";
};

Corpo corpoJson(const Json &j) { return Corpo{testoJson(j), "application/json"}; }

// Query values in the form encoding (a blank is "+", a "+" is "%2B"); path segments in percent
// encoding, "/" included, so that no name can reach another route.
QByteArray modulo(const QString &valore)
{
    QByteArray b = QUrl::toPercentEncoding(valore);
    b.replace("%20", "+");
    return b;
}

QByteArray segmento(const QString &valore) { return QUrl::toPercentEncoding(valore); }

ErroreApi erroreDisco(const QString &sistema)
{
    return ErroreApi(QStringLiteral("Non riesco a scrivere il file sul disco: ") + sistema + QLatin1Char('.'));
}

// Sends one request. The headers must come within `tempi.intestazioni`; then the body may pause
// at most `tempi.silenzio`, so that an answer whose body never ends cannot hold the caller
// forever. With `destinazione`, a successful answer's body goes there as it arrives and must
// match its Content-Length.
QCoro::Task<Ricevuta> trasmetti(QNetworkRequest richiesta, QByteArray metodo, QByteArray corpo, TempiWord tempi,
                                QIODevice *destinazione)
{
    richiesta.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    richiesta.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    ReplyPtr r(PortaleOm::client()->sendCustomRequest(richiesta, metodo, corpo));

    Ricevuta esito;
    bool scaduto = false;
    bool scritturaFallita = false;
    QString testoDisco;
    qint64 scritti = 0;
    QTimer limite;
    limite.setSingleShot(true);
    // Declared after the reply and the timer: it goes first, and every connection with it.
    QObject guardia;

    auto leggi = [&] {
        const QByteArray pezzo = r->readAll();
        if (pezzo.isEmpty())
            return;
        const int stato = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (destinazione && stato >= 200 && stato < 300) {
            if (destinazione->write(pezzo) != pezzo.size()) {
                scritturaFallita = true;
                testoDisco = destinazione->errorString();
                r->abort();
                return;
            }
            scritti += pezzo.size();
        } else {
            esito.corpo += pezzo;
        }
        limite.start(tempi.silenzio);
    };
    QObject::connect(&limite, &QTimer::timeout, &guardia, [&] {
        scaduto = true;
        r->abort();
    });
    QObject::connect(r.get(), &QNetworkReply::metaDataChanged, &guardia, [&] { limite.start(tempi.silenzio); });
    QObject::connect(r.get(), &QNetworkReply::readyRead, &guardia, leggi);
    limite.start(tempi.intestazioni);
    if (!r->isFinished())
        co_await qCoro(r.get()).waitForFinished();
    if (!scaduto && !scritturaFallita)
        leggi();
    limite.stop();

    if (scaduto)
        throw ErroreApi(QStringLiteral("Il Drive di Word non risponde."));
    if (scritturaFallita)
        throw erroreDisco(testoDisco);
    const QVariant stato = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto errore = r->error();
    if (!stato.isValid()) {
        if (guastoDiSocket(errore))
            throw ErroreApi(QStringLiteral("Il Drive di Word non è raggiungibile."));
        throw ErroreApi(QStringLiteral("Connessione interrotta. Riprova."));
    }
    // A transport failure after the headers means the body is cut short, whatever the status.
    if (errore != QNetworkReply::NoError && errore < QNetworkReply::ProxyConnectionRefusedError)
        throw ErroreApi(QStringLiteral("Connessione interrotta. Riprova."));
    esito.stato = stato.toInt();
    if (destinazione && esito.stato >= 200 && esito.stato < 300) {
        const QVariant lunghezza = r->header(QNetworkRequest::ContentLengthHeader);
        if (lunghezza.isValid() && lunghezza.toLongLong() != scritti)
            throw ErroreApi(QStringLiteral("Connessione interrotta. Riprova."));
    }
    co_return esito;
}

QCoro::Task<QString> gettoneValido(std::shared_ptr<Stato> s)
{
    const qint64 adesso = s->orologio();
    if (!s->gettone || s->scade - adesso < 90) {
        const GettoneWord g = co_await PortaleOm::gettone(s->tipo, s->portale);
        s->gettone = g.gettone;
        s->scade = g.scade;
    }
    // A copy: co_return of a non-const lvalue would move the kept token out of the state.
    co_return QString(*s->gettone);
}

ErroreApi erroreDa(const Ricevuta &r)
{
    if (r.stato == 404)
        return ErroreApi(QStringLiteral("Elemento non trovato."), r.stato);
    const Json j = leggiJson(r.corpo);
    if (j.is_object()) {
        if (const Json *e = lettura::valore(j, "errore"))
            return ErroreApi(lettura::testo(e), r.stato);
    }
    return ErroreApi(QStringLiteral("Operazione non riuscita (%1).").arg(r.stato), r.stato);
}

QCoro::Task<Ricevuta> chiama(std::shared_ptr<Stato> s, QByteArray metodo, QByteArray percorso,
                             std::optional<Corpo> corpo = std::nullopt, QIODevice *destinazione = nullptr)
{
    QString usato = co_await gettoneValido(s);
    QNetworkRequest richiesta(QUrl::fromEncoded(indirizzoDriveWeb().toUtf8() + "/drive/api" + percorso, QUrl::StrictMode));
    richiesta.setRawHeader("Authorization", "Bearer " + usato.toUtf8());
    richiesta.setRawHeader("Accept", "application/json");
    if (corpo)
        richiesta.setRawHeader("Content-Type", corpo->tipo);
    if (destinazione)
        richiesta.setRawHeader("Accept-Encoding", "identity");

    // Named before the wait: a conditional temporary inside a co_await expression is one of the
    // things this compiler gets wrong.
    const QByteArray dati = corpo ? corpo->dati : QByteArray();
    const Ricevuta r = co_await trasmetti(richiesta, metodo, dati, s->tempi, destinazione);
    // The request is not repeated: its caller sees the 401, the next request asks for a new
    // token (unless another one already did).
    if (r.stato == 401 && s->gettone == usato)
        s->gettone.reset();
    if (r.stato < 400)
        co_return r;
    throw erroreDa(r);
}

// The body as JSON; none when empty.
std::optional<Json> json(const Ricevuta &r)
{
    if (r.corpo.isEmpty())
        return std::nullopt;
    Json j = leggiJson(r.corpo);
    if (j.is_discarded())
        throw ErroreTipo("il corpo non è JSON");
    return j;
}

const Json &oggetto(const std::optional<Json> &j)
{
    if (!j || !j->is_object())
        throw ErroreTipo(std::string("atteso un oggetto, non ") + (j ? j->type_name() : "un corpo vuoto"));
    return *j;
}

QList<NodoWord> nodi(const Json *lista, const char *chiave)
{
    QList<NodoWord> r;
    if (!lista)
        return r;
    for (const Json &e : *lista)
        r.append(NodoWord::da(lettura::elementoOggetto(e, chiave)));
    return r;
}

// ---- operations ----

QCoro::Task<ElencoWord> elencoIn(std::shared_ptr<Stato> s, std::optional<QString> id)
{
    const QByteArray percorso = id ? "/nodi?in=" + modulo(*id) : QByteArray("/nodi");
    const auto j = json(co_await chiama(s, "GET", percorso));
    const Json &o = oggetto(j);
    ElencoWord e;
    e.cartella = NodoWord::da(lettura::oggettoRichiesto(o, "cartella"));
    e.percorso = nodi(lettura::listaOAssente(o, "percorso"), "percorso");
    e.figli = nodi(lettura::listaOAssente(o, "figli"), "figli");
    co_return e;
}

QCoro::Task<QList<NodoWord>> cercaTesto(std::shared_ptr<Stato> s, QString testo)
{
    const auto j = json(co_await chiama(s, "GET", "/cerca?q=" + modulo(testo)));
    if (!j || !j->is_array())
        throw ErroreTipo(std::string("attesa una lista, non ") + (j ? j->type_name() : "un corpo vuoto"));
    co_return nodi(&*j, "risultati");
}

QCoro::Task<NodoWord> nuovaCartella(std::shared_ptr<Stato> s, QString in, QString nome)
{
    Json corpo = Json::object();
    corpo["in"] = ss(in);
    corpo["nome"] = ss(nome);
    std::optional<Corpo> richiesta = corpoJson(corpo);
    const auto j = json(co_await chiama(s, "POST", "/cartelle", std::move(richiesta)));
    co_return NodoWord::da(oggetto(j));
}

QCoro::Task<NodoWord> caricaFile(std::shared_ptr<Stato> s, QString in, QString nome, QString file)
{
    const QString troppo = QStringLiteral("Nel Drive di Word si caricano file fino a 200 MB.");
    // The size is known before reading, so that a huge file is refused without loading it.
    if (QFileInfo(file).size() > DriveWord::limiteCaricamento)
        throw ErroreApi(troppo);
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw ErroreApi(QStringLiteral("Non riesco a leggere il file: ") + f.errorString() + QLatin1Char('.'));
    QByteArray dati = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw ErroreApi(QStringLiteral("Non riesco a leggere il file: ") + f.errorString() + QLatin1Char('.'));
    if (dati.size() > DriveWord::limiteCaricamento)
        throw ErroreApi(troppo);
    f.close();

    const QByteArray percorso = "/file?in=" + modulo(in) + "&nome=" + modulo(nome);
    std::optional<Corpo> corpo = Corpo{std::move(dati), "application/octet-stream"};
    const auto j = json(co_await chiama(s, "PUT", percorso, std::move(corpo)));
    co_return NodoWord::da(oggetto(j));
}

QCoro::Task<> rinominaNodo(std::shared_ptr<Stato> s, QString id, QString nome)
{
    Json corpo = Json::object();
    corpo["nome"] = ss(nome);
    std::optional<Corpo> richiesta = corpoJson(corpo);
    co_await chiama(s, "PATCH", "/nodi/" + segmento(id), std::move(richiesta));
}

QCoro::Task<> cestinaNodo(std::shared_ptr<Stato> s, QString id)
{
    co_await chiama(s, "DELETE", "/nodi/" + segmento(id));
}

QCoro::Task<QString> scaricaNodo(std::shared_ptr<Stato> s, NodoWord nodo, QString file)
{
    QByteArray percorso;
    if (nodo.formato == QLatin1String("binario"))
        percorso = "/file/" + segmento(nodo.id);
    else if (nodo.formato == QLatin1String("word"))
        percorso = "/documenti/" + segmento(nodo.id) + "/docx";
    else
        throw ErroreApi(QStringLiteral("«%1» si apre con l'app Ombrivex che l'ha creato.").arg(nodo.nome));

    const QString cartella = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(cartella))
        throw erroreDisco(QStringLiteral("non posso creare la cartella «%1»").arg(cartella));
    // The copy is written beside the target and takes its place in one rename only once it is
    // complete: a failed download leaves the previous copy as it was and nothing half-written.
    QSaveFile copia(file);
    if (!copia.open(QIODevice::WriteOnly))
        throw erroreDisco(copia.errorString());
    try {
        const Ricevuta r = co_await chiama(s, "GET", percorso, std::nullopt, &copia);
        // A redirection is not the file: its page must not take the place of a copy.
        if (r.stato >= 300)
            throw ErroreApi(QStringLiteral("Operazione non riuscita (%1).").arg(r.stato), r.stato);
    } catch (...) {
        copia.cancelWriting();
        throw;
    }
    if (!copia.commit())
        throw erroreDisco(copia.errorString());
    co_return file;
}

} // namespace

// ---- the client ----

DriveWord::DriveWord(QString tipo, QString portale) : _s(std::make_shared<Stato>())
{
    _s->tipo = std::move(tipo);
    _s->portale = std::move(portale);
    _s->orologio = [] { return QDateTime::currentSecsSinceEpoch(); };
}

QString DriveWord::tipo() const { return _s->tipo; }
QString DriveWord::portale() const { return _s->portale; }
std::optional<QString> DriveWord::gettone() const { return _s->gettone; }
qint64 DriveWord::scade() const { return _s->scade; }

void DriveWord::impostaOrologio(Orologio orologio) { _s->orologio = std::move(orologio); }
void DriveWord::impostaTempi(TempiWord tempi) { _s->tempi = tempi; }

QCoro::Task<ElencoWord> DriveWord::elenco(std::optional<QString> id) { return elencoIn(_s, std::move(id)); }
QCoro::Task<QList<NodoWord>> DriveWord::cerca(QString testo) { return cercaTesto(_s, std::move(testo)); }
QCoro::Task<NodoWord> DriveWord::creaCartella(QString in, QString nome) { return nuovaCartella(_s, std::move(in), std::move(nome)); }
QCoro::Task<NodoWord> DriveWord::carica(QString in, QString nome, QString file)
{
    return caricaFile(_s, std::move(in), std::move(nome), std::move(file));
}
QCoro::Task<> DriveWord::rinomina(QString id, QString nome) { return rinominaNodo(_s, std::move(id), std::move(nome)); }
QCoro::Task<> DriveWord::cestina(QString id) { return cestinaNodo(_s, std::move(id)); }
QCoro::Task<QString> DriveWord::scarica(NodoWord nodo, QString file) { return scaricaNodo(_s, std::move(nodo), std::move(file)); }

} // namespace om

// Streamed downloads: the body goes to a partial file next to the target as it arrives, under an
// inactivity watchdog, and replaces the target only once it is complete.

#include "app/api.h"

#include "app/inattivita.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace om {

namespace {

const char *const suffissoParziale = ".omdrive-parziale";

// Kept small: the reply never holds more than this of a body that the disk has not taken yet.
constexpr qint64 bufferRisposta = 1 << 20;

const QString testoIncompleto = QStringLiteral("Download incompleto: la connessione si è interrotta. Riprova.");

int statoDi(QNetworkReply *r) { return r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }

// An error answer read into memory stops here: its text is a sentence, not a file.
constexpr qint64 limiteCorpoErrore = 1 << 20;

// Sends the GET (a POST of `corpo` when given) and waits, at most `attesa`, for the status and
// headers; the body stays unread.
QCoro::Task<ReplyPtr> apriFlusso(QNetworkAccessManager *client, QNetworkRequest richiesta, std::chrono::milliseconds attesa,
                                 std::optional<QByteArray> corpo = std::nullopt)
{
    richiesta.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    richiesta.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    richiesta.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    ReplyPtr risposta(corpo ? client->post(richiesta, *corpo) : client->get(richiesta));
    risposta->setReadBufferSize(bufferRisposta);

    auto scaduto = std::make_shared<bool>(false);
    std::unique_ptr<QTimer, CancellaDopo> limite(new QTimer);
    limite->setSingleShot(true);
    QObject::connect(limite.get(), &QTimer::timeout, risposta.get(), [r = risposta.get(), scaduto] {
        *scaduto = true;
        r->abort();
    });
    limite->start(attesa);
    while (!risposta->isFinished() && !risposta->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        co_await AttesaRisposta(risposta.get(), true);
    limite->stop();

    if (*scaduto || !risposta->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        lanciaGuasto(risposta.get(), *scaduto);
    // Once more now that the answer has begun: a POST's HTTP reply does not exist yet when the
    // first call reaches the network thread, which then drops it and buffers the whole body.
    risposta->setReadBufferSize(bufferRisposta);
    co_return risposta;
}

// Reads what is left of a body, up to a limit, and gives it; a failure just ends it.
QCoro::Task<QByteArray> leggiTutto(QNetworkReply *r)
{
    QByteArray tutto;
    try {
        auto flusso = conInattivita(r, tempiTrasferimento.inattivita);
        while (auto pezzo = co_await flusso.prossimo(limiteCorpoErrore - tutto.size())) {
            tutto += *pezzo;
            if (tutto.size() >= limiteCorpoErrore)
                break;
        }
    } catch (...) {
    }
    co_return tutto;
}

bool soloVisione(const Json &o)
{
    const auto e = o.find("errore");
    return e != o.end() && e->is_string() && e->get<std::string>() == "download_non_consentito";
}

[[noreturn]] void erroreDisco(const QString &cosa, const QString &sistema)
{
    throw ErroreFile(cosa, sistema);
}

} // namespace

QCoro::Task<ReplyPtr> DriveApi::getStream(QUrl indirizzo, std::chrono::milliseconds attesa)
{
    const auto usato = token;
    const quint64 sessioneUsata = sessione;
    auto richiesta = [this, &indirizzo] {
        QNetworkRequest r(indirizzo);
        for (const auto &[nome, valore] : intestazioni())
            r.setRawHeader(nome, valore);
        // The length announced must be the length written, so nothing may come compressed.
        r.setRawHeader("Accept-Encoding", "identity");
        return r;
    };
    try {
        ReplyPtr risposta = co_await apriFlusso(client, richiesta(), attesa);
        if (statoDi(risposta.get()) == 401 && usato) {
            (void)co_await leggiTutto(risposta.get());
            risposta.reset();
            if (!co_await dopo401(usato, sessioneUsata))
                throw ErroreApi(QStringLiteral("La sessione è scaduta: accedi di nuovo."), 401);
            risposta = co_await apriFlusso(client, richiesta(), attesa);
            if (statoDi(risposta.get()) == 401 && sessioneFinita && sessione == sessioneUsata)
                sessioneFinita();
        }
        co_return risposta;
    } catch (const ErroreApi &) {
        throw;
    } catch (const ErroreRete &e) {
        if (e.tipo == ErroreRete::Tipo::tempo)
            throw ErroreApi(QStringLiteral("Il server non risponde. Riprova tra poco."));
        throw erroreRete(std::current_exception());
    } catch (...) {
        throw erroreRete(std::current_exception());
    }
}

QCoro::Task<> DriveApi::erroreDownload(ReplyPtr flusso)
{
    const int stato = statoDi(flusso.get());
    const QByteArray corpo = co_await leggiTutto(flusso.get());
    const Json j = leggiJson(corpo);
    if (j.is_object()) {
        const auto dati = j.find("data");
        if (soloVisione(j) || (dati != j.end() && dati->is_object() && soloVisione(*dati))) {
            throw ErroreApi(QStringLiteral("Questo file è «solo visione»: puoi aprirlo nell'app ma non scaricarlo. "
                                           "Se ti serve una copia chiedi a Ombrivex."),
                            403, j);
        }
    }
    (void)risposta(stato, corpo);
    throw ErroreApi(QStringLiteral("Download non riuscito (%1).").arg(stato), stato);
}

QCoro::Task<QString> DriveApi::scriviFlusso(ReplyPtr risposta, QString file, Avanzamento avanzamento,
                                            std::optional<qint64> totale, std::chrono::milliseconds inattivita,
                                            QString testoFermo)
{
    const QString parziale = file + QLatin1String(suffissoParziale);
    QFile uscita(parziale);
    std::exception_ptr guasto;
    try {
        const QString cartella = QFileInfo(file).absolutePath();
        if (!QDir().mkpath(cartella))
            erroreDisco(QStringLiteral("non riesco a creare la cartella %1").arg(cartella), {});
        // An earlier run may have left a partial file: it is emptied and reused.
        if (!uscita.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            erroreDisco(QStringLiteral("non riesco ad aprire %1").arg(parziale), uscita.errorString());

        const QVariant annunciata = risposta->header(QNetworkRequest::ContentLengthHeader);
        const std::optional<qint64> lunghezza = annunciata.isValid() ? std::optional(annunciata.toLongLong()) : std::nullopt;
        const qint64 totaleRiportato = lunghezza.value_or(totale.value_or(0));

        qint64 scritti = 0;
        auto flusso = conInattivita(risposta.get(), inattivita > inattivita.zero() ? inattivita : tempiTrasferimento.inattivita);
        for (;;) {
            std::optional<QByteArray> pezzo;
            try {
                pezzo = co_await flusso.prossimo();
            } catch (const ErroreInattivita &) {
                throw;
            } catch (const ErroreRete &) {
                // A connection that drops before the announced length is a short body.
                if (lunghezza && scritti < *lunghezza)
                    throw ErroreApi(testoIncompleto);
                throw;
            }
            if (!pezzo)
                break;
            if (uscita.write(*pezzo) != pezzo->size())
                erroreDisco(QStringLiteral("scrittura non riuscita"), uscita.errorString());
            scritti += pezzo->size();
            if (avanzamento)
                avanzamento(scritti, totaleRiportato);
        }
        uscita.close();
        if (uscita.error() != QFileDevice::NoError)
            erroreDisco(QStringLiteral("scrittura non riuscita"), uscita.errorString());
        if (lunghezza && scritti != *lunghezza)
            throw ErroreApi(testoIncompleto);

        // One rename replaces the target: it is never missing or half-written, and a failed rename
        // leaves the old one where it was.
        if (std::rename(QFile::encodeName(parziale).constData(), QFile::encodeName(file).constData()) != 0)
            erroreDisco(QStringLiteral("non riesco a sostituire %1").arg(file), QString::fromLocal8Bit(std::strerror(errno)));
        co_return file;
    } catch (...) {
        guasto = std::current_exception();
    }
    uscita.close();
    QFile::remove(parziale);
    if (!testoFermo.isEmpty()) {
        try {
            std::rethrow_exception(guasto);
        } catch (const ErroreInattivita &) {
            throw ErroreApi(testoFermo);
        } catch (...) {
        }
    }
    throw erroreRete(guasto);
}

QCoro::Task<QString> DriveApi::scarica(qint64 id, QString file, qint64 dimensione, OpzioniScaricamento opzioni)
{
    Query query{{QStringLiteral("id"), QString::number(id)}};
    if (opzioni.versione)
        query.append({QStringLiteral("versione"), QString::number(*opzioni.versione)});
    if (opzioni.anteprima)
        query.append({QStringLiteral("anteprima"), QStringLiteral("1")});
    ReplyPtr risposta = co_await getStream(uri(QStringLiteral("drive/scarica"), query), tempiTrasferimento.intestazioni);
    if (risposta->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        co_await erroreDownload(std::move(risposta));
    co_return co_await scriviFlusso(std::move(risposta), std::move(file), std::move(opzioni.avanzamento), dimensione);
}

QCoro::Task<QString> DriveApi::cloudScarica(qint64 id, QString percorso, QString file, Avanzamento avanzamento)
{
    const Query query{{QStringLiteral("id"), QString::number(id)}, {QStringLiteral("percorso"), percorso}};
    ReplyPtr risposta = co_await getStream(uri(QStringLiteral("drive/cloud_scarica"), query),
                                           tempiTrasferimento.intestazioniCloud);
    if (risposta->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        co_await erroreDownload(std::move(risposta));
    co_return co_await scriviFlusso(std::move(risposta), std::move(file), std::move(avanzamento));
}

QCoro::Task<QString> DriveApi::scaricaFileAzione(QString path, Json corpo, QString file, std::chrono::milliseconds attesa,
                                                 std::chrono::milliseconds inattivita)
{
    QNetworkRequest richiesta(uri(path));
    for (const auto &[nome, valore] : intestazioni())
        if (nome != "Accept")
            richiesta.setRawHeader(nome, valore);
    richiesta.setRawHeader("Content-Type", "application/json");
    richiesta.setRawHeader("Accept-Encoding", "identity");
    const std::optional<QByteArray> testo = testoJson(corpo);
    ReplyPtr risposta;
    try {
        risposta = co_await apriFlusso(client, richiesta, attesa, testo);
    } catch (const ErroreRete &e) {
        switch (e.tipo) {
        case ErroreRete::Tipo::socket:
            throw ErroreApi(QStringLiteral("Nessuna connessione a Internet."));
        case ErroreRete::Tipo::tempo:
            throw ErroreApi(QStringLiteral("Il server non ha finito di preparare il file in 30 minuti. Prova con meno elementi."));
        case ErroreRete::Tipo::interrotta:
            throw ErroreApi(QStringLiteral("Connessione interrotta. Riprova."));
        case ErroreRete::Tipo::annullata:
            break;
        }
        throw;
    }

    const int stato = statoDi(risposta.get());
    const bool json = risposta->rawHeader("Content-Type").toLower().contains("application/json");
    if (stato != 200 || json) {
        // The answer is a failure: its sentence, when it brings one.
        const QByteArray errore = co_await leggiTutto(risposta.get());
        QString messaggio = QStringLiteral("Download non riuscito (%1).").arg(stato);
        const Json j = leggiJson(errore);
        if (j.is_object()) {
            const auto dati = j.find("data");
            if (const auto m = j.find("message"); m != j.end() && !m->is_null())
                messaggio = m->is_string() ? qs(m->get<std::string>()) : qs(m->dump(-1, ' ', false, Json::error_handler_t::replace));
            if (soloVisione(j) || (dati != j.end() && dati->is_object() && soloVisione(*dati)))
                messaggio = QStringLiteral("Questi file si possono solo vedere: il download non è consentito.");
        }
        throw ErroreApi(messaggio, stato);
    }
    const Avanzamento nessuno;
    const std::optional<qint64> senzaTotale;
    const QString fermo = QStringLiteral("Il download si è fermato: riprova.");
    co_return co_await scriviFlusso(std::move(risposta), std::move(file), nessuno, senzaTotale, inattivita, fermo);
}

} // namespace om

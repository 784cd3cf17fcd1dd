#pragma once

// Downloads to a local file, shared by every client that saves an answer's body (the drive's
// downloads, the linked clouds', the Word drive's, the raw downloads): the GET up to its headers,
// the partial file beside the target, the checks on the body, the single rename over the target,
// and the capped reading of an error body. Failures leave as the raw failure types below; each
// client turns them into its own sentences.

#include "app/errori.h"
#include "app/inattivita.h"
#include "app/rete.h"

#include <QCoroTask>

#include <QByteArray>
#include <QNetworkReply>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace om {

using namespace std::chrono_literals;

// Bytes done so far and the expected total (0 when unknown).
using Avanzamento = std::function<void(qint64 fatti, qint64 totale)>;

// The partial file of `destinazione`, in the same folder: the target's name followed by the
// suffix, or, when that would pass the 255 bytes a file name may take, the name cut short (on a
// character boundary) followed by "~", 16 hex digits of the SHA-256 of the whole name and the
// suffix, so that it stays unique to the target. The suffix is the sync engine's
// suffissoParziale (app/sync/regole_sync.h), which marks such files as never content. A download
// that finds this name held by anything (an earlier run's leftover, a link put there) leaves it
// alone and writes under a name of its own made unique by random digits, with the same suffix.
QString percorsoParziale(const QString &destinazione);

// The error body of a download is read into memory up to this much; a longer one is not read.
inline constexpr qint64 limiteCorpoErrore = 1024 * 1024;

// The body ended before the length its answer announced.
class ErroreIncompleto : public ErroreRete
{
public:
    ErroreIncompleto();
};

// The sentences of the checks on a body (ErroreApi of status 0).
QString testoCodificaInattesa();
QString testoTroppiDati();
QString testoScaricamentoAnnullato();

// Sends a GET (a POST of `corpo` when given) and waits, at most `attesa`, for the status and
// headers; the body stays unread. The reply keeps at most one buffer of body in memory. Fails
// with ErroreRete (time-out, refused or interrupted connection).
QCoro::Task<ReplyPtr> apriFlusso(QNetworkAccessManager *client, QNetworkRequest richiesta, std::chrono::milliseconds attesa,
                                 std::optional<QByteArray> corpo = std::nullopt);
// The two halves of apriFlusso: the request sent, and the wait for its status and headers, for a
// caller that has other work to do between the two.
ReplyPtr avviaFlusso(QNetworkAccessManager *client, QNetworkRequest richiesta, std::optional<QByteArray> corpo = std::nullopt);
QCoro::Task<ReplyPtr> attendiFlusso(ReplyPtr risposta, std::chrono::milliseconds attesa);

// The length the answer announces, when it announces one.
std::optional<qint64> lunghezzaAnnunciata(const QNetworkReply *risposta);

// Fails with testoCodificaInattesa() unless the body comes as it is ("identity" or no
// Content-Encoding): a compressed body would be saved compressed, and its length checked
// against the wrong count.
void richiediCodificaIdentita(const QNetworkReply *risposta);

struct OpzioniFlusso {
    Avanzamento avanzamento;
    // The size the caller expects. It is the progress total when the answer announces no length,
    // and then also a bound: a body that passes it is stopped (testoTroppiDati()).
    std::optional<qint64> attesa;
    // Polled before the body, at every piece and a few times a second while the body is silent;
    // true stops the download with testoScaricamentoAnnullato().
    std::function<bool()> annullato;
    std::chrono::milliseconds inattivita = 60s;
    // A limit for the whole body, when the caller sets one (an ErroreRete of kind tempo).
    std::optional<std::chrono::milliseconds> tempoMassimo;
    // The caller's folder that holds the target, at any depth; empty: the target's own folder.
    // It is taken as it is (a link there is the user's choice); no symbolic link is followed below
    // it (app/cartelle_sicure.h).
    QString base;
};

// Writes the body of `risposta` (status and headers already in) into `destinazione`: the folders
// below `base` are entered, and made when missing, without following links; the partial file is
// created new (never through a link, never over a file that is there), every piece written as it
// comes, the length checked, and the partial file renamed over the target in one step, only while
// it is still the regular file written. On any failure the partial file is removed and the target
// is as it was. Fails with ErroreApi (encoding, too much data, cancelled), ErroreIncompleto,
// ErroreInattivita, ErroreRete or ErroreFile (with the system's own reason; ErroreCollegamento for
// a link on the way).
QCoro::Task<QString> scriviFlussoSuFile(QNetworkReply *risposta, QString destinazione, OpzioniFlusso opzioni);

// Reads what is left of a body, at most `massimo` bytes and for at most `tempoMassimo` in all;
// none when it is longer, slower or cut. A body that passes the limit is not read further.
QCoro::Task<std::optional<QByteArray>> leggiCorpoLimitato(QNetworkReply *risposta, qint64 massimo,
                                                          std::chrono::milliseconds tempoMassimo);

} // namespace om

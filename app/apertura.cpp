/*
 * Hands local paths to the desktop through one process-wide launcher function, which
 * impostaApriConSistema can swap. mostraLocale first asks the file manager over D-Bus; without a
 * proper reply it goes on to apriLocale with the containing folder, so a failure there reaches the
 * caller as that function's ErroreApi.
 */
#include "app/apertura.h"

#include "app/errori.h"

#include <QCoroDBus>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDesktopServices>
#include <QFileInfo>

namespace om {

namespace {

// Built on first use and returned by reference, so that the setter replaces the very object
// apriLocale calls.
ApriConSistema &apertura()
{
    static ApriConSistema f = [](const QUrl &indirizzo) { return QDesktopServices::openUrl(indirizzo); };
    return f;
}

// A file manager that does not answer within this time is taken as absent.
constexpr int limiteMs = 5000;

} // namespace

ApriConSistema impostaApriConSistema(ApriConSistema nuovo)
{
    ApriConSistema vecchio = std::move(apertura());
    apertura() = std::move(nuovo);
    return vecchio;
}

QCoro::Task<> apriLocale(QString percorso)
{
    // Only local paths: an address that came from elsewhere never reaches the desktop this way.
    const QUrl indirizzo = QUrl::fromLocalFile(QFileInfo(percorso).absoluteFilePath());
    // An empty launcher counts as a refusal; calling it unchecked would throw
    // std::bad_function_call.
    if (!apertura() || !apertura()(indirizzo))
        throw ErroreApi(QStringLiteral("Non riesco ad aprire «%1»: nessuna applicazione lo apre.").arg(QFileInfo(percorso).fileName()));
    co_return;
}

QCoro::Task<> mostraLocale(QString percorso)
{
    const QFileInfo info(percorso);
    auto chiamata = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                   QStringLiteral("/org/freedesktop/FileManager1"),
                                                   QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    chiamata << QStringList{QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded)} << QString();
    const QDBusPendingCall attesa = QDBusConnection::sessionBus().asyncCall(chiamata, limiteMs);
    // A bus error or the timeout comes back as a message of another type, not as an exception.
    const QDBusMessage risposta = co_await attesa;
    if (risposta.type() == QDBusMessage::ReplyMessage)
        co_return;
    const QString cartella = info.absolutePath();
    co_await apriLocale(cartella);
}

} // namespace om

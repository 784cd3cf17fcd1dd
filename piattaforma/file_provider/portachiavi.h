#pragma once

// The access token that the host hands to the Finder extension lives in the system's credential
// store (the Secret Service here), never in the configuration file: one entry whose service and
// account names are build settings shared by both sides. The host writes and deletes it; the
// extension only reads it.

#include <QCoroTask>

#include <QString>

#include <optional>
#include <stdexcept>

namespace om::piattaforma::fp {

// The store could not be reached, or refused. The text is a finished Italian sentence.
class ErrorePortachiavi : public std::runtime_error
{
public:
    explicit ErrorePortachiavi(const QString &messaggio);
};

QString servizioTokenCondiviso();
QString voceTokenCondiviso();

// The token; none when the entry is missing. Fails with ErrorePortachiavi.
QCoro::Task<std::optional<QString>> leggiTokenCondiviso();
// Replaces the token; an empty token deletes the entry. Fails with ErrorePortachiavi.
QCoro::Task<> scriviTokenCondiviso(QString token);
// Deletes the entry; a missing entry is no failure. Fails with ErrorePortachiavi.
QCoro::Task<> cancellaTokenCondiviso();

} // namespace om::piattaforma::fp

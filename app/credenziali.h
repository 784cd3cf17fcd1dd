#pragma once

// The secure credential store: named text entries owned by the application. The real one is the
// system's (Secret Service on Linux, through QtKeychain, never with its plain-text fallback); an
// in-memory one stands in for it where a test has no store of its own.

#include <QCoroTask>

#include <QMap>
#include <QString>

#include <memory>
#include <optional>

namespace om {

class ArchivioCredenziali
{
public:
    virtual ~ArchivioCredenziali() = default;

    // The entry's text; none when there is no such entry. Fails with ErroreApi when the store
    // cannot be reached or refuses.
    virtual QCoro::Task<std::optional<QString>> leggi(QString nome) = 0;
    // Writes the entry, replacing an older one.
    virtual QCoro::Task<> scrivi(QString nome, QString valore) = 0;
    // Deletes the entry; an entry that is not there is no failure.
    virtual QCoro::Task<> cancella(QString nome) = 0;
};

// The system's store. Entries are kept under `servizio` (the application identifier by default)
// with the entry's name as the account.
class ArchivioPortachiavi : public ArchivioCredenziali
{
public:
    explicit ArchivioPortachiavi(QString servizio);

    QCoro::Task<std::optional<QString>> leggi(QString nome) override;
    QCoro::Task<> scrivi(QString nome, QString valore) override;
    QCoro::Task<> cancella(QString nome) override;

    const QString servizio;
};

// Entries in memory, for tests. When `guasto` holds a sentence every operation fails with it.
class ArchivioInMemoria : public ArchivioCredenziali
{
public:
    QCoro::Task<std::optional<QString>> leggi(QString nome) override;
    QCoro::Task<> scrivi(QString nome, QString valore) override;
    QCoro::Task<> cancella(QString nome) override;

    QMap<QString, QString> voci;
    std::optional<QString> guasto;
};

// The process-wide store: the system's unless replaced. Callers keep the pointer they got for as
// long as they use it, so a replacement never pulls the store from under a running operation.
std::shared_ptr<ArchivioCredenziali> archivioCredenziali();
// Replaces the process-wide store (none: back to the system's); gives the previous one.
std::shared_ptr<ArchivioCredenziali> impostaArchivioCredenziali(std::shared_ptr<ArchivioCredenziali> nuovo);

} // namespace om

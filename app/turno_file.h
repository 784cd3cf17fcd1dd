#pragma once

// One transfer per local file at a time: two downloads to one target never share a partial
// file. A transfer takes the target's turn before it starts and holds it until it has ended,
// whatever the outcome; a second transfer to the same target waits for the first to end. The saved
// session takes its file's turn too: its saves and its deletions run one after the other.

#include <QCoroTask>

#include <QString>

#include <memory>

namespace om {

class TurnoFile
{
public:
    // Waits until no other transfer holds `percorso` (compared as an absolute, clean path).
    static QCoro::Task<TurnoFile> prendi(QString percorso);

    TurnoFile(TurnoFile &&altro) noexcept = default;
    TurnoFile &operator=(TurnoFile &&altro) noexcept;
    TurnoFile(const TurnoFile &) = delete;
    TurnoFile &operator=(const TurnoFile &) = delete;
    ~TurnoFile();

    // Transfers holding or waiting for a turn on `percorso` (tests).
    static int inAttesa(const QString &percorso);

private:
    struct Stato;
    explicit TurnoFile(std::shared_ptr<Stato> stato);
    void lascia();
    std::shared_ptr<Stato> _stato;
};

} // namespace om

#pragma once

// A credential store whose writes wait until the test lets them through, as the system's keyring
// answers over D-Bus a while after it is asked. Reads and deletions answer at once.

#include "app/credenziali.h"

#include <QCoroFuture>

#include <QFuture>
#include <QPromise>

#include <algorithm>
#include <memory>
#include <vector>

namespace om::prova {

class ArchivioTrattenuto : public ArchivioInMemoria
{
public:
    QCoro::Task<> scrivi(QString nome, QString valore) override
    {
        if (trattieni) {
            auto via = std::make_shared<QPromise<void>>();
            via->start();
            _trattenute.push_back(via);
            QFuture<void> risposta = via->future();
            co_await risposta;
        }
        co_await ArchivioInMemoria::scrivi(std::move(nome), std::move(valore));
    }

    QCoro::Task<> cancella(QString nome) override
    {
        ++cancellazioni;
        return ArchivioInMemoria::cancella(std::move(nome));
    }

    // Writes asked for and not yet answered.
    int trattenute() const { return int(_trattenute.size()); }

    // Answers every write waiting, the last asked first when `dallUltima`.
    void lascia(bool dallUltima = false)
    {
        auto attese = std::move(_trattenute);
        _trattenute.clear();
        if (dallUltima)
            std::reverse(attese.begin(), attese.end());
        for (const auto &via : attese)
            via->finish();
    }

    bool trattieni = true;
    int cancellazioni = 0; // deletions asked for

private:
    std::vector<std::shared_ptr<QPromise<void>>> _trattenute;
};

} // namespace om::prova

#pragma once

// The signed-in session kept across restarts: the record without its two tokens in
// "sessione.json" (application-support folder, owner only), the tokens ("token" and "portale") in
// the credential store.

#include "app/json.h"

#include <QCoroTask>

#include <QString>

#include <optional>

namespace om {

class Sessione
{
public:
    // Stores the record: a text "token"/"portale" goes into the credential store, a null or absent
    // one removes its entry; the rest replaces the file. Fails with ErroreApi when the store
    // refuses or the file cannot be written.
    static QCoro::Task<> salva(Json record);
    // The stored record, or none when there is none or it cannot be read. Never fails.
    static QCoro::Task<std::optional<Json>> leggi();
    // Deletes the stored record. The tokens go first, so that a file that cannot be deleted
    // never keeps them alive; its failure is still reported. A save begun before it writes
    // nothing more, and once it has returned nothing of such a save can land; a save begun after
    // it (the next sign-in) is made in full.
    static QCoro::Task<> cancella();

private:
    // The file's location, creating the private application-support folder when missing.
    static QString file();
};

} // namespace om

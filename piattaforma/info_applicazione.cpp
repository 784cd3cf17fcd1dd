/*
 * Turns three build macros into strings; each macro must expand to a string literal.
 */
#include "piattaforma/info_applicazione.h"

namespace om::piattaforma {

InfoApplicazione infoApplicazione()
{
    return {.versione = QStringLiteral(OM_VERSIONE),
            .build = QStringLiteral(OM_BUILD),
            .identificatore = QStringLiteral(OM_APP_ID)};
}

} // namespace om::piattaforma

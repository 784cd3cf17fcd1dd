#pragma once

#include <QString>

namespace om::piattaforma {

// What the platform knows of the running application: on macOS the bundle's version and build
// number; here the values fixed when the program was built.
struct InfoApplicazione {
    QString versione;
    QString build;
    QString identificatore;
};

InfoApplicazione infoApplicazione();

} // namespace om::piattaforma

#pragma once

// How the keyboard reaches the buttons, in one place for the whole application.

namespace om {

// A button that has the keyboard answers Enter as it answers Space, also where the window binds
// Enter to something else (the content area opens the chosen item with it): the button the user
// moved to with Tab is the one that acts. Check boxes, radio buttons and Qt's own push buttons,
// which have their own rule for Enter, are left to it. Safe to call any number of times; the
// shared buttons call it as they are made.
void invioSuiPulsanti();

} // namespace om

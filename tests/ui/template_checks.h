// Checks of dialog 101 as built and as shown, icon 102 and the version.
#pragma once
#include <string>

#include "driver_support.h"

void CheckTemplate(const App& app);
// Reads the screen under the running dialog: every label's and check box's
// text lies whole inside its control. when says what the dialog is doing.
void CheckDrawnTexts(const App& app, const std::string& when);

// Checks of dialog 101 as built and as shown, icon 102 and the version.
#pragma once
#include "driver_support.h"

void CheckTemplate(const App& app);

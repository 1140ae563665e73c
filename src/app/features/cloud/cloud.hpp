#pragma once

// The cloud feature: end-to-end availability of the connected bucket.

#include "app/core/app.hpp"

namespace app {

void checkLumexAccessAsync(App& app);

}  // namespace app

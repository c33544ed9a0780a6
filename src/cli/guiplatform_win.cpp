/*
 * Does nothing, so Qt picks its platform plug-in as usual.
 */
#include "guiplatform.h"

void chooseHeadlessGuiPlatform() {}

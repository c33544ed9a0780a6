#pragma once

// quillor-cli draws labels (fonts for their PDF), which needs a QGuiApplication, but it has no window and may
// run where there is no display at all. Chooses, before the QGuiApplication is made, a Qt platform that needs
// none: Linux's "offscreen" (Debian's qt6-qpa-plugins, a dependency of the package), whatever the environment
// says; Windows' own platform plug-in needs no display and ships beside the program (platforms/).
void chooseHeadlessGuiPlatform();

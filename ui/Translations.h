#pragma once
// Qt's own texts (file dialogs, standard menus, the web engine's menu and pages) in the user's
// language. The program's own texts are fixed and never pass through a translation.

// Installs Qt's translations of qtbase and qtwebengine for the system locale, from Qt's
// translations folder; a locale without them keeps Qt's English texts.
void LoadQtTranslations();

// The system locale as the web engine names its languages ("zh-CN", "en-US").
const char* EngineLocaleName();

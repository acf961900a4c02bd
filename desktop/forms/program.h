// What the desktop program holds for its whole run and hands to its forms:
// the settings record, whether the options dialog last closed with OK, and
// the way to a fresh main window.
//
// main -> Program -> convert (loads and saves settings, applies what options
// chose) -> options -> refine; convert -> version -> openMainWindow.
#pragma once

#include <functional>

#include "vemaru/settings.h"

namespace vemaru::forms {

// Holds what the forms share for the program's whole run.
struct Program {
  // The program's one record: loaded by the main window, replaced by what the
  // options dialog chose.
  Settings settings;
  // Set when the options dialog closed with OK, cleared when it closed with
  // Cancel or Esc; while set, each activation of the main window loads the
  // settings file again.
  bool settingsSaved = false;
  // Loads and shows a fresh main window; the about box asks for one as it
  // closes, since the main window unloads while the box shows.
  std::function<void()> openMainWindow;
};

}  // namespace vemaru::forms

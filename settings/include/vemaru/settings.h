// The six settings of the program, in memory and in the settings file
// "vemaru.ini": one line each of a key, "=" and a value, CR LF line ends.
//
// File -> LoadSettings -> Settings (the program's one record) -> SaveSettings -> file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vemaru/folders.h"

namespace vemaru {

// Flags count as on only when they equal 1; folders end with the path
// separator and have file names or patterns appended to them directly.
// Strings are UTF-8.
struct Settings {
  std::int16_t oneLine = 0;    // "ONELINE": 1 turns on one-line mode
  std::string srcPath;         // "SRCPATH": the folder of the source files
  std::string destPath;        // "DESTPATH": the folder of the CSV files
  std::int16_t delSrc = 0;     // "DELSRC": 1 deletes the source after a conversion
  std::int16_t bootExcel = 0;  // "BOOTEXCEL": 1 starts the spreadsheet on the new CSV
  std::string excelPath;       // "EXCELPATH": the spreadsheet's folder

  bool operator==(const Settings&) const = default;
};

// Updates the fields whose keys the file holds; the others keep their values.
// A missing or unreadable file, one that is no regular file and one larger
// than 64 KiB leave the record as it was.
void LoadSettings(Settings& settings, const std::string& file);

// Writes the six lines from the record, replacing the file in one rename;
// creates the file's folder (and its parents) when missing.
// Returns what failed, with the path and the system's reason.
std::optional<std::string> SaveSettings(const Settings& settings, const std::string& file);

}  // namespace vemaru

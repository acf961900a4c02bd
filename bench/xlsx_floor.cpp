// The floor that the workbooks of vemaru-csv are measured against:
// libxlsxwriter's own constant-memory writer fed the cells of a CSV without
// quotes (one table, one record a line), as one worksheet of text cells.
//
//   vemaru-xlsx-floor CELLS.csv OUT.xlsx
#include <xlsxwriter.h>

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vemaru-xlsx-floor CELLS.csv OUT.xlsx\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "vemaru-xlsx-floor: cannot read %s\n", argv[1]);
    return 1;
  }
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  lxw_workbook* workbook = workbook_new_opt(argv[2], &options);
  if (!workbook) return 1;
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Table 1");
  std::string line, cell;
  for (lxw_row_t row = 0; std::getline(in, line); ++row) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lxw_col_t column = 0;
    std::size_t from = 0;
    for (;;) {
      const std::size_t comma = line.find(',', from);
      cell.assign(line, from, comma == std::string::npos ? std::string::npos : comma - from);
      if (!cell.empty()) worksheet_write_string(sheet, row, column, cell.c_str(), nullptr);
      if (comma == std::string::npos) break;
      from = comma + 1;
      ++column;
    }
  }
  return workbook_close(workbook) == LXW_NO_ERROR ? 0 : 1;
}

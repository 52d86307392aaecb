/*
 * Builds one fixed workbook under whatever id the caller gives. Its tabs mix plain tables with
 * grids that set two records side by side. The figures agree across tabs, so a change to one
 * person's hours has to be carried into the summary and the calculator.
 */
#include "fake_sheets.h"

namespace orvane::fakes {

Spreadsheet DemoSpreadsheet(std::string id) {
  Spreadsheet s;
  s.id = std::move(id);
  s.title = "Volunteer Roster";

  SheetTab summary;
  summary.gid = "0";
  summary.name = "Summary";
  // Hours add up from the detail tabs: North 12 + 8 = 20, South 9 + 6 = 15, Total 35.
  summary.rows = SheetRows({
      {"Region", "Volunteers", "Hours", "Notes"},
      {"North", "2", "20", "two new"},
      {"South", "2", "15", ""},
      {"Total", "", "35", ""},
  });

  SheetTab north;
  north.gid = "1001";
  north.name = "North";
  // Each record spans three columns: label, value and a blank gap. Ann Lee fills columns 0 and 1,
  // Bo Chan 3 and 4. A Website cell pairs its text with a link.
  north.rows = {
      {"Ann Lee", "", "", "Bo Chan", "", ""},
      {"Email", "ann@example.org", "", "Email", "bo@example.org", ""},
      {"Phone", "555-0101", "", "Phone", "555-0102", ""},
      {"City", "Oslo", "", "City", "Bergen", ""},
      {"Online", "", "", "Online", "", ""},
      {"Website",
       {"ann.example.org", "https://ann.example.org/"},
       "",
       "Website",
       {"bo.example.org", "https://bo.example.org/"},
       ""},
      {"Hours", "12", "", "Hours", "8", ""},
  };

  SheetTab south;
  south.gid = "1002";
  south.name = "South";
  south.rows = {
      {"Cy Diaz", "", "", "Di Evans", "", ""},
      {"Email", "cy@example.org", "", "Email", "di@example.org", ""},
      {"Phone", "555-0201", "", "Phone", "555-0202", ""},
      {"City", "Lund", "", "City", "Malmo", ""},
      {"Online", "", "", "Online", "", ""},
      {"Website",
       {"cy.example.org", "https://cy.example.org/"},
       "",
       "Website",
       {"di.example.org", "https://di.example.org/"},
       ""},
      {"Hours", "9", "", "Hours", "6", ""},
  };

  SheetTab calculator;
  calculator.gid = "2001";
  calculator.name = "Calculator";
  // 35 hours over 0 volunteers gives a cell that holds a spreadsheet error instead of a number.
  calculator.rows = SheetRows({
      {"Hours", "Volunteers", "Per volunteer"},
      {"35", "0", "#DIV/0!"},
  });

  SheetTab venues;
  venues.gid = "3001";
  // The escapes are the two UTF-8 bytes of an accented e. The s after them is no hex digit, so it
  // ends the second escape.
  venues.name = "Venues (caf\xC3\xA9s)";
  venues.rows = SheetRows({
      {"Town Hall", "", "", "Library", "", ""},
      {"Address", "1 Main St", "", "Address", "2 High St", ""},
      {"Capacity", "120", "", "Capacity", "40", ""},
      {"Parking", "yes", "", "Parking", "no", ""},
      {"Opening hours", "9-17", "", "Opening hours", "10-16", ""},
  });

  s.tabs = {summary, north, south, calculator, venues};
  return s;
}

}  // namespace orvane::fakes

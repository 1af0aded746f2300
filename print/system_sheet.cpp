// The machine's paper size, through libpaper.
#include <paper.h>

#include <cstdlib>

#include "print/sheet_layout.hpp"

namespace kudocard {

Sheet system_sheet(double margin) {
    Sheet sheet = a4_sheet;
    paperinit();
    if (const char* name = systempapername()) {
        if (const struct paper* info = paperinfo(name);
            info != nullptr && paperpswidth(info) > 0 && paperpsheight(info) > 0) {
            // libpaper gives PostScript points, the unit Sheet uses.
            sheet.width = paperpswidth(info);
            sheet.length = paperpsheight(info);
        }
        // The name is malloc'd and the caller's to free.
        std::free(const_cast<char*>(name));
    }
    paperdone();
    // Set after the lookup so that the A4 fallback gets the margins too.
    sheet.left = sheet.right = sheet.top = sheet.bottom = margin;
    return sheet;
}

}  // namespace kudocard
